// The Learner's parameter table.
#pragma once

#include <cstdint>

#include "framework/parameters.h"

namespace QvrlMirelockLearner {

inline constexpr uint32_t kLearnerParameterCount = 2;
inline constexpr uint32_t kParamOSCPortOffset = 0;
inline constexpr uint32_t kParamSendOSC = 1;

// "Send OSC": the address style of the parameter-change messages.
enum class AddressStyle : uint32_t { kOff = 0, kLong, kCompact, kShort };
inline constexpr uint32_t kLastAddressStyle = 3;

extern const ParameterDescription kLearnerParameterTable[kLearnerParameterCount];

}  // namespace QvrlMirelockLearner
