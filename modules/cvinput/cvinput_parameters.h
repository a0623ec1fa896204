// The CV Input's parameter table (option names and value texts in its rows) and the core's view
// of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/cvinput/cvinput_core.h"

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

// The core's view of the current values, in table order; the mode is the "Mode" value truncated,
// clamped to the modes while it is a float (NaN gives Decoder).
CVInputParameters CVInputParametersFromValues(
    std::span<const float, kCVInputParameterCount> values);

}  // namespace QvrlMirelockCVInput
