#include "platform/threads/event.h"

#include <algorithm>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// std::nullopt means no time limit; a timeout too large for the clock is one.
std::optional<Clock::time_point> DeadlineAfter(std::chrono::milliseconds timeout) {
  if (timeout == kWaitForever) return std::nullopt;
  const auto now = Clock::now();
  if (timeout <= std::chrono::milliseconds::zero()) return now;
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (timeout >= room) return std::nullopt;
  return now + timeout;
}

}  // namespace

void AutoResetEvent::Set() {
  if (signaled_.load(std::memory_order_acquire)) return;  // set already: nothing more to wake
  // Set under the lock, so a waiter cannot take the signal, return and destroy the event while
  // this call still notifies.
  std::lock_guard lock(mutex_);
  if (signaled_.exchange(true, std::memory_order_acq_rel)) return;
  cv_.notify_one();
  for (detail::MultiWaiter* waiter : waiters_) {
    {
      std::lock_guard waiter_lock(waiter->mutex);
      waiter->notified = true;
    }
    waiter->cv.notify_one();
  }
}

void AutoResetEvent::Reset() {
  signaled_.store(false, std::memory_order_release);
}

bool AutoResetEvent::TryTake() {
  return signaled_.exchange(false, std::memory_order_acq_rel);
}

bool AutoResetEvent::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = DeadlineAfter(timeout);
  std::unique_lock lock(mutex_);
  const auto take = [this] { return TryTake(); };
  if (!deadline) {
    cv_.wait(lock, take);
    return true;
  }
  return cv_.wait_until(lock, *deadline, take);
}

void AutoResetEvent::AddWaiter(detail::MultiWaiter* waiter) {
  std::lock_guard lock(mutex_);
  waiters_.push_back(waiter);
}

void AutoResetEvent::RemoveWaiter(detail::MultiWaiter* waiter) {
  std::lock_guard lock(mutex_);
  std::erase(waiters_, waiter);
}

std::optional<std::size_t> WaitAny(std::span<AutoResetEvent* const> events,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = DeadlineAfter(timeout);
  detail::MultiWaiter waiter;

  // Registered before the first look at the events: a Set() after that look
  // finds the waiter and marks it, so the sleep below cannot miss it.
  struct Registration {
    std::span<AutoResetEvent* const> events;
    detail::MultiWaiter* waiter;
    ~Registration() {
      for (AutoResetEvent* event : events) event->RemoveWaiter(waiter);
    }
  } registration{events, &waiter};
  for (AutoResetEvent* event : events) event->AddWaiter(&waiter);

  for (;;) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i]->TryTake()) return i;
    }
    std::unique_lock lock(waiter.mutex);
    const auto notified = [&waiter] { return waiter.notified; };
    if (!deadline) {
      waiter.cv.wait(lock, notified);
    } else if (!waiter.cv.wait_until(lock, *deadline, notified)) {
      return std::nullopt;
    }
    // Cleared before the next look, so a Set() during that look marks it again.
    waiter.notified = false;
  }
}

std::optional<std::size_t> WaitAny(std::initializer_list<AutoResetEvent*> events,
                                   std::chrono::milliseconds timeout) {
  return WaitAny(std::span<AutoResetEvent* const>(events.begin(), events.size()), timeout);
}

}  // namespace platform
