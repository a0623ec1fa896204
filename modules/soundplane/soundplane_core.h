// The Soundplane module's DSP: six outputs, each a weighted sum of an offset, the touch's
// calibrated pitch, its gate and its x, y and z, moved towards by the shared smoothing stage.
// The core takes a snapshot of the touch; the module reads the process-wide table.
#pragma once

#include <array>
#include <cstdint>

#include "modules/shared/calibration_table.h"
#include "modules/shared/smoothing.h"

namespace QvrlMirelockSoundplane {

inline constexpr uint32_t kSoundplaneOutputs = 6;
inline constexpr uint32_t kHighestVoice = 16;

enum SoundplaneWeight : uint32_t {
  kWeightOffset = 0,
  kWeightNote,
  kWeightGate,
  kWeightX,
  kWeightY,
  kWeightZ,
  kWeightCount,
};

struct SoundplaneSettings {
  uint32_t voice = 1;  // touch number 1..16; 0 = off
  bool gateZ = false;
  std::array<std::array<float, kWeightCount>, kSoundplaneOutputs> weights{};
  std::array<float, kSoundplaneOutputs> smoothingMs{};
};

// One read of a touch; values that are not finite read as 0.
struct TouchSnapshot {
  bool gate = false;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float note = 0.0f;
};

class SoundplaneCore {
 public:
  void Reset();
  // When the settings or the sample rate change.
  void SetSettings(const SoundplaneSettings& settings, double sampleRate);
  // Every block: with a voice, the touch's pitch through the calibration.
  void PreRender(const TouchSnapshot& touch, const modules::CalibrationTable& calibration);
  void ProcessSlice(const TouchSnapshot& touch, float* const* outputs, uint32_t frames);

  uint32_t Voice() const { return settings_.voice; }
  float Note() const { return note_; }    // the clamped note of the last pitch read
  float Pitch() const { return pitch_; }  // its calibrated value; kept while no voice
  float Last(uint32_t output) const { return smoothing_[output].Last(); }

 private:
  SoundplaneSettings settings_;
  float note_ = 0.0f;
  float pitch_ = 0.0f;
  std::array<modules::SmoothingStage, kSoundplaneOutputs> smoothing_;
};

}  // namespace QvrlMirelockSoundplane
