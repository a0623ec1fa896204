// Output smoothing shared by the modules that offer a "Smoothing" time: a slew limit when the time
// is positive, a one-pole lag when it is negative, nothing in between. The module writes its
// unsmoothed block first and the stage rewrites it in place, so smoothing never changes how a
// module computes its signal. A sample that is not a finite number reads as 0 in every mode, so
// one bad sample cannot stay in the stage's memory, and what the stage writes is always finite.
// The lag also bounds what enters it: a geometric decay from 1e30 would take dozens of smoothing
// times, where a NaN's 0 is forgotten in a few.
#pragma once

#include <cstddef>

namespace modules {

// Far beyond the full scale of 1 of any output: the lag's input stops here.
inline constexpr float kLagInputLimit = 64.0f;

struct SmoothingCoefficients {
  float slew = 0.0f;  // largest change per sample; 0 = off
  float lag = 0.0f;   // one-pole coefficient in (0, 1); 0 = off

  // s = ms * 0.001 * fs samples. Above half a sample a full-scale swing of 2 takes s samples;
  // below minus half a sample the lag covers 1 - e^-5.2 (about 99.4 %) of a step in |s| samples.
  // In between, and for NaN, smoothing is off.
  static SmoothingCoefficients FromMilliseconds(float milliseconds, double sampleRate);
};

class SmoothingStage {
 public:
  void SetCoefficients(SmoothingCoefficients coefficients) { coefficients_ = coefficients; }
  SmoothingCoefficients Coefficients() const { return coefficients_; }

  // Rewrites samples[0..count) in place. `last` carries across calls and coefficient changes, so
  // switching smoothing on starts from the last output.
  void Process(float* samples, size_t count);

  float Last() const { return last_; }
  void Reset() { last_ = 0.0f; }

 private:
  SmoothingCoefficients coefficients_;
  float last_ = 0.0f;
};

}  // namespace modules
