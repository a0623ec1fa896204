// The Function module's parameter table (option names and value texts in its rows) and the core's
// view of the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/function/function_core.h"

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

// The core's view of the current values, in table order; the curve is the "Function" value
// truncated, clamped to the curves while it is a float (NaN gives Linear).
FunctionParameters FunctionParametersFromValues(
    std::span<const float, kFunctionParameterCount> values);

}  // namespace QvrlMirelockFunction
