// The CV Input module: control voltages that arrive as audio become plain levels again, by
// decoding the AC Encoder's carrier or the Ordel hardware's, or a test carrier is generated.
#pragma once

#include "framework/module_base.h"
#include "modules/cvinput/cvinput_core.h"
#include "modules/cvinput/cvinput_parameters.h"

namespace QvrlMirelockCVInput {

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  int32_t Reset() override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock CV Input"; }
  const char* GetGUIScriptName() const override { return "gui_cvinput.lua"; }

 private:
  CVInputCore core_;
  CVInputParameters parameters_;  // read again when a parameter changes
};

}  // namespace QvrlMirelockCVInput
