// The DC module's signal processing: per channel a constant level, optionally scaled by the input
// (a VCA) or with the input added, then the shared output smoothing.
//
//   out = (in * multiply + (1 - multiply)) * level + in * add
//
// With both input controls at 0 the output is the level whatever the input; with multiply at 1
// it is the input scaled by the level.
#pragma once

#include <cstdint>

#include "modules/shared/smoothing.h"

namespace QvrlMirelockDC {

inline constexpr int kDCChannelCount = 2;  // 0 = L, 1 = R

struct DCChannelParameters {
  float outputPositive = 0.0f;   // 0..1
  float outputSymmetric = 0.0f;  // -1..1
  float multiplier = 1.0f;       // -2..2
  float inputAdd = 0.0f;
  float inputMultiply = 0.0f;
  float smoothing = 0.0f;  // milliseconds
};

struct DCParameters {
  DCChannelParameters channel[kDCChannelCount];
};

struct DCChannelSettings {
  float level = 0.0f;
  float add = 0.0f;
  float multiply = 0.0f;
  modules::SmoothingCoefficients smoothing;
};

class DCCore {
 public:
  DCCore() = default;
  DCCore(const DCCore&) = delete;
  DCCore& operator=(const DCCore&) = delete;

  // Clears the settings and the smoothing state.
  void Reset();

  // Once per block.
  void PreRender(const DCParameters& parameters, double sampleRate);

  // Input k to output k; an input may be the same buffer as its output.
  void ProcessSlice(const float* const inputs[kDCChannelCount],
                    float* const outputs[kDCChannelCount], uint32_t frames);
  void ProcessChannel(int channel, const float* input, float* output, uint32_t frames);

  const DCChannelSettings& Settings(int channel) const { return settings_[channel]; }
  float LastOutput(int channel) const { return smoothing_[channel].Last(); }

 private:
  DCChannelSettings settings_[kDCChannelCount];
  modules::SmoothingStage smoothing_[kDCChannelCount];
};

}  // namespace QvrlMirelockDC
