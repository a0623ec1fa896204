// The Follower: pitch and envelope of an audio input as two control voltages. Publishes its
// measurements for the editor's displays; its calibration table passes to the audio thread through
// a handover.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "framework/module_base.h"
#include "modules/follower/follower_core.h"
#include "modules/follower/follower_parameters.h"
#include "modules/shared/calibration_handover.h"
#include "modules/shared/calibration_table.h"

namespace QvrlMirelockFollower {

// Display block offsets.
inline constexpr uint32_t kDisplayCalibratedNote = 8;
inline constexpr uint32_t kDisplayCalibratedValue = 12;
inline constexpr uint32_t kDisplayFrequency = 112;
inline constexpr uint32_t kDisplayLevel = 116;
inline constexpr uint32_t kDisplayEnvelope = 120;
inline constexpr uint32_t kDisplayNoPitch = 124;
inline constexpr uint32_t kDisplayPitch = 128;
inline constexpr uint32_t kDisplayOutputPitch = 132;

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  int32_t GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                      uint32_t outSize) override;
  int32_t GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                          uint8_t* writable) override;
  int32_t SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                      uint32_t size) override;
  int32_t Reset() override;
  void SetMaxFramesPerSlice(uint32_t frames) override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock Follower"; }
  const char* GetGUIScriptName() const override { return "gui_follower.lua"; }
  bool SaveExtraState(StateRecordList& records) override;
  void RestoreExtraState(const StateDictionary& dictionary) override;

  const FollowerCore& Core() const { return core_; }
  modules::CalibrationTableHandover& Calibration() { return calibration_; }

 private:
  FollowerCore core_;
  // Kept in what the instance shares with its editors: a calibration display still drawing when
  // the instance goes reads it there.
  modules::CalibrationTableHandover& calibration_ =
      Share().Keep(std::make_shared<modules::CalibrationTableHandover>());
  modules::CalibrationTable playing_;  // the audio thread's copy
  std::array<float, kFollowerParameterCount> values_{};
  uint32_t pitchMode_ = 0;
};

}  // namespace QvrlMirelockFollower
