/*
 * Implements ACEncoderCore: PreRender turns the per-channel parameters into the settings that
 * ProcessChannel applies sample by sample with the alternating sign.
 */
#include "modules/acencoder/acencoder_core.h"

#include <algorithm>

#include "modules/shared/finite_samples.h"

namespace QvrlMirelockACEncoder {

void ACEncoderCore::Reset() {
  for (int c = 0; c < kACEncoderChannelCount; ++c) {
    settings_[c] = {};
    phase_[c] = 0;
  }
}

void ACEncoderCore::PreRender(const ACEncoderParameters& parameters) {
  for (int c = 0; c < kACEncoderChannelCount; ++c) {
    const ACEncoderChannelParameters& p = parameters.channel[c];
    ACEncoderChannelSettings& s = settings_[c];
    s.enabled = p.enabled;
    s.lower = p.minLevel;
    s.upper = p.maxLevel;
    // Unipolar maps 0..1 onto min..max; bipolar maps -1..1, e.g. min 0.2 and max 0.8 give offset
    // 0.5 and scale 0.3, so -1 becomes 0.2 and 1 becomes 0.8.
    if (p.polarity == kPolarityUnipolar) {
      s.offset = p.minLevel;
      s.scale = p.maxLevel - p.minLevel;
    } else {
      s.offset = (p.maxLevel + p.minLevel) / 2.0f;
      s.scale = (p.maxLevel - p.minLevel) / 2.0f;
    }
  }
}

void ACEncoderCore::ProcessSlice(const float* const inputs[kACEncoderChannelCount],
                                 float* const outputs[kACEncoderChannelCount], uint32_t frames) {
  for (int c = 0; c < kACEncoderChannelCount; ++c) ProcessChannel(c, inputs[c], outputs[c], frames);
}

void ACEncoderCore::ProcessChannel(int channel, const float* input, float* output,
                                   uint32_t frames) {
  const ACEncoderChannelSettings& s = settings_[channel];
  if (!s.enabled) {
    for (uint32_t i = 0; i < frames; ++i) output[i] = modules::FiniteOrZero(input[i]);
    return;
  }
  uint32_t phase = phase_[channel];
  for (uint32_t i = 0; i < frames; ++i) {
    float v = s.scale * input[i] + s.offset;
    if (v > s.upper) v = s.upper;
    // Last, so that min wins over max and NaN becomes min.
    if (!(v >= s.lower)) v = s.lower;
    // The phase flips before the sample is written, so after Reset the first output is +v and the
    // second -v.
    phase = 1 - phase;
    output[i] = phase != 0 ? v : -v;
  }
  phase_[channel] = phase;
}

}  // namespace QvrlMirelockACEncoder
