// The Function module's parameter table and the answers that depend on it alone: option names,
// value texts, flags, and the core's view of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/cf_types.h"
#include "framework/parameters.h"
#include "modules/function/function_core.h"
#include "modules/shared/value_texts.h"

namespace QvrlMirelockFunction {

inline constexpr uint32_t kFunctionParameterCount = 13;

// Module indices. Each channel has a block of six rows: L at 1..6, R at 7..12.
inline constexpr uint32_t kParamOSCPortOffset = 0;
inline constexpr uint32_t kFirstChannelParameter[kFunctionChannelCount] = {1, 7};

enum FunctionChannelRow : uint32_t {
  kRowEnable = 0,
  kRowFunction,
  kRowInputScale,
  kRowInputOffset,
  kRowOutputScale,
  kRowOutputOffset,
  kChannelRowCount,
};

extern const ParameterDescription kFunctionParameterTable[kFunctionParameterCount];

// The option names of an indexed parameter; empty for the others.
std::span<CFString* const> FunctionOptionNames(uint32_t parameter);

// GetParameterValueStrings: see modules::CopyOptionNames.
int32_t FunctionGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out);

// Value texts and flags: "Off" at exactly 0 for "OSC Port Offset", the body the modules that name
// no other value share (modules/shared/module_value_texts.h).

// The core's view of the current values, in table order; the curve is the "Function" value
// truncated, clamped to the curves while it is a float (NaN gives Linear).
FunctionParameters FunctionParametersFromValues(
    std::span<const float, kFunctionParameterCount> values);

}  // namespace QvrlMirelockFunction
