// The Voice Controller: MIDI notes into the control voltages of one analogue voice (calibrated
// pitch, gate, trigger, velocity, three envelopes) mixed onto six outputs or packed into expander
// words. It replaces the base render with the shared event splitter, so events act at their
// sample. The calibration table passes between the threads through a handover; the audio thread
// builds defaults and auto-calibrates in its own copy, which goes back at the end of the block.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/threads/timer_queue.h"

#include "framework/module_base.h"
#include "modules/shared/calibration_handover.h"
#include "modules/shared/calibration_table.h"
#include "modules/shared/event_splitter.h"
#include "modules/voicecontroller/voice_calibration.h"
#include "modules/voicecontroller/voice_core.h"
#include "modules/voicecontroller/voice_poly.h"
#include "modules/voicecontroller/voicecontroller_parameters.h"

namespace QvrlMirelockVoiceController {

// What the instance is doing with its slices.
enum RunState : uint32_t {
  kRunNormal = 0,
  kRunCalibrating = 1,
  kRunMaster = 2,
};

// Display block offsets of the slice's note and calibrated pitch.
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
  hostapi::Result ResetProcessing() override;
  void SetMaxFramesPerSlice(uint32_t frames) override;
  int32_t PreSetControlsChunk(hostapi::FourCC id, const hostapi::ChunkRecord* chunk) override;
  bool PreRender(uint32_t frames) override;
  void PreSlice(uint32_t frames) override;
  void Render(const float** inputs, float** outputs, uint32_t frames) override;
  void HandleMessage(const QV::MessageQueueItem& item) override;
  void PostRender(uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock Voice Controller"; }
  const char* GetGUIScriptName() const override { return "gui_voicecontroller.lua"; }
  bool SaveExtraState(StateRecordList& records) override;
  void RestoreExtraState(const StateDictionary& dictionary) override;

  const VoiceCore& Core() const { return core_; }
  modules::CalibrationTableHandover& Calibration() { return calibration_; }
  RunState State() const {
    return static_cast<RunState>(runState_.load(std::memory_order_relaxed));
  }
  // -1 while running as the polyphony Master; the voice number in "Voice" mode; else 0. Any
  // thread, no lock.
  int32_t PolyRole() const;
  const PolyMaster& Master() const { return master_; }

 private:
  void ReadSettings();
  // The role from "Poly Mode" and "Polyphony/Voice".
  void UpdatePolyMode();
  void VoiceControllerHandleMIDI(const QV::MessageQueueItem& item);
  // One slice by run state: the pointers are at the slice's first frame.
  void RenderSlice(const float* input, float* const* outputs, uint32_t frames);
  void CalibrationRender(const float* input, float* const* outputs, uint32_t frames);
  // Off the audio thread: names a finished calibration "<>" and tells the listeners.
  void ApplyPendingCalibrationName();
  void MasterRender(const float* input, float* const* outputs, uint32_t frames);
  void VoiceRender(const float* input, float* const* outputs, uint32_t frames);
  void MasterDispatch(const QV::MessageQueueItem& item);
  // Control change 120 on a Master: its own sound, its note map and every Voice.
  void MasterAllSoundOff();
  // Under the registry lock: the first Master's voice choice and a copy of its record.
  uint32_t PickVoice(uint32_t current, uint32_t count);
  bool CopyMasterRecord(uint32_t record);

  VoiceCore core_;
  modules::EventSplitter splitter_;
  // Kept in what the instance shares with its editors: a calibration display still drawing when
  // the instance goes reads it there.
  modules::CalibrationTableHandover& calibration_ =
      Share().Keep(std::make_shared<modules::CalibrationTableHandover>());
  modules::CalibrationTable playing_;  // the audio thread's copy
  std::atomic<uint64_t> calibrationTime_{0};
  std::atomic<uint32_t> runState_{kRunNormal};
  std::atomic<uint32_t> polyMode_{kPolyOff};
  std::atomic<uint32_t> voiceNumber_{1};
  PolyRing ring_;                      // the Master's posted notes, copied by the Voices
  PolyMaster master_;                  // the Master's voice bookkeeping
  PolyBatch batch_;                    // a Voice's copy of one record
  std::atomic<uint32_t> activity_{0};  // VoiceCore::Activity, for the Master's voice choice
  std::array<float, kVoiceParameterCount> values_{};
  VoiceCalibration calibrator_;
  std::atomic<bool> calibrationNamePending_{false};
  // Started by the first calibration request; polls for the name of a finished run. Last, so it
  // stops before anything its callback touches goes away.
  std::unique_ptr<platform::TimerQueue> nameTimer_;
};

}  // namespace QvrlMirelockVoiceController
