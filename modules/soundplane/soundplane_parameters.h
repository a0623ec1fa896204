// The Soundplane module's parameter table: "Voice ID", six groups of six weights, six smoothing
// times, "Gate Z" and "OSC Port Offset".
#pragma once

#include <cstdint>

#include "framework/parameters.h"
#include "modules/soundplane/soundplane_core.h"

namespace QvrlMirelockSoundplane {

inline constexpr uint32_t kParamVoiceID = 0;
inline constexpr uint32_t kParamFirstWeight = 1;  // output k (0-based) weight w: 1 + 6k + w
inline constexpr uint32_t kParamFirstSmoothing = 37;
inline constexpr uint32_t kParamGateZ = 43;
inline constexpr uint32_t kParamOSCPortOffset = 44;
inline constexpr uint32_t kSoundplaneParameterCount = 45;

const ParameterTableBuilder& SoundplaneTable();

// The settings of the current values, in table order.
SoundplaneSettings SoundplaneSettingsFromValues(const float* values);

}  // namespace QvrlMirelockSoundplane
