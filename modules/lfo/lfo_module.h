// The LFO module: two LFOs, L on output 1 and R on output 2, as control voltages.
#pragma once

#include <array>

#include "framework/module_base.h"
#include "modules/lfo/lfo_core.h"
#include "modules/lfo/lfo_parameters.h"

namespace QvrlMirelockLFO {

// Display block: per side k, phase (f32) at 48 + 4k, last output (f32) at 56 + 4k, phase
// offset (f64) at 64 + 8k and rate (f64) at 80 + 8k.
inline constexpr uint32_t kDisplayPhase = 48;
inline constexpr uint32_t kDisplayOutput = 56;
inline constexpr uint32_t kDisplayPhaseOffset = 64;
inline constexpr uint32_t kDisplayRate = 80;

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  int32_t Reset() override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  void NoteOn(uint8_t channel, uint8_t note, uint8_t velocity) override;
  const char* GetModuleName() const override { return "Mirelock LFO"; }
  const char* GetGUIScriptName() const override { return "gui_lfo.lua"; }

 private:
  LfoTransport ReadTransport() const;

  LfoCore core_;
  LfoParameters parameters_;
};

}  // namespace QvrlMirelockLFO
