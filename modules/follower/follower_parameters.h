// The Follower's parameter table and the core's view of its values.
#pragma once

#include <cstdint>

#include "framework/parameters.h"
#include "modules/follower/follower_core.h"

namespace QvrlMirelockFollower {

inline constexpr uint32_t kFollowerParameterCount = 21;
inline constexpr uint32_t kParamOSCPortOffset = 13;

extern const ParameterDescription kFollowerParameterTable[kFollowerParameterCount];

FollowerParameters FollowerParametersFromValues(const float* values);

}  // namespace QvrlMirelockFollower
