// The SMUX module: inputs 1 and 2 alternate on output L, inputs 3 and 4 (the side-chain) on
// output R.
#pragma once

#include "framework/module_base.h"
#include "modules/smux/smux_core.h"
#include "modules/smux/smux_parameters.h"

namespace QvrlMirelockSMUX {

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  int32_t Reset() override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock SMUX"; }
  const char* GetGUIScriptName() const override { return "gui_smux.lua"; }

 private:
  SMUXCore core_;
};

}  // namespace QvrlMirelockSMUX
