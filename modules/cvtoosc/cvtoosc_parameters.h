// CV To OSC's parameter table and the core's view of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/cvtoosc/cvtoosc_core.h"

namespace QvrlMirelockCVToOSC {

inline constexpr uint32_t kCVToOSCParameterCount = 7;

// Module indices: each channel has three rows, L at 1..3, R at 4..6.
inline constexpr uint32_t kParamOSCPortOffset = 0;
inline constexpr uint32_t kFirstChannelParameter[kCVToOSCChannelCount] = {1, 4};
enum CVToOSCChannelRow : uint32_t { kRowEnable = 0, kRowThreshold, kRowMaxRate };

extern const ParameterDescription kCVToOSCParameterTable[kCVToOSCParameterCount];

CVToOSCParameters CVToOSCParametersFromValues(
    std::span<const float, kCVToOSCParameterCount> values);

}  // namespace QvrlMirelockCVToOSC
