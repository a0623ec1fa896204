// Sine of a phase in cycles without a library call: the phase is folded into a triangle between
// -0.25 and 0.25, on which an odd degree-9 polynomial follows -sin(2 pi v) closely, so that the
// result follows sin(2 pi phase) over 0..1. Single precision throughout, like the rest of the
// per-sample paths that use it.
#pragma once

#include <algorithm>

namespace modules {

// The triangle: -phase up to 0.25, phase - 0.5 up to 0.75, 1 - phase after.
inline float SineTriangle(float phase) {
  return std::max(-phase, std::min(phase - 0.5f, 1.0f - phase));
}

inline float PolynomialSine(float phase) {
  const float v = SineTriangle(phase);
  const float v2 = v * v;
  return v * (-6.2831855f +
              v2 * (41.341679f + v2 * (-81.602234f + v2 * (76.574974f + v2 * -39.710674f))));
}

}  // namespace modules
