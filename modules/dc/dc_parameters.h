// The DC module's parameter table and the answers that depend on it alone: value texts, flags,
// and the core's view of the values. The module has no indexed parameters.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/dc/dc_core.h"
#include "modules/shared/value_texts.h"

namespace QvrlMirelockDC {

inline constexpr uint32_t kDCParameterCount = 13;

// Module indices. Each channel has a block of five rows: L at 0..4, R at 5..9.
inline constexpr uint32_t kFirstChannelParameter[kDCChannelCount] = {0, 5};
inline constexpr uint32_t kParamOSCPortOffset = 10;
inline constexpr uint32_t kParamSmoothing[kDCChannelCount] = {11, 12};

enum DCChannelRow : uint32_t {
  kRowOutputPositive = 0,
  kRowOutputSymmetric,
  kRowMultiplier,
  kRowInputAdd,
  kRowInputMultiply,
  kChannelRowCount,
};

extern const ParameterDescription kDCParameterTable[kDCParameterCount];

// "Off" at exactly 0 for "OSC Port Offset", at -0.5..0.5 for the smoothing times.
modules::OffTextRule DCValueTextRule(uint32_t parameter);

// GetParameterFlags: kParameterFlagValuesHaveStrings for the parameters with a value-text rule.
uint32_t DCParameterFlags(uint32_t parameter);

// The core's view of the current values, in table order.
DCParameters DCParametersFromValues(std::span<const float, kDCParameterCount> values);

}  // namespace QvrlMirelockDC
