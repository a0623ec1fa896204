// The Soundplane module: one touch of the process-wide touch table, named by "Voice ID", as six
// control voltages. No audio inputs; outputs 3/4 and 5/6 are auxiliary stems. The calibration
// table passes between the threads through a handover.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "framework/module_base.h"
#include "modules/shared/calibration_handover.h"
#include "modules/shared/calibration_table.h"
#include "modules/soundplane/soundplane_core.h"
#include "modules/soundplane/soundplane_parameters.h"

namespace QvrlMirelockSoundplane {

// Display block offsets of the touch's note and its calibrated pitch.
inline constexpr uint32_t kDisplayNote = 8;
inline constexpr uint32_t kDisplayPitchValue = 12;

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
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  void HandleMessage(const QV::MessageQueueItem& item) override;
  void PostRender(uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock Soundplane"; }
  const char* GetGUIScriptName() const override { return "gui_soundplane.lua"; }
  bool SaveExtraState(StateRecordList& records) override;
  void RestoreExtraState(const StateDictionary& dictionary) override;

  const SoundplaneCore& Core() const { return core_; }
  modules::CalibrationTableHandover& Calibration() { return calibration_; }

 private:
  TouchSnapshot ReadTouch() const;

  SoundplaneCore core_;
  // Kept in what the instance shares with its editors: a calibration display still drawing when
  // the instance goes reads it there.
  modules::CalibrationTableHandover& calibration_ =
      Share().Keep(std::make_shared<modules::CalibrationTableHandover>());
  modules::CalibrationTable playing_;  // the audio thread's copy
  std::array<float, kSoundplaneParameterCount> values_{};
};

}  // namespace QvrlMirelockSoundplane
