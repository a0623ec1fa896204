/*
 * Wraps the SMUX core as a host module. The constructor hands the base its layout, factory presets
 * and parameter table. PreRender passes changed values to the core, and ProcessSlice hands the
 * host's buffers to the core.
 */
#include "modules/smux/smux_module.h"

#include <array>

#include "modules/factory_presets.h"

namespace QvrlMirelockSMUX {
namespace {

// Inputs 3 and 4 arrive as the two side-chain inputs.
constexpr ModuleLayout kLayout{4, 2, 2, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("smux"), kSMUXParameterCount,
                       kSMUXParameterTable) {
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
  std::array<float, kSMUXParameterCount> values;
  // When nothing changed, the core keeps the flips it last received.
  if (ReadParametersIfChanged(values)) core_.PreRender(SMUXParametersFromValues(values));
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  // The host's pointer arrays become the fixed-size arrays the core takes. Only the first four
  // input pointers and the first two output pointers are read.
  const float* in[kSMUXInputCount] = {inputs[0], inputs[1], inputs[2], inputs[3]};
  float* out[kSMUXOutputCount] = {outputs[0], outputs[1]};
  core_.ProcessSlice(in, out, frames);
}

}  // namespace QvrlMirelockSMUX
