// When a sender tries again to open what it could not: the pause after each failed try doubles
// from kFirst up to kLast, and starts over when the device is chosen again or lost again. Time
// is passed in, so the schedule is the same whatever the clock.
#pragma once

#include <algorithm>
#include <chrono>

namespace modules {

class RetrySchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kLast{30000};

  // The next try is due `after` from now; should it fail, the pause before the next is twice
  // `after` (kFirst at least), so Restart(now, kFirst) gives pauses of 1, 2, 4 s and on.
  void Restart(Clock::time_point now, std::chrono::milliseconds after) {
    pause_ = std::min(after, kLast);
    due_ = now + after;
  }
  bool Due(Clock::time_point now) const { return now >= due_; }
  // A try failed now: the next waits twice the last pause, kFirst at least and kLast at most.
  void Failed(Clock::time_point now) {
    pause_ = std::clamp(pause_ * 2, kFirst, kLast);
    due_ = now + pause_;
  }
  // How long until the next try is due; zero when it is.
  std::chrono::milliseconds Wait(Clock::time_point now) const {
    if (now >= due_) return std::chrono::milliseconds::zero();
    return std::chrono::ceil<std::chrono::milliseconds>(due_ - now);
  }

 private:
  std::chrono::milliseconds pause_{0};
  Clock::time_point due_{};
};

}  // namespace modules
