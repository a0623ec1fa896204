/*
 * Applies the DC formula from the header to each channel, then runs each channel's output through
 * its own smoothing stage. PreRender folds the three output controls into one level and sets the
 * smoothing coefficients, which ProcessChannel then uses on every sample.
 */
#include "modules/dc/dc_core.h"

#include "modules/shared/finite_samples.h"

namespace QvrlMirelockDC {

void DCCore::Reset() {
  for (int c = 0; c < kDCChannelCount; ++c) {
    settings_[c] = {};
    smoothing_[c].SetCoefficients({});
    smoothing_[c].Reset();
  }
}

void DCCore::PreRender(const DCParameters& parameters, double sampleRate) {
  for (int c = 0; c < kDCChannelCount; ++c) {
    const DCChannelParameters& p = parameters.channel[c];
    DCChannelSettings& s = settings_[c];
    // The symmetric and positive offsets are added before the multiplier scales them: 0.5 and 0.25
    // with a multiplier of -2 give a level of -1.5.
    s.level = (p.outputSymmetric + p.outputPositive) * p.multiplier;
    s.add = p.inputAdd;
    s.multiply = p.inputMultiply;
    s.smoothing = modules::SmoothingCoefficients::FromMilliseconds(p.smoothing, sampleRate);
    smoothing_[c].SetCoefficients(s.smoothing);
  }
}

void DCCore::ProcessSlice(const float* const inputs[kDCChannelCount],
                          float* const outputs[kDCChannelCount], uint32_t frames) {
  for (int c = 0; c < kDCChannelCount; ++c) ProcessChannel(c, inputs[c], outputs[c], frames);
}

void DCCore::ProcessChannel(int channel, const float* input, float* output, uint32_t frames) {
  const DCChannelSettings& s = settings_[channel];
  // With multiply 0.25 and level 2, an input of 1 gives (0.25 + 0.75) × 2 = 2, and an input of 0
  // gives 1.5, before add is applied.
  const float rest = 1.0f - s.multiply;
  for (uint32_t i = 0; i < frames; ++i) {
    const float in = modules::FiniteOrZero(input[i]);
    output[i] = (in * s.multiply + rest) * s.level + in * s.add;
  }
  // Smoothing runs in place over the whole slice after the formula.
  smoothing_[channel].Process(output, frames);
}

}  // namespace QvrlMirelockDC
