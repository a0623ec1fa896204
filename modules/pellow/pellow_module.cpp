/*
 * Host wrapper for the Pellow core. PreRender passes the core new settings only when
 * ReadParametersIfChanged reports new values. ProcessSlice rereads the test-signal value and the
 * four offsets every slice, so these take effect without waiting for a change pass. When the core
 * returns true, ProcessSlice copies the core's frame bytes into the display block.
 */
#include "modules/pellow/pellow_module.h"

#include <array>

#include "modules/factory_presets.h"

namespace QvrlMirelockPellowCombiner {
namespace {

// The main pair and four side-chain inputs.
constexpr ModuleLayout kLayout{kPellowInputCount,
                               2,
                               4,
                               0,
                               static_cast<int32_t>(kParamOSCPortOffset),
                               static_cast<int32_t>(kParamInterfaceCategory)};

// The six hardware-frame bytes of the display block.
constexpr uint32_t kDisplayHardwareFrame = 40;

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("pellowcombiner"),
                       kPellowParameterCount, kPellowParameterTable) {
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
  std::array<float, kPellowParameterCount> values;
  if (ReadParametersIfChanged(values)) core_.PreRender(PellowSettingsFromValues(values));
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  // Only the values a slice reads.
  std::array<float, kPellowParameterCount> current{};
  // The other entries stay zero; PellowSliceValuesFromValues reads only these five.
  current[kParamTestSignal] = GetParameterValue(static_cast<int32_t>(kParamTestSignal));
  for (uint32_t k = 0; k < kPellowChannelCount; ++k) {
    current[kParamOffset1 + k] = GetParameterValue(static_cast<int32_t>(kParamOffset1 + k));
  }
  // A false return means a test-pattern slice, and the display block is left as it was.
  if (!core_.ProcessSlice(inputs, outputs, frames, PellowSliceValuesFromValues(current))) return;
  ModuleDisplayBlock& display = *GetDisplayBlock();
  const std::array<uint8_t, expander::kMaxFrameBytes> bytes = core_.DisplayBytes();
  // Byte k is stored at offset 40 + k.
  for (uint32_t k = 0; k < bytes.size(); ++k) display.StoreU8(kDisplayHardwareFrame + k, bytes[k]);
}

}  // namespace QvrlMirelockPellowCombiner
