// The DC module's parameter table (value texts in its rows) and the core's view of the values. The
// module has no indexed parameters.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/dc/dc_core.h"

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

// The core's view of the current values, in table order.
DCParameters DCParametersFromValues(std::span<const float, kDCParameterCount> values);

}  // namespace QvrlMirelockDC
