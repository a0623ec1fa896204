#include "modules/lfo/lfo_module.h"

#include "modules/factory_presets.h"
#include "modules/shared/host_transport.h"

namespace QvrlMirelockLFO {
namespace {

constexpr ModuleLayout kLayout{2, 2, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("lfo"), kLfoParameterCount,
                       kLfoParameterTable) {
  Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::Reset() {
  core_.Reset();
  parameters_ = {};
  return QvrlMirelockBase::Reset();
}

LfoTransport QvrlMirelock::ReadTransport() const {
  return modules::ReadTransportSnapshot(Transport());
}

bool QvrlMirelock::PreRender(uint32_t) {
  if (ParametersChanged()) {
    std::array<float, kLfoParameterCount> values;
    for (uint32_t i = 0; i < kLfoParameterCount; ++i)
      values[i] = GetParameterValue(static_cast<int32_t>(i));
    parameters_ = LfoParametersFromValues(values);
  }
  core_.PreRender(parameters_, ReadTransport(), GetSampleRate());
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  const float* in[kLfoSideCount] = {inputs[0], inputs[1]};
  float* out[kLfoSideCount] = {outputs[0], outputs[1]};
  core_.ProcessSlice(in, out, frames);
  ModuleDisplayBlock& display = *GetDisplayBlock();
  for (uint32_t k = 0; k < kLfoSideCount; ++k) {
    const LfoDisplayValues v = core_.Display(static_cast<int>(k));
    display.StoreF32(kDisplayPhase + 4 * k, v.phase);
    display.StoreF32(kDisplayOutput + 4 * k, v.lastOutput);
    display.StoreF64(kDisplayPhaseOffset + 8 * k, v.phaseOffset);
    display.StoreF64(kDisplayRate + 8 * k, v.rate);
  }
}

void QvrlMirelock::NoteOn(uint8_t, uint8_t, uint8_t) {
  core_.NoteOn(parameters_);
}

}  // namespace QvrlMirelockLFO
