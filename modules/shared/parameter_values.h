// How the modules read indexed and switch parameters. Values arrive whole and in range from the
// host, but a state file or a script may send anything, so both readings are total: an audio
// value becomes an integer only after it is clamped as a float, and NaN reads as 0 (off).
#pragma once

#include <algorithm>
#include <cstdint>

namespace modules {

// An indexed value as a whole number in 0..last: truncated toward zero, clamped to 0..last as a
// float first (NaN gives 0).
inline uint32_t IndexOf(float value, uint32_t last) {
  if (!(value > 0.0f)) return 0;
  if (value >= static_cast<float>(last)) return last;
  return static_cast<uint32_t>(value);
}

// A switch is on at any value but 0 (NaN is off).
inline bool IsOn(float value) {
  return value != 0.0f && value == value;
}

// An "Asymmetry" percent (-100..100) as the point of the cycle (0..1) where its second half
// begins; NaN reads as even (0.5).
inline float AsymmetryPoint(float percent) {
  const float point = 0.5f + percent * 0.005f;
  return point == point ? std::clamp(point, 0.0f, 1.0f) : 0.5f;
}

}  // namespace modules
