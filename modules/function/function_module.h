// The Function module: a transfer curve per channel, with the argument and output of each slice's
// first sample in the display block for the editor's function display.
#pragma once

#include "framework/module_base.h"
#include "modules/function/function_core.h"
#include "modules/function/function_parameters.h"

namespace QvrlMirelockFunction {

// Display block: per channel s, the argument x (f32) at 48 + 4s and the output y (f32) at 56 + 4s.
inline constexpr uint32_t kDisplayArgument = 48;
inline constexpr uint32_t kDisplayOutput = 56;

class QvrlMirelock final : public QvrlMirelockBase {
 public:
  QvrlMirelock();
  static hostapi::IEffectParameters* Create();

  int32_t Reset() override;
  bool PreRender(uint32_t frames) override;
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) override;
  const char* GetModuleName() const override { return "Mirelock Function"; }
  const char* GetGUIScriptName() const override { return "gui_function.lua"; }

 private:
  void PublishDisplay();

  FunctionCore core_;
};

}  // namespace QvrlMirelockFunction
