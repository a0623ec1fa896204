#include "modules/shared/smoothing.h"

#include <cmath>

namespace modules {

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
      const float d = samples[i] - last;
      if (d >= slew) {
        last += slew;
      } else if (d > -slew) {
        last = samples[i];
      } else {
        last -= slew;
      }
      samples[i] = last;
    }
  } else if (lag > 0.0f) {
    for (size_t i = 0; i < count; ++i) {
      last = (last - samples[i]) * lag + samples[i];
      samples[i] = last;
    }
  } else if (count > 0) {
    last = samples[count - 1];
  }
  last_ = last;
}

}  // namespace modules
