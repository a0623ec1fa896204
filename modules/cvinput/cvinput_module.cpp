/*
 * Wraps the CV Input core as a host module, with its parameter table and factory presets handed to
 * the base class. PreRender converts the current values into the core's parameters only when some
 * value changed, then hands them to the core on every block. ProcessSlice passes the two channels
 * straight through the core.
 */
#include "modules/cvinput/cvinput_module.h"

#include <array>

#include "modules/factory_presets.h"

namespace QvrlMirelockCVInput {
namespace {

constexpr ModuleLayout kLayout{2, 2, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("cvinput"), kCVInputParameterCount,
                       kCVInputParameterTable) {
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
  if (ParametersChanged()) {
    std::array<float, kCVInputParameterCount> values;
    for (uint32_t i = 0; i < kCVInputParameterCount; ++i)
      values[i] = GetParameterValue(static_cast<int32_t>(i));
    // The converted parameters are kept, so blocks with no change reuse the last conversion.
    parameters_ = CVInputParametersFromValues(values);
  }
  // The core gets the parameters on every block. It recomputes its loop and low-pass only when
  // their parameters change, so repeating identical values costs little.
  core_.PreRender(parameters_, GetSampleRate());
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  const float* in[kCVInputChannelCount] = {inputs[0], inputs[1]};
  float* out[kCVInputChannelCount] = {outputs[0], outputs[1]};
  core_.ProcessSlice(in, out, frames);
}

}  // namespace QvrlMirelockCVInput
