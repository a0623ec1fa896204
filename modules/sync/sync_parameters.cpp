/*
 * Turns the module's 25 raw parameter values into the settings the clock core runs on, and holds
 * the table that names, ranges and defaults them. Each value is first limited to its row's range,
 * with NaN falling back to the row's default. It is then converted: milliseconds become seconds or
 * whole samples, a divisor index becomes a power of two, and swing and run beats become clock
 * counts taken from the clocks per quarter.
 */
#include "modules/sync/sync_parameters.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "modules/controller/controller_names.h"
#include "modules/expander/combiner_parameters.h"
#include "modules/shared/parameter_values.h"

namespace QvrlMirelockSync {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;
constexpr uint32_t kPercent = kParameterUnitPercent;
constexpr uint32_t kBeats = kParameterUnitBeats;
constexpr uint32_t kMilliseconds = kParameterUnitMilliseconds;

constexpr const char* kDinSyncTypeNames[] = {"Off", "24ppqn", "48ppqn", "Custom"};
constexpr const char* kDivisorNames[] = {"1", "/2", "/4", "/8", "/16", "/32", "/64"};
constexpr const char* kHardwareModeNames[] = {"Off", "Kavlan", "Vintor"};
constexpr const char* kRunSignalTypeNames[] = {"Run", "Start", "Start/Stop", "Stop"};
constexpr const char* kRunBeatDivisorNames[] = {"1/1", "1/2", "1/4"};

// "Off", "Output 1" to "Output 6", then the gates "Gates 1/1" to "Gates 6/8".
constexpr const char* kOutputNames[] = {
    "Off",       "Output 1",  "Output 2",  "Output 3",  "Output 4",  "Output 5",  "Output 6",
    "Gates 1/1", "Gates 1/2", "Gates 1/3", "Gates 1/4", "Gates 1/5", "Gates 1/6", "Gates 1/7",
    "Gates 1/8", "Gates 2/1", "Gates 2/2", "Gates 2/3", "Gates 2/4", "Gates 2/5", "Gates 2/6",
    "Gates 2/7", "Gates 2/8", "Gates 3/1", "Gates 3/2", "Gates 3/3", "Gates 3/4", "Gates 3/5",
    "Gates 3/6", "Gates 3/7", "Gates 3/8", "Gates 4/1", "Gates 4/2", "Gates 4/3", "Gates 4/4",
    "Gates 4/5", "Gates 4/6", "Gates 4/7", "Gates 4/8", "Gates 5/1", "Gates 5/2", "Gates 5/3",
    "Gates 5/4", "Gates 5/5", "Gates 5/6", "Gates 5/7", "Gates 5/8", "Gates 6/1", "Gates 6/2",
    "Gates 6/3", "Gates 6/4", "Gates 6/5", "Gates 6/6", "Gates 6/7", "Gates 6/8"};
// Clock Output and Run Output share this list, so it needs one name for each choice from 0 through
// kLastOutputChoice, 55 in all.
static_assert(std::size(kOutputNames) == kLastOutputChoice + 1);

// A plain value limited to the row's range; NaN gives the fallback.
float Limited(float value, float low, float high, float fallback) {
  // NaN is the only value unequal to itself; infinities pass on and clamp to the nearer bound.
  if (!(value == value)) return fallback;
  return value < low ? low : value > high ? high : value;
}

// Whole samples in a duration, truncated: 5 ms at 48000 Hz gives 240, but 0.01 ms gives 0.48 and
// so 0. Anything under one sample, and a NaN rate, returns 0, and the cap of 1e9 keeps the cast to
// int32_t in range.
int32_t SamplesOf(float milliseconds, double sampleRate) {
  const double s = std::trunc(static_cast<double>(milliseconds) * sampleRate * 0.001);
  return s >= 1.0 ? static_cast<int32_t>(std::fmin(s, 1e9)) : 0;
}

}  // namespace

