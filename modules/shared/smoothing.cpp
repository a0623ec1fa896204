#include "modules/shared/smoothing.h"

#include <cmath>

#include "modules/shared/finite_samples.h"

namespace modules {
namespace {

// NaN and infinities read as 0; a finite sample beyond the limit stops at it.
float LagInput(float x) {
  if (std::fabs(x) <= kLagInputLimit) return x;
  return std::isfinite(x) ? std::copysign(kLagInputLimit, x) : 0.0f;
}

}  // namespace

SmoothingCoefficients SmoothingCoefficients::FromMilliseconds(float milliseconds,
                                                              double sampleRate) {
  const double samples = milliseconds * 0.001 * sampleRate;
  SmoothingCoefficients c;
  if (samples > 0.5) {
    c.slew = static_cast<float>(2.0 / samples);
  } else if (samples < -0.5) {
    c.lag = static_cast<float>(std::exp(5.2 / samples));
  }
  return c;
}

void SmoothingStage::Process(float* samples, size_t count) {
  const float slew = coefficients_.slew;
  const float lag = coefficients_.lag;
  float last = last_;
  if (slew > 0.0f) {
    for (size_t i = 0; i < count; ++i) {
      const float y = FiniteOrZero(samples[i]);
      const float d = y - last;
      if (d >= slew) {
        last += slew;
      } else if (d > -slew) {
        last = y;
      } else {
        last -= slew;
      }
      samples[i] = last;
    }
  } else if (lag > 0.0f) {
    // The input is bounded where it enters, so the carried value stays bounded without a check.
    for (size_t i = 0; i < count; ++i) {
      const float y = LagInput(samples[i]);
      last = (last - y) * lag + y;
      samples[i] = last;
    }
  } else {
    for (size_t i = 0; i < count; ++i) samples[i] = FiniteOrZero(samples[i]);
    if (count > 0) last = samples[count - 1];
  }
  last_ = last;
}

}  // namespace modules
