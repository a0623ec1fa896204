#pragma once

// Auto-reset events and waiting on several of them at once.
//
// An event is either set or not. Set() on a set event leaves it set (signals
// are not counted). A wait that returns true has taken the signal and reset the
// event, so each Set releases at most one waiter. WaitAny() parks one shared
// waiter on every event of its set; Set() notifies it under the event's lock,
// so a signal that arrives between checking the events and going to sleep is
// never lost.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// Pass as a timeout to wait without a time limit.
inline constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();

class AutoResetEvent;

namespace detail {
// One per WaitAny call in progress; the events it waits on point at it.
struct MultiWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool notified = false;
};
}  // namespace detail

class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  // Safe from any thread. On an event that is already set it returns at once;
  // otherwise it takes a short internal lock to wake a waiter.
  void Set();
  // Clears the event without waking anyone.
  void Reset();
  // True if the signal was taken (the event is reset), false on time-out.
  bool Wait(std::chrono::milliseconds timeout);
  void Wait() { Wait(kWaitForever); }

 private:
  friend std::optional<std::size_t> WaitAny(std::span<AutoResetEvent* const> events,
                                            std::chrono::milliseconds timeout);

  bool TryTake();
  void AddWaiter(detail::MultiWaiter* waiter);
  void RemoveWaiter(detail::MultiWaiter* waiter);

  // Set() writes the flag before taking the lock, so setting a set event never
  // blocks; the read-modify-write keeps Set/take ordered like a release/acquire.
  std::atomic<bool> signaled_{false};
  std::mutex mutex_;  // orders notifications against waiters going to sleep
  std::condition_variable cv_;
  std::vector<detail::MultiWaiter*> waiters_;
};

// Waits until at least one event is set, then takes the signal of the lowest
// set index only and returns that index; std::nullopt on time-out. The events
// must outlive the call. An empty set just waits for the time-out.
std::optional<std::size_t> WaitAny(std::span<AutoResetEvent* const> events,
                                   std::chrono::milliseconds timeout);
std::optional<std::size_t> WaitAny(std::initializer_list<AutoResetEvent*> events,
                                   std::chrono::milliseconds timeout);

}  // namespace platform
