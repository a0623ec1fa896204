// The Pellow combiner's parameter table (option names and value texts in its rows) and the core's
// view of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/pellow/pellow_core.h"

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

// The block's settings and the slice's values, from the values in table order.
PellowSettings PellowSettingsFromValues(std::span<const float, kPellowParameterCount> values);
PellowSliceValues PellowSliceValuesFromValues(std::span<const float, kPellowParameterCount> values);

}  // namespace QvrlMirelockPellowCombiner
