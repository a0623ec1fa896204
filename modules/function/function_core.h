// The Function module's signal processing: per channel the input is scaled and offset
// (x = in * a + b), bent by a curve and scaled and offset again (out = f(x) * g + h). The curves
// meet at x = 1, where the logarithm and the exponential both give 1:
//
//   Linear       x
//   Logarithm    log2(x) + 1 for x > 1e-10, else 0
//   Exponential  2^(x - 1)
//   Absolute     |x|
//
// Each slice publishes the first sample's argument x and output for the editor's display.
#pragma once

#include <cstdint>

namespace QvrlMirelockFunction {

inline constexpr int kFunctionChannelCount = 2;  // 0 = L, 1 = R

enum FunctionCurve : uint32_t {
  kCurveLinear = 0,
  kCurveLogarithm = 1,
  kCurveExponential = 2,
  kCurveAbsolute = 3,
};
inline constexpr uint32_t kLastCurve = kCurveAbsolute;

struct FunctionChannelParameters {
  bool enabled = false;
  uint32_t curve = kCurveLinear;
  float inputScale = 1.0f;    // a
  float inputOffset = 0.0f;   // b
  float outputScale = 1.0f;   // g
  float outputOffset = 0.0f;  // h
};

struct FunctionParameters {
  FunctionChannelParameters channel[kFunctionChannelCount];
};

// f(x) of a curve for one argument, as every sample meets it; the editor draws its curves from
// this too. A curve number past the last is Absolute, as in the sample loop.
float LogarithmCurve(float x);
float ExponentialCurve(float x);
float FunctionCurveValue(uint32_t curve, float x);

// The pair the editor's function display shows for a channel.
struct FunctionDisplayPair {
  float x = 0.0f;
  float y = 0.0f;
};

class FunctionCore {
 public:
  FunctionCore() = default;
  FunctionCore(const FunctionCore&) = delete;
  FunctionCore& operator=(const FunctionCore&) = delete;

  // Clears the settings and the display pairs.
  void Reset();

  // Once per block: a disabled channel keeps the curve settings it had.
  void PreRender(const FunctionParameters& parameters);

  // Input k to output k; an input may be the same buffer as its output.
  void ProcessSlice(const float* const inputs[kFunctionChannelCount],
                    float* const outputs[kFunctionChannelCount], uint32_t frames);
  void ProcessChannel(int channel, const float* input, float* output, uint32_t frames);

  const FunctionChannelParameters& Settings(int channel) const { return settings_[channel]; }
  FunctionDisplayPair Display(int channel) const { return display_[channel]; }

 private:
  FunctionChannelParameters settings_[kFunctionChannelCount];
  FunctionDisplayPair display_[kFunctionChannelCount];
};

}  // namespace QvrlMirelockFunction
