// The Sync module's parameter table and its reading into the settings of the clock core.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/sync/sync_core.h"

namespace QvrlMirelockSync {

inline constexpr uint32_t kSyncParameterCount = 25;

enum SyncParameter : uint32_t {
  kParamDinSyncType = 0,
  kParamClockOutput,
  kParamRunOutput,
  kParamSwing,
  kParamSwingType,
  kParamOffset,
  kParamPPQN,
  kParamDivisor,
  kParamFirstDelay,
  kParamClockLow,
  kParamClockHigh,
  kParamRunLow,
  kParamRunHigh,
  kParamTriggerLength,
  kParamOSCPortOffset,
  kParamHardwareMode,
  kParamMultiplier,
  kParamMuteClocks,
  kParamInterfaceCategory,
  kParamRunSignalType,
  kParamSkipFirstClock,
  kParamRunTriggerLength,
  kParamRunBeatDivisor,
  kParamRunBeats,
  kParamEnableFSK,
};

extern const ParameterDescription kParameterTable[kSyncParameterCount];

// The settings for the next slice. Every value is limited to its row's range first (a state or a
// script may hand over anything, NaN included). Swing amount and period keep `previous`'s values
// while swing is off.
SyncSettings SyncSettingsFromValues(std::span<const float, kSyncParameterCount> values,
                                    double sampleRate, const SyncSettings& previous);

}  // namespace QvrlMirelockSync
