/*
 * Connects FunctionCore to the module base. Parameters reach the core only when they change. Each
 * slice processes both channels and then writes the core's display pairs into the display block.
 * Reset clears the core and publishes the zeroed pairs before the base's own reset runs.
 */
#include "modules/function/function_module.h"

#include <array>

#include "modules/factory_presets.h"

namespace QvrlMirelockFunction {
namespace {

// Its value texts are the shared body's, which reads "OSC Port Offset" at parameter 0.
constexpr ModuleLayout kLayout{2, 2, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("Function"), kFunctionParameterCount,
                       kFunctionParameterTable) {
  // Running Reset here starts the display block off with zeroed pairs.
  Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::Reset() {
  core_.Reset();
  PublishDisplay();
  return QvrlMirelockBase::Reset();
}

bool QvrlMirelock::PreRender(uint32_t) {
  // Settings are read when they change, not every block.
  std::array<float, kFunctionParameterCount> values;
  if (ReadParametersIfChanged(values)) core_.PreRender(FunctionParametersFromValues(values));
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  // Only the first two host buffers are used, matching the layout's two inputs and two outputs.
  const float* in[kFunctionChannelCount] = {inputs[0], inputs[1]};
  float* out[kFunctionChannelCount] = {outputs[0], outputs[1]};
  core_.ProcessSlice(in, out, frames);
  PublishDisplay();
}

void QvrlMirelock::PublishDisplay() {
  ModuleDisplayBlock& display = *GetDisplayBlock();
  // Offsets step by 4 bytes per channel: R's argument goes at 52 and its output at 60.
  for (uint32_t s = 0; s < kFunctionChannelCount; ++s) {
    const FunctionDisplayPair pair = core_.Display(static_cast<int>(s));
    display.StoreF32(kDisplayArgument + 4 * s, pair.x);
    display.StoreF32(kDisplayOutput + 4 * s, pair.y);
  }
}

}  // namespace QvrlMirelockFunction
