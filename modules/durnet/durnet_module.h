// The Durnet combiner module: eight CVs as Durnet frames in one byte slot of a Kavlan or Vintor
// frame, for a Durnet expander chained behind the gate expander.
#pragma once

#include "framework/module_base.h"
#include "modules/durnet/durnet_core.h"
#include "modules/durnet/durnet_parameters.h"

namespace QvrlMirelockDurnetCombiner {

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  int32_t Reset() override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock Durnet Combiner"; }
  const char* GetGUIScriptName() const override { return "gui_durnetcombiner.lua"; }

 private:
  DurnetCore core_;
};

}  // namespace QvrlMirelockDurnetCombiner
