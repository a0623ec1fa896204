// The thread of a MIDI or OSC sender: it sleeps until its producer signals data (or it is
// stopped) and then runs the sender's drain; a drain that left work to try again says when.
// The producer may be the audio thread, so its signal takes no lock. Stopping is cooperative:
// quit, then join.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/threads/event.h"
#include "platform/threads/thread.h"
#include "platform/threads/wake_signal.h"

namespace modules {

class SenderThread {
 public:
  explicit SenderThread(std::string name) : thread_(std::move(name)) {}
  ~SenderThread() { Stop(); }
  SenderThread(const SenderThread&) = delete;
  SenderThread& operator=(const SenderThread&) = delete;

  // Runs `onData` once at the start and after every wake-up, and `onStop` once before the
  // thread ends. `onData` answers how long the thread may sleep before it runs again without a
  // signal (platform::kWaitForever: until one). Returns the system's error number when the
  // thread cannot be created, else 0. The owner checks Running() first: a running thread is not
  // started again.
  int Start(std::function<std::chrono::milliseconds()> onData, std::function<void()> onStop);
  // Signals quit and joins; does nothing when not running.
  void Stop();
  bool Running() const { return thread_.Running(); }
  // Any thread: the thread is being stopped.
  bool QuitRequested() const { return thread_.QuitRequested(); }
  // The producer's signal; any thread. Never blocks, locks or allocates.
  void Wake() noexcept { data_.Set(); }
  // The signal Wake sets, for a source that wakes the thread itself (a device that is lost).
  platform::WakeSignal& WakeUp() noexcept { return data_; }

 private:
  platform::Thread thread_;
  platform::WakeSignal data_;
};

}  // namespace modules
