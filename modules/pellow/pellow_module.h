// The Pellow combiner module: four CVs as Pellow frames in one byte slot of a Kavlan or Vintor
// frame, for a Pellow expander chained behind the gate expander.
#pragma once

#include "framework/module_base.h"
#include "modules/pellow/pellow_core.h"
#include "modules/pellow/pellow_parameters.h"

namespace QvrlMirelockPellowCombiner {

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  int32_t Reset() override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock Pellow Combiner"; }
  const char* GetGUIScriptName() const override { return "gui_pellowcombiner.lua"; }

 private:
  PellowCore core_;
};

}  // namespace QvrlMirelockPellowCombiner
