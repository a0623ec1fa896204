// The AC Encoder's signal processing: each channel maps its input into an output range and
// multiplies it by a carrier that changes sign on every sample (a square wave at half the sample
// rate), so that a control voltage survives an AC-coupled output. The carrier's phase carries
// across blocks and slices; a disabled channel passes its input and leaves the phase alone, so a
// decoder that counts samples from the same start recovers the sign.
#pragma once

#include <cstdint>

namespace QvrlMirelockACEncoder {

inline constexpr int kACEncoderChannelCount = 2;  // 0 = L, 1 = R

enum ACEncoderPolarity : uint32_t {
  kPolarityBipolar = 0,   // input -1..1 onto min..max
  kPolarityUnipolar = 1,  // input 0..1 onto min..max
};

struct ACEncoderChannelParameters {
  bool enabled = false;
  uint32_t polarity = kPolarityBipolar;
  float minLevel = 0.0f;
  float maxLevel = 1.0f;
};

struct ACEncoderParameters {
  ACEncoderChannelParameters channel[kACEncoderChannelCount];
};

// What the sample loop uses of one channel for a block.
struct ACEncoderChannelSettings {
  bool enabled = false;
  float offset = 0.0f;
  float scale = 0.0f;
  float lower = 0.0f;  // Min Output Level
  float upper = 0.0f;  // Max Output Level
};

class ACEncoderCore {
 public:
  ACEncoderCore() = default;
  ACEncoderCore(const ACEncoderCore&) = delete;
  ACEncoderCore& operator=(const ACEncoderCore&) = delete;

  // Clears the settings and restarts both carriers.
  void Reset();

  // Once per block.
  void PreRender(const ACEncoderParameters& parameters);

  // Input k to output k; an input may be the same buffer as its output.
  void ProcessSlice(const float* const inputs[kACEncoderChannelCount],
                    float* const outputs[kACEncoderChannelCount], uint32_t frames);
  void ProcessChannel(int channel, const float* input, float* output, uint32_t frames);

  const ACEncoderChannelSettings& Settings(int channel) const { return settings_[channel]; }
  // 1 after a positive sample, 0 after a negative one (and after reset).
  uint32_t Phase(int channel) const { return phase_[channel]; }

 private:
  ACEncoderChannelSettings settings_[kACEncoderChannelCount];
  uint32_t phase_[kACEncoderChannelCount] = {};
};

}  // namespace QvrlMirelockACEncoder
