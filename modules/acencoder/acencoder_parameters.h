// The AC Encoder's parameter table (option names and value texts in its rows) and the core's view
// of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/acencoder/acencoder_core.h"

namespace QvrlMirelockACEncoder {

inline constexpr uint32_t kACEncoderParameterCount = 9;

// Module indices. Each channel has a block of four rows: L at 1..4, R at 5..8.
inline constexpr uint32_t kParamOSCPortOffset = 0;
inline constexpr uint32_t kFirstChannelParameter[kACEncoderChannelCount] = {1, 5};

enum ACEncoderChannelRow : uint32_t {
  kRowEnable = 0,
  kRowInputPolarity,
  kRowMinOutputLevel,
  kRowMaxOutputLevel,
  kChannelRowCount,
};

extern const ParameterDescription kACEncoderParameterTable[kACEncoderParameterCount];

// The core's view of the current values, in table order.
ACEncoderParameters ACEncoderParametersFromValues(
    std::span<const float, kACEncoderParameterCount> values);

}  // namespace QvrlMirelockACEncoder
