#pragma once

// An OS thread with a cooperative stop.
//
// The thread function is expected to wake on QuitEvent() (alone or in a
// WaitAny set) or to poll QuitRequested(), and to return soon after. Stop()
// signals quit and joins; a thread that takes longer than the warning time gets
// one line on stderr and is waited for anyway. Threads are never killed.
// StopWithin() and LetGo() are for an owner that must not wait past a bound (a
// host's user-interface thread closing an editor): past it, the thread is left
// to finish alone, owning what it still uses.
// Start/Stop/Running belong to the owner's thread; QuitRequested() and
// RequestQuit() may be called from anywhere.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/threads/event.h"

namespace platform {

class Thread {
 public:
  static constexpr std::chrono::milliseconds kDefaultStopWarning{5000};

  explicit Thread(std::string name,
                  std::chrono::milliseconds stop_warning_after = kDefaultStopWarning);
  ~Thread();  // Stop()
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs body on a new thread named after this object (cut to 15 bytes, the
  // system limit). A quit requested before the start stands: body starts with
  // QuitRequested() true. A Thread stopped (joined) can be started again. An
  // exception that escapes body ends the thread with one line on stderr. Throws
  // std::logic_error if already running and std::system_error if the system
  // cannot create a thread.
  void Start(std::function<void()> body);

  // Signals quit and waits for the function to return, then clears the quit
  // signal for a later Start. Does nothing if not running. Called on the thread
  // itself, it only signals quit.
  void Stop();

  // Signals quit and waits at most `bound`: true when the function returned
  // (the thread is joined). Otherwise one line goes to stderr and the thread
  // still runs; the owner then lets it go (LetGo) or waits on (Stop).
  bool StopWithin(std::chrono::milliseconds bound);
  // Leaves the thread to finish alone, never killed: `keep`, what the function
  // still uses, is released on the thread after the function returns, if it
  // ever does (here, when it has returned already), and this object is no
  // longer running. The code the thread runs must stay loaded: the plug-in
  // binaries never unload (-z nodelete).
  void LetGo(std::shared_ptr<void> keep);

  // True between Start() and Stop(), even after the function has returned.
  bool Running() const { return handle_.joinable(); }

  void RequestQuit();
  bool QuitRequested() const;
  // Set by RequestQuit()/Stop(); auto-reset, so a thread that takes the signal in
  // a wait should check QuitRequested() rather than wait on it twice.
  AutoResetEvent& QuitEvent();

  const std::string& Name() const;

  // Threads let go whose function has not returned yet.
  static int Abandoned();

 private:
  struct State;

  // Joins the ended thread and clears its quit signal.
  void Joined();

  // Shared with the running thread, so that the thread never reads a Thread
  // object that its own function has destroyed.
  std::shared_ptr<State> state_;
  std::chrono::milliseconds stop_warning_after_;
  std::thread handle_;
};

}  // namespace platform
