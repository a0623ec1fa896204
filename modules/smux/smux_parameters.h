// The SMUX's parameter table and the answers that depend on it alone: option names (none), value
// texts, flags, and the core's view of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/cf_types.h"
#include "framework/parameters.h"
#include "modules/shared/value_texts.h"
#include "modules/smux/smux_core.h"

namespace QvrlMirelockSMUX {

inline constexpr uint32_t kSMUXParameterCount = 3;

inline constexpr uint32_t kParamFlipL = 0;
inline constexpr uint32_t kParamFlipR = 1;
inline constexpr uint32_t kParamOSCPortOffset = 2;

extern const ParameterDescription kSMUXParameterTable[kSMUXParameterCount];

// GetParameterValueStrings: no parameter has option names, so kErrorInvalidParameter whenever
// there is a place for a result, else 0.
int32_t SMUXGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out);

// "Off" at exactly 0 for "OSC Port Offset".
modules::OffTextRule SMUXValueTextRule(uint32_t parameter);

// GetParameterFlags: kParameterFlagValuesHaveStrings for the parameters with a value-text rule.
uint32_t SMUXParameterFlags(uint32_t parameter);

// The core's view of the current values, in table order.
SMUXParameters SMUXParametersFromValues(std::span<const float, kSMUXParameterCount> values);

}  // namespace QvrlMirelockSMUX
