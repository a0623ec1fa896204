#pragma once

// One-shot and periodic timers that call back on a worker thread of their own.
//
// Threading: all callbacks of a queue run one at a time, in due order, on the
// queue's single worker thread (started with the first timer), with no lock of
// the queue held; so a callback may take other locks and may create, change or
// cancel any timer of its queue, its own included. CancelTimer never waits for a
// running callback. Shutdown() and the destructor do wait, so they must not be
// called from a callback nor while holding a lock that a callback takes.
// One serial worker rather than a pool: the Lua timer callbacks serialise on
// their state's lock anyway, and serial calls keep due order exact.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/threads/thread.h"

namespace platform {

// Unique within the process across all queues; never 0.
using TimerId = std::uint64_t;
inline constexpr TimerId kNoTimer = 0;

class TimerQueue {
 public:
  using Callback = std::function<void()>;

  explicit TimerQueue(std::string name = "timer-queue");
  ~TimerQueue();  // Shutdown()
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // First call after due_ms, then every period_ms; a period of 0 calls once, and
  // the timer ends as its call starts. A periodic timer that falls behind skips
  // the calls it missed rather than bunching them. Returns kNoTimer once the queue is shut
  // down or if its worker thread cannot be started; the callback is then dropped.
  TimerId CreateTimer(Callback callback, std::uint32_t due_ms, std::uint32_t period_ms);

  // Re-arms a live timer: next call after due_ms, then every period_ms. False if
  // the timer has ended (cancelled, or a one-shot that has been called).
  bool ChangeTimer(TimerId id, std::uint32_t due_ms, std::uint32_t period_ms);

  // Ends a live timer; it will not be started again once this returns. A call
  // already running is not waited for. False if the timer had already ended.
  bool CancelTimer(TimerId id);

  // Ends every timer, waits for a running callback to return and stops the
  // worker. No callback runs afterwards. Later calls do nothing.
  void Shutdown();

 private:
  using Clock = std::chrono::steady_clock;

  struct Timer {
    // Shared so that the worker can finish a call whose timer is cancelled
    // (and erased) by that very call.
    std::shared_ptr<const Callback> callback;
    Clock::time_point due;
    std::chrono::milliseconds period;
  };

  void WorkerMain();
  void Schedule(TimerId id, Timer& timer, Clock::time_point due);
  static void Run(TimerId id, const Callback& callback);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<TimerId, Timer> timers_;
  std::set<std::pair<Clock::time_point, TimerId>> schedule_;  // earliest first; ties by id
  bool shut_down_ = false;
  Thread worker_;
};

}  // namespace platform
