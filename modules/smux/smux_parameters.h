// The SMUX's parameter table (no option names; value texts in its rows) and the core's view of the
// values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/smux/smux_core.h"

namespace QvrlMirelockSMUX {

inline constexpr uint32_t kSMUXParameterCount = 3;

inline constexpr uint32_t kParamFlipL = 0;
inline constexpr uint32_t kParamFlipR = 1;
inline constexpr uint32_t kParamOSCPortOffset = 2;

extern const ParameterDescription kSMUXParameterTable[kSMUXParameterCount];

// The core's view of the current values, in table order.
SMUXParameters SMUXParametersFromValues(std::span<const float, kSMUXParameterCount> values);

}  // namespace QvrlMirelockSMUX
