// The Durnet combiner's parameter table (option names and value texts in its rows) and the core's
// view of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/durnet/durnet_core.h"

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

// The block's settings and the slice's values, from the values in table order.
DurnetSettings DurnetSettingsFromValues(std::span<const float, kDurnetParameterCount> values);
DurnetSliceValues DurnetSliceValuesFromValues(std::span<const float, kDurnetParameterCount> values);

}  // namespace QvrlMirelockDurnetCombiner
