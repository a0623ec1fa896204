// The AC Encoder's parameter table and the answers that depend on it alone: option names, value
// texts, flags, and the core's view of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/cf_types.h"
#include "framework/parameters.h"
#include "modules/acencoder/acencoder_core.h"
#include "modules/shared/value_texts.h"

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

// The option names of an indexed parameter; empty for the others.
std::span<CFString* const> ACEncoderOptionNames(uint32_t parameter);

// GetParameterValueStrings: see modules::CopyOptionNames.
int32_t ACEncoderGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out);

// Value texts and flags: "Off" at exactly 0 for "OSC Port Offset", the body the modules that name
// no other value share (modules/shared/module_value_texts.h).

// The core's view of the current values, in table order.
ACEncoderParameters ACEncoderParametersFromValues(
    std::span<const float, kACEncoderParameterCount> values);

}  // namespace QvrlMirelockACEncoder
