// The Quantizer: each input to steps, equal ones or those of its calibration restricted to a
// scale in a key. The scales come from the instance's MIDI scripts (addScale), which run once the
// host parameters exist; "Scale L"/"Scale R" then take their names and range from them, and the
// list stays as it is for the instance's life.
//
// The audio thread owns the DSP state: a reset or a calibration from another thread is handed
// over and taken at the start of a block, never changed under a block that is rendering.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/module_base.h"
#include "modules/quantizer/quantizer_core.h"
#include "modules/quantizer/quantizer_parameters.h"
#include "modules/shared/calibration_handover.h"
#include "modules/shared/calibration_table.h"

namespace QvrlMirelockQuantizer {

// Display block offsets of the last note of each side (i32, -1 = none).
inline constexpr uint32_t kDisplayLastNote[kQuantizerSides] = {96, 100};

// Bit n of the mask: the note n semitones above the key belongs to the scale (n = 0..11); bits
// 12..15 name no note.
struct ScaleRecord {
  std::string name;
  uint16_t mask = 0;
};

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
  hostapi::Result ResetProcessing() override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  void AddScale(const char* name, uint32_t mask) override;
  const char* GetModuleName() const override { return "Mirelock Quantizer"; }
  const char* GetGUIScriptName() const override { return "gui_quantizer.lua"; }
  bool SaveExtraState(StateRecordList& records) override;
  void RestoreExtraState(const StateDictionary& dictionary) override;

  // The audio thread's: read it while no block renders.
  const QuantizerCore& Core() const { return core_; }
  const std::vector<ScaleRecord>& Scales() const { return scales_; }
  modules::QuantizerCalibration Calibration() const { return calibration_.Copy(); }

 protected:
  hostapi::Result EffectInit() override;

 private:
  // Ends the scale list: "Scale L"/"Scale R" take the names and range of the scales the scripts
  // declared, and later declarations change nothing.
  void FixScales();
  QuantizerCore core_;
  modules::QuantizerCalibration renderCalibration_;  // the audio thread's copy
  std::atomic<bool> resetRequested_{false};

  // The user's calibration, written by the host's threads and taken by the audio thread.
  modules::QuantizerCalibrationHandover calibration_;
  modules::CalibrationName calibrationName_;

  // Filled by the scripts while the instance initialises, then fixed: the audio thread reads the
  // masks without a lock.
  std::mutex scalesMutex_;
  std::atomic<bool> scalesFixed_{false};
  std::vector<ScaleRecord> scales_;
  std::vector<uint16_t> masks_;
  std::vector<const char*> scaleNames_;  // the option names, into scales_

  std::array<float, kQuantizerParameterCount> values_{};
};

}  // namespace QvrlMirelockQuantizer
