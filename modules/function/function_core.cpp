/*
 * Evaluates the four transfer curves and applies them per channel. PreRender copies a channel's
 * settings only while it is enabled. ProcessChannel then maps each sample through in * a + b, the
 * curve, and * g + h. Non-finite inputs read as 0 and results are clamped to finite values, so no
 * NaN or infinity reaches an output. Every slice with frames rewrites the channel's display pair.
 */
#include "modules/function/function_core.h"

#include <cmath>

#include "modules/shared/finite_samples.h"

namespace QvrlMirelockFunction {

namespace {

// log2(e) turns a natural log into log2, and ln 2 turns 2^y into an exp call.
constexpr float kLog2E = 1.442695f;
constexpr float kLn2 = 0.6931472f;
constexpr float kSmallestLogArgument = 1e-10f;

}  // namespace

// x = 1 gives log(1) * log2(e) + 1 = 1, and x = 0.5 gives -1 + 1 = 0. Zero, negative and NaN
// arguments fail the comparison and give 0 rather than -inf or NaN.
float LogarithmCurve(float x) {
  return x > kSmallestLogArgument ? std::log(x) * kLog2E + 1.0f : 0.0f;
}

// This is exp((x - 1) ln 2) = 2^(x - 1): x = 1 gives 1 and x = 3 gives 4.
float ExponentialCurve(float x) {
  return std::exp((x - 1.0f) * kLn2);
}

float FunctionCurveValue(uint32_t curve, float x) {
  switch (curve) {
    case kCurveLinear:
      return x;
    case kCurveLogarithm:
      return LogarithmCurve(x);
    case kCurveExponential:
      return ExponentialCurve(x);
    // Any curve number past kCurveExponential lands here, including numbers past kLastCurve.
    default:
      return std::abs(x);
  }
}

void FunctionCore::Reset() {
  for (int c = 0; c < kFunctionChannelCount; ++c) {
    settings_[c] = {};
    display_[c] = {};
  }
}

// A disabled channel only has its enabled flag cleared. Its stored curve and scales stay as they
// were and still show through Settings().
void FunctionCore::PreRender(const FunctionParameters& parameters) {
  for (int c = 0; c < kFunctionChannelCount; ++c) {
    const FunctionChannelParameters& p = parameters.channel[c];
    if (p.enabled) {
      settings_[c] = p;
    } else {
      settings_[c].enabled = false;
    }
  }
}

void FunctionCore::ProcessSlice(const float* const inputs[kFunctionChannelCount],
                                float* const outputs[kFunctionChannelCount], uint32_t frames) {
  for (int c = 0; c < kFunctionChannelCount; ++c) ProcessChannel(c, inputs[c], outputs[c], frames);
}

void FunctionCore::ProcessChannel(int channel, const float* input, float* output, uint32_t frames) {
  using modules::ClampToFinite;
  using modules::FiniteOrZero;
  // With zero frames there is no input[0] to read, and the display pair keeps its previous value.
  if (frames == 0) return;
  const FunctionChannelParameters& s = settings_[channel];
  const float first = FiniteOrZero(input[0]);  // before an in-place output overwrites it
  // Disabled means the input passes through with non-finite samples as 0, and the display shows
  // the first sample as both argument and output.
  if (!s.enabled) {
    for (uint32_t i = 0; i < frames; ++i) output[i] = FiniteOrZero(input[i]);
    display_[channel] = {first, first};
    return;
  }
  const float a = s.inputScale;
  const float b = s.inputOffset;
  const float g = s.outputScale;
  const float h = s.outputOffset;
  // Large inputs overflow the float range (the exponential soon after 2^127); the output stops at
  // the largest finite value instead.
  switch (s.curve) {
    // Both affine steps fold into one: (in * a + b) * g + h = in * (g * a) + (g * b + h). With a =
    // 2, b = 0.5, g = 3 and h = -1, the slope is 6 and the intercept 0.5, so an input of 1 gives
    // 6.5.
    case kCurveLinear: {
      const float slope = g * a;
      const float intercept = g * b + h;
      for (uint32_t i = 0; i < frames; ++i) {
        output[i] = ClampToFinite(FiniteOrZero(input[i]) * slope + intercept);
      }
      break;
    }
    case kCurveLogarithm:
      for (uint32_t i = 0; i < frames; ++i) {
        // An argument at or below 1e-10 makes y = 0, so the output is h.
        const float y = LogarithmCurve(FiniteOrZero(input[i]) * a + b);
        output[i] = ClampToFinite(y * g + h);
      }
      break;
    case kCurveExponential:
      for (uint32_t i = 0; i < frames; ++i) {
        // Clamped before the scale too, so that a scale of 0 still gives h.
        const float y = ClampToFinite(ExponentialCurve(FiniteOrZero(input[i]) * a + b));
        output[i] = ClampToFinite(y * g + h);
      }
      break;
    default:
      for (uint32_t i = 0; i < frames; ++i) {
        output[i] = ClampToFinite(std::abs(FiniteOrZero(input[i]) * a + b) * g + h);
      }
      break;
  }
  // output[0] is read after the loop, so it holds the new value even when processing in place. The
  // argument comes from the saved first sample and is not clamped.
  display_[channel] = {first * a + b, output[0]};
}

}  // namespace QvrlMirelockFunction
