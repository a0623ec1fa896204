/*
 * Turns a touch snapshot into six smoothed control outputs. SetSettings stores the settings and
 * rebuilds each output's smoothing coefficients for the sample rate. PreRender, once per block,
 * clamps the note and reads its calibrated pitch. ProcessSlice then fills each output with a
 * constant weighted target and lets the smoothing stage move towards it.
 */
#include "modules/soundplane/soundplane_core.h"

#include <algorithm>

#include "modules/shared/finite_samples.h"

namespace QvrlMirelockSoundplane {

void SoundplaneCore::Reset() {
  note_ = 0.0f;
  pitch_ = 0.0f;
  for (modules::SmoothingStage& stage : smoothing_) stage.Reset();
}

void SoundplaneCore::SetSettings(const SoundplaneSettings& settings, double sampleRate) {
  settings_ = settings;
  for (uint32_t k = 0; k < kSoundplaneOutputs; ++k) {
    smoothing_[k].SetCoefficients(
        modules::SmoothingCoefficients::FromMilliseconds(settings.smoothingMs[k], sampleRate));
  }
}

void SoundplaneCore::PreRender(const TouchSnapshot& touch,
                               const modules::CalibrationTable& calibration) {
  // With voice 0, note_ and pitch_ keep whatever they last held.
  if (settings_.voice >= 1) {
    note_ = std::clamp(modules::FiniteOrZero(touch.note), 0.0f, 127.0f);
    pitch_ = modules::FiniteOrZero(calibration.ValueAt(note_));
  }
}

void SoundplaneCore::ProcessSlice(const TouchSnapshot& touch, float* const* outputs,
                                  uint32_t frames) {
  const bool on = settings_.voice >= 1;
  // With Gate Z on, z counts only while the gate is on, so a touch with its gate off adds no z.
  const float z = settings_.gateZ && !touch.gate ? 0.0f : touch.z;
  for (uint32_t k = 0; k < kSoundplaneOutputs; ++k) {
    float target = 0.0f;
    if (on) {
      const auto& w = settings_.weights[k];
      target = modules::ClampToFinite(w[kWeightNote] * pitch_ + w[kWeightOffset] +
                                      (touch.gate ? w[kWeightGate] : 0.0f) + w[kWeightX] * touch.x +
                                      w[kWeightY] * touch.y + w[kWeightZ] * z);
    }
    // The whole slice starts at one target and is then smoothed in place. With voice 0 the target
    // is 0, so each output moves towards 0.
    std::fill_n(outputs[k], frames, target);
    smoothing_[k].Process(outputs[k], frames);
  }
}

}  // namespace QvrlMirelockSoundplane
