// The Step LFO module: two step sequencers, L on output 1 and R on output 2, as control voltages.
#pragma once

#include "framework/message_queue.h"
#include "framework/module_base.h"
#include "modules/steplfo/steplfo_core.h"
#include "modules/steplfo/steplfo_parameters.h"

namespace QvrlMirelockStepLFO {

// Display block: per side k, the display position (f32) at 48 + 4k and the shift register (u64)
// at 64 + 8k.
inline constexpr uint32_t kDisplayPosition = 48;
inline constexpr uint32_t kDisplayRegister = 64;

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  hostapi::Result UpdateParameterNormalizedValue(const char* id, double value) override;
  int32_t GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                      uint32_t outSize) override;
  int32_t GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                          uint8_t* writable) override;
  int32_t SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                      uint32_t size) override;
  int32_t Reset() override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  void NoteOn(uint8_t channel, uint8_t note, uint8_t velocity) override;
  const char* GetModuleName() const override { return "Mirelock Step LFO"; }
  const char* GetGUIScriptName() const override { return "gui_steplfo.lua"; }

  const StepLfoCore& Core() const { return core_; }

 private:
  StepLfoTransport ReadTransport() const;
  // Writes the side's step copies that differ into its host parameters (audio thread).
  void CommitSteps(int side);
  // The copies from the current parameter values.
  void LoadCopies();

  StepLfoCore core_;
  StepLfoParameters parameters_;  // read again when a parameter changes
  // Register edits from the editor, drained at the start of every slice.
  QV::MessageQueue registerEdits_{QV::QueueWriters::kShared};
};

}  // namespace QvrlMirelockStepLFO
