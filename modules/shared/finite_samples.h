// Samples that are not finite numbers. A NaN or an infinity on a module's input reads as 0, so
// that it cannot settle in a filter's or a smoothing stage's memory, and nothing a module writes
// to its outputs is ever NaN or infinite: an overflow stops at the largest float of its sign.
#pragma once

#include <cmath>
#include <limits>

namespace modules {

inline constexpr float kLargestFiniteSample = std::numeric_limits<float>::max();

// A comparison rather than std::isfinite, so that loops over samples vectorise.
inline float FiniteOrZero(float x) {
  return std::fabs(x) <= kLargestFiniteSample ? x : 0.0f;
}

// NaN gives 0; an infinity the largest finite value of its sign.
inline float ClampToFinite(float x) {
  if (!(x == x)) return 0.0f;
  if (x > kLargestFiniteSample) return kLargestFiniteSample;
  if (x < -kLargestFiniteSample) return -kLargestFiniteSample;
  return x;
}

}  // namespace modules
