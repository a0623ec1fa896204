#pragma once

// A wake-up that any thread, the audio thread included, may give without a lock or an
// allocation: an atomic flag, so that a burst of signals posts once, and a POSIX semaphore,
// whose post is lock-free (and async-signal-safe). One thread waits on it.

#include <semaphore.h>

#include <atomic>
#include <chrono>

namespace platform {

class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Any thread; never blocks. Signals are not counted: a set signal stays set.
  void Set() noexcept;
  // The waiting thread: true once the signal is taken (it is clear again), false on time-out.
  // kWaitForever (event.h) waits without a limit.
  bool Wait(std::chrono::milliseconds timeout);

 private:
  std::atomic<bool> pending_{false};  // set, and a post made for it
  sem_t semaphore_;
};

}  // namespace platform