// One row per SyncParameter, in enum order: name, unit, lowest, highest and default value, then
// value names and text rule where a row has them.
const ParameterDescription kParameterTable[kSyncParameterCount] = {
    {"DINsync Type", kIndexed, 0.0f, 3.0f, 3.0f, kDinSyncTypeNames},
    {"Clock Output", kIndexed, 0.0f, 54.0f, 1.0f, kOutputNames},
    {"Run Output", kIndexed, 0.0f, 54.0f, 2.0f, kOutputNames},
    {"Swing", kPercent, 0.0f, 100.0f, 50.0f},
    {"Swing Type", kIndexed, 0.0f, 1.0f, 0.0f, controller::kSwingTypeNames},
    {"Offset", kMilliseconds, -100.0f, 100.0f, 0.0f},
    {"PPQN", kIndexed, 1.0f, 96.0f, 1.0f},
    {"Divisor", kIndexed, 0.0f, 6.0f, 0.0f, kDivisorNames},
    {"1st Delay", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Clock Low", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Clock High", kGeneric, -1.0f, 1.0f, 1.0f},
    {"Run Low", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Run High", kGeneric, -1.0f, 1.0f, 1.0f},
    {"Trigger Length", kMilliseconds, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"QV Hardware Mode", kIndexed, 0.0f, 2.0f, 0.0f, kHardwareModeNames},
    {"Multiplier", kIndexed, 1.0f, 96.0f, 1.0f},
    {"Mute Clocks", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Interface Category", kIndexed, 0.0f, 1.0f, 0.0f, expander::kInterfaceCategoryNames},
    {"Run Signal Type", kIndexed, 0.0f, 3.0f, 0.0f, kRunSignalTypeNames},
    {"Skip First Clock", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Run Trigger Length", kMilliseconds, 0.0f, 100.0f, 5.0f},
    {"Run Beat Divisor", kIndexed, 0.0f, 2.0f, 2.0f, kRunBeatDivisorNames},
    {"Run Beats", kBeats, 0.0f, 128.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Enable FSK", kBoolean, 0.0f, 1.0f, 0.0f},
};

SyncSettings SyncSettingsFromValues(std::span<const float, kSyncParameterCount> values,
                                    double sampleRate, const SyncSettings& previous) {
  using modules::IndexOf;
  using modules::IsOn;
  SyncSettings s;
  s.hardwareMode = IndexOf(values[kParamHardwareMode], 2);
  s.dinSyncType = IndexOf(values[kParamDinSyncType], 3);
  s.clockOutput = IndexOf(values[kParamClockOutput], kLastOutputChoice);
  s.runOutput = IndexOf(values[kParamRunOutput], kLastOutputChoice);
  s.offsetSeconds =
      static_cast<double>(Limited(values[kParamOffset], -100.0f, 100.0f, 0.0f)) * 0.001;
  // The row's lowest PPQN is 1, but the max still keeps an index of 0 from reaching the clock
  // rate.
  s.ppqn = static_cast<float>(std::max(1u, IndexOf(values[kParamPPQN], 96)));
  // Divisor index n gives 2^-n, so index 3 ("/8") gives 0.125.
  s.divisorFactor = std::pow(2.0, -static_cast<double>(IndexOf(values[kParamDivisor], 6)));
  s.firstDelay = IsOn(values[kParamFirstDelay]);
  s.triggerSamples =
      SamplesOf(Limited(values[kParamTriggerLength], 0.0f, 100.0f, 0.0f), sampleRate);
  s.clockLow = Limited(values[kParamClockLow], -1.0f, 1.0f, 0.0f);
  s.clockHigh = Limited(values[kParamClockHigh], -1.0f, 1.0f, 1.0f);
  s.runLow = Limited(values[kParamRunLow], -1.0f, 1.0f, 0.0f);
  s.runHigh = Limited(values[kParamRunHigh], -1.0f, 1.0f, 1.0f);
  // A multiplier of 0 from a state would make the clock rate infinite.
  s.multiplier = static_cast<int32_t>(std::max(1u, IndexOf(values[kParamMultiplier], 96)));
  s.mute = IsOn(values[kParamMuteClocks]);
  s.fsk = IsOn(values[kParamEnableFSK]);
  s.category = IndexOf(values[kParamInterfaceCategory], 1);
  s.runSignalType = IndexOf(values[kParamRunSignalType], 3);
  s.skipFirstClock = IsOn(values[kParamSkipFirstClock]);
  // Unlike the clock pulse, the run pulse is never uncapped: a length under one sample still gives
  // one sample.
  s.runTriggerSamples = std::max<int32_t>(
      1, SamplesOf(Limited(values[kParamRunTriggerLength], 0.0f, 100.0f, 5.0f), sampleRate));

  // Taken from the fields set above, before the swing and run fields that depend on it; it is 0
  // when the clock is off.
  const double cq = SyncClocksPerQuarter(s);
  const float swing = Limited(values[kParamSwing], 0.0f, 100.0f, 50.0f);
  // Swing counts as on only when it is more than 0.1 percent from the 50 percent centre.
  s.swingActive = std::fabs(swing - 50.0f) > 0.1f;
  s.swingAmount = previous.swingAmount;
  s.swingPeriod = previous.swingPeriod;
  if (s.swingActive) {
    // A percentage of 70 gives 0.7, and 100 is held to 0.95.
    s.swingAmount = std::clamp(static_cast<double>(swing) * 0.01, 0.05, 0.95);
    // The period is half a quarter note for swing type 0 and a whole quarter otherwise: at 24
    // clocks per quarter, 12 or 24 clocks.
    s.swingPeriod = cq * (IndexOf(values[kParamSwingType], 1) == 0 ? 0.5 : 1.0);
  }

  const float runBeats = Limited(values[kParamRunBeats], 0.0f, 128.0f, 0.0f);
  // Only the pulse-style run signals with a nonzero beat count get a period; otherwise runPeriod
  // stays 0, meaning no run pulses.
  if (s.runSignalType != kRunSignalRun && runBeats != 0.0f) {
    // A beat is cq times 4 times 2^-index clocks, so at 24 clocks per quarter a "1/4" beat is 24
    // clocks and 4 run beats give 96. Fractional beats pass through, and the product is truncated.
    s.runPeriod = static_cast<int64_t>(std::trunc(
        cq * std::pow(2.0, -static_cast<double>(IndexOf(values[kParamRunBeatDivisor], 2))) * 4.0 *
        runBeats));
  }
  return s;
}

}  // namespace QvrlMirelockSync
