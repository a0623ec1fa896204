// Where a swung clock falls, worked out in the tests from what swing means rather than taken
// from the product's own swing map: each period keeps its ends, its first half stretches to
// `amount` of it and its second half takes the rest, both evenly.
#pragma once

#include <cmath>
#include <cstdint>

namespace testsupport {

// The played time of straight time `t` (any unit), periods of `period` counted from 0.
inline double SwungClock(double t, double period, double amount) {
  const double start = std::floor(t / period) * period;
  const double within = t - start;
  const double half = period / 2;
  if (within <= half) return start + within / half * (amount * period);
  return start + amount * period + (within - half) / half * ((1 - amount) * period);
}

// The sample a swung clock starts at when a clock lasts `samplesPerClock` samples, rounded.
inline int64_t SwungSample(double t, double period, double amount, double samplesPerClock = 1000) {
  return static_cast<int64_t>(std::trunc(SwungClock(t, period, amount) * samplesPerClock + 0.5));
}

}  // namespace testsupport
