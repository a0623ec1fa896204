// The AC Encoder module: two control voltages carried on a sign-alternating carrier through
// AC-coupled outputs.
#pragma once

#include "framework/module_base.h"
#include "modules/acencoder/acencoder_core.h"
#include "modules/acencoder/acencoder_parameters.h"

namespace QvrlMirelockACEncoder {

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  int32_t Reset() override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock AC Encoder"; }
  const char* GetGUIScriptName() const override { return "gui_acencoder.lua"; }

 private:
  ACEncoderCore core_;
};

}  // namespace QvrlMirelockACEncoder
