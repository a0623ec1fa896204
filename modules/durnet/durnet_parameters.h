// The Durnet combiner's parameter table and the answers that depend on it alone: option names,
// value texts, flags, and the core's view of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/cf_types.h"
#include "framework/parameters.h"
#include "modules/durnet/durnet_core.h"
#include "modules/shared/value_texts.h"

namespace QvrlMirelockDurnetCombiner {

inline constexpr uint32_t kDurnetParameterCount = 32;

inline constexpr uint32_t kParamTargetHardware = 0;
inline constexpr uint32_t kParamTargetChannel = 1;
inline constexpr uint32_t kParamOffset1 = 2;  // .. 9
inline constexpr uint32_t kParamOSCPortOffset = 10;
inline constexpr uint32_t kParamTestSignal = 11;
inline constexpr uint32_t kParamInputThru = 12;
inline constexpr uint32_t kParamInput1 = 13;   // .. 20
inline constexpr uint32_t kParamFilter1 = 21;  // .. 28
inline constexpr uint32_t kParamSMUXProof = 29;
inline constexpr uint32_t kParamInterfaceCategory = 30;
inline constexpr uint32_t kParamAdaptiveMode = 31;

extern const ParameterDescription kDurnetParameterTable[kDurnetParameterCount];

// The option names of an indexed parameter; empty for the others.
std::span<CFString* const> DurnetOptionNames(uint32_t parameter);

// GetParameterValueStrings: see modules::CopyOptionNames.
int32_t DurnetGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out);

// "Off" at exactly 0 for "OSC Port Offset" and "Test Signal".
modules::OffTextRule DurnetValueTextRule(uint32_t parameter);

// GetParameterFlags: kParameterFlagValuesHaveStrings for the parameters with a value-text rule.
uint32_t DurnetParameterFlags(uint32_t parameter);

// The block's settings and the slice's values, from the values in table order.
DurnetSettings DurnetSettingsFromValues(std::span<const float, kDurnetParameterCount> values);
DurnetSliceValues DurnetSliceValuesFromValues(std::span<const float, kDurnetParameterCount> values);

}  // namespace QvrlMirelockDurnetCombiner
