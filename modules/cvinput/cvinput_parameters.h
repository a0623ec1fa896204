// The CV Input's parameter table and the answers that depend on it alone: option names, value
// texts, flags, and the core's view of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/cf_types.h"
#include "framework/parameters.h"
#include "modules/cvinput/cvinput_core.h"
#include "modules/shared/value_texts.h"

namespace QvrlMirelockCVInput {

inline constexpr uint32_t kCVInputParameterCount = 18;

// Module indices. Each channel has a block of five rows: L at 1..5, R at 6..10; the Ordel
// settings follow.
inline constexpr uint32_t kParamOSCPortOffset = 0;
inline constexpr uint32_t kFirstChannelParameter[kCVInputChannelCount] = {1, 6};
inline constexpr uint32_t kParamOrdelOffset[kCVInputChannelCount] = {11, 12};
inline constexpr uint32_t kParamOrdelFilterFreq = 13;
inline constexpr uint32_t kParamOrdelCentre = 14;
inline constexpr uint32_t kParamOrdelTau1 = 15;
inline constexpr uint32_t kParamOrdelTau2 = 16;
inline constexpr uint32_t kParamOrdelForceSmooth = 17;

enum CVInputChannelRow : uint32_t {
  kRowMode = 0,
  kRowLevel,
  kRowBipolar,
  kRowScale,
  kRowSmoothing,
  kChannelRowCount,
};

extern const ParameterDescription kCVInputParameterTable[kCVInputParameterCount];

// The option names of an indexed parameter; empty for the others.
std::span<CFString* const> CVInputOptionNames(uint32_t parameter);

// GetParameterValueStrings: see modules::CopyOptionNames.
int32_t CVInputGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out);

// "Off" at exactly 0 for "OSC Port Offset", at -0.5..0.5 for the smoothing times.
modules::OffTextRule CVInputValueTextRule(uint32_t parameter);

// GetParameterFlags: kParameterFlagValuesHaveStrings for the parameters with a value-text rule.
uint32_t CVInputParameterFlags(uint32_t parameter);

// The core's view of the current values, in table order; the mode is the "Mode" value truncated,
// clamped to the modes while it is a float (NaN gives Decoder).
CVInputParameters CVInputParametersFromValues(
    std::span<const float, kCVInputParameterCount> values);

}  // namespace QvrlMirelockCVInput
