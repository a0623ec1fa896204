// The Pellow combiner's parameter table and the answers that depend on it alone: option names,
// value texts, flags, and the core's view of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/cf_types.h"
#include "framework/parameters.h"
#include "modules/pellow/pellow_core.h"
#include "modules/shared/value_texts.h"

namespace QvrlMirelockPellowCombiner {

inline constexpr uint32_t kPellowParameterCount = 19;

inline constexpr uint32_t kParamTargetHardware = 0;
inline constexpr uint32_t kParamTargetChannel = 1;
inline constexpr uint32_t kParamOffset1 = 2;  // .. 5
inline constexpr uint32_t kParamOSCPortOffset = 6;
inline constexpr uint32_t kParamTestSignal = 7;
inline constexpr uint32_t kParamInputThru = 8;
inline constexpr uint32_t kParamInput1 = 9;    // .. 12
inline constexpr uint32_t kParamFilter1 = 13;  // .. 16
inline constexpr uint32_t kParamSMUXProof = 17;
inline constexpr uint32_t kParamInterfaceCategory = 18;

extern const ParameterDescription kPellowParameterTable[kPellowParameterCount];

// The option names of an indexed parameter; empty for the others.
std::span<CFString* const> PellowOptionNames(uint32_t parameter);

// GetParameterValueStrings: see modules::CopyOptionNames.
int32_t PellowGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out);

// "Off" at exactly 0 for "OSC Port Offset" and "Test Signal".
modules::OffTextRule PellowValueTextRule(uint32_t parameter);

// GetParameterFlags: kParameterFlagValuesHaveStrings for the parameters with a value-text rule.
uint32_t PellowParameterFlags(uint32_t parameter);

// The block's settings and the slice's values, from the values in table order.
PellowSettings PellowSettingsFromValues(std::span<const float, kPellowParameterCount> values);
PellowSliceValues PellowSliceValuesFromValues(std::span<const float, kPellowParameterCount> values);

}  // namespace QvrlMirelockPellowCombiner
