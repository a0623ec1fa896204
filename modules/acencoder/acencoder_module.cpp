#include "modules/acencoder/acencoder_module.h"

#include <array>

#include "modules/factory_presets.h"

namespace QvrlMirelockACEncoder {
namespace {

// Its value texts are the shared body's, which reads "OSC Port Offset" at parameter 0.
constexpr ModuleLayout kLayout{2, 2, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("acencoder"), kACEncoderParameterCount,
                       kACEncoderParameterTable) {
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
  std::array<float, kACEncoderParameterCount> values;
  if (ReadParametersIfChanged(values)) core_.PreRender(ACEncoderParametersFromValues(values));
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  const float* in[kACEncoderChannelCount] = {inputs[0], inputs[1]};
  float* out[kACEncoderChannelCount] = {outputs[0], outputs[1]};
  core_.ProcessSlice(in, out, frames);
}

}  // namespace QvrlMirelockACEncoder
