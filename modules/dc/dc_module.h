// The DC module: a constant voltage per output, optionally added to or scaled by the input, with
// output smoothing.
#pragma once

#include "framework/module_base.h"
#include "modules/dc/dc_core.h"
#include "modules/dc/dc_parameters.h"

namespace QvrlMirelockDC {

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  int32_t Reset() override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock DC"; }
  const char* GetGUIScriptName() const override { return "gui_dc.lua"; }

 private:
  DCCore core_;
};

}  // namespace QvrlMirelockDC
