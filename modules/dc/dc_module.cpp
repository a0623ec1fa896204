/*
 * Wraps DCCore as a two-in, two-out module. It passes the host's buffers to the core unchanged and
 * rebuilds the core's settings only when the parameter values change.
 */
#include "modules/dc/dc_module.h"

#include <array>

#include "modules/factory_presets.h"

namespace QvrlMirelockDC {
namespace {

constexpr ModuleLayout kLayout{2, 2, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("dc"), kDCParameterCount,
                       kDCParameterTable) {
  Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::Reset() {
  core_.Reset();
  return QvrlMirelockBase::Reset();
}

bool QvrlMirelock::PreRender(uint32_t) {
  // Settings are read when they change, not every block.
  std::array<float, kDCParameterCount> values;
  if (ReadParametersIfChanged(values))
    core_.PreRender(DCParametersFromValues(values), GetSampleRate());
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  // Only the first two host input and output buffers are used.
  const float* in[kDCChannelCount] = {inputs[0], inputs[1]};
  float* out[kDCChannelCount] = {outputs[0], outputs[1]};
  core_.ProcessSlice(in, out, frames);
}

}  // namespace QvrlMirelockDC
