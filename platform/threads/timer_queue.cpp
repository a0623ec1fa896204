/*
 * Keeps each live timer in a map keyed by id, plus a set of (due time, id) pairs ordered earliest
 * first; every public call edits both under one mutex, and Schedule wakes the worker when a new
 * entry becomes the earliest. The worker thread, started by the first CreateTimer, sleeps until
 * the front entry is due, removes it, erases or reschedules the timer, then runs the callback with
 * the lock released. Shutdown marks the queue shut, empties both containers, wakes the worker and
 * joins it.
 */
#include "platform/threads/timer_queue.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>

namespace platform {

namespace {

// Shared by every queue and starting at 1, so no id equals kNoTimer; relaxed order suffices
// because only uniqueness matters.
std::atomic<TimerId> next_timer_id{1};

}  // namespace

TimerQueue::TimerQueue(std::string name) : worker_(std::move(name)) {}

TimerQueue::~TimerQueue() {
  Shutdown();
}

TimerId TimerQueue::CreateTimer(Callback callback, std::uint32_t due_ms, std::uint32_t period_ms) {
  std::unique_lock lock(mutex_);
  // After Shutdown no timer is stored and the worker is not started again.
  if (shut_down_) return kNoTimer;
  if (!worker_.Running()) {
    try {
      // Started under the lock, so two first calls cannot both start it; WorkerMain blocks on
      // mutex_ until this call has stored its timer and unlocked.
      worker_.Start([this] { WorkerMain(); });
    } catch (const std::system_error& e) {
      lock.unlock();
      std::fprintf(stderr, "TimerQueue '%s': cannot start its worker thread: %s\n",
                   worker_.Name().c_str(), e.what());
      return kNoTimer;
    }
  }
  const TimerId id = next_timer_id.fetch_add(1, std::memory_order_relaxed);
  Timer& timer = timers_[id];
  timer.callback = std::make_shared<const Callback>(std::move(callback));
  timer.period = std::chrono::milliseconds(period_ms);
  Schedule(id, timer, Clock::now() + std::chrono::milliseconds(due_ms));
  return id;
}

bool TimerQueue::ChangeTimer(TimerId id, std::uint32_t due_ms, std::uint32_t period_ms) {
  std::lock_guard lock(mutex_);
  const auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  // The set is keyed by (due, id), so the old entry is found through the due time stored with the
  // timer.
  schedule_.erase({it->second.due, id});
  it->second.period = std::chrono::milliseconds(period_ms);
  Schedule(id, it->second, Clock::now() + std::chrono::milliseconds(due_ms));
  return true;
}

bool TimerQueue::CancelTimer(TimerId id) {
  // Declared before the guard, so it is destroyed after the unlock and the callback's captured
  // objects are not destroyed under mutex_.
  std::shared_ptr<const Callback> callback;  // released after the lock
  std::lock_guard lock(mutex_);
  const auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  schedule_.erase({it->second.due, id});
  callback = std::move(it->second.callback);
  timers_.erase(it);
  return true;
}

void TimerQueue::Shutdown() {
  std::unordered_map<TimerId, Timer> ended;  // callbacks are destroyed with no lock held
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    ended.swap(timers_);
    schedule_.clear();
  }
  wake_.notify_all();
  worker_.Stop();
}

void TimerQueue::Schedule(TimerId id, Timer& timer, Clock::time_point due) {
  timer.due = due;
  // Notifies only when the entry lands at the front; a later entry cannot shorten the worker's
  // current wait.
  const bool earliest = schedule_.empty() || due < schedule_.begin()->first;
  schedule_.emplace(due, id);
  if (earliest) wake_.notify_one();
}

void TimerQueue::Run(TimerId id, const Callback& callback) {
  try {
    callback();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TimerQueue: callback of timer %llu threw: %s\n",
                 static_cast<unsigned long long>(id), e.what());
  } catch (...) {
    std::fprintf(stderr, "TimerQueue: callback of timer %llu threw an unknown exception\n",
                 static_cast<unsigned long long>(id));
  }
}

void TimerQueue::WorkerMain() {
  std::unique_lock lock(mutex_);
  while (!shut_down_) {
    if (schedule_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto [due, id] = *schedule_.begin();
    const auto now = Clock::now();
    if (now < due) {
      // Loops back rather than running: a Schedule, Shutdown or spurious wake may have changed the
      // front meanwhile.
      wake_.wait_until(lock, due);
      continue;
    }
    schedule_.erase(schedule_.begin());
    const auto it = timers_.find(id);
    std::shared_ptr<const Callback> callback = it->second.callback;
    if (it->second.period == std::chrono::milliseconds::zero()) {
      timers_.erase(it);
    } else {
      // Rescheduled before the call, so that the call itself can change or
      // cancel it. Ticks missed while busy are skipped, keeping the phase.
      const auto period = it->second.period;
      // Example: due 100 ms, period 30 ms, now 175 ms gives missed = 75 / 30 = 2 and a next due of
      // 100 + 3 * 30 = 190 ms, the first tick after now on the original phase.
      const auto missed = (now - due) / period;
      Schedule(id, it->second, due + (missed + 1) * period);
    }
    // Unlocked for the call, so the callback may call this queue's own methods without deadlocking
    // on mutex_.
    lock.unlock();
    Run(id, *callback);
    callback.reset();
    lock.lock();
  }
}

}  // namespace platform
