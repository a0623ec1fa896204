/*
 * Defines the LFO's 43-row parameter table and turns a full array of its current values into the
 * core's LfoParameters. The table holds the OSC port offset at index 0, then two matching 17-row
 * blocks for L and R, then eight per-side rows after them, so each side's settings come from two
 * places. LfoParametersFromValues reads each block through kFirstSideParameter plus an LfoSideRow
 * offset. It then fills smoothing, swing, swing type and reset-by-note from their fixed indices.
 */
#include "modules/lfo/lfo_parameters.h"

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockLFO {

namespace {

// Short aliases for the unit constants keep each table row on one line.
constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;
constexpr uint32_t kPercent = kParameterUnitPercent;
constexpr uint32_t kHertz = kParameterUnitHertz;
constexpr uint32_t kBeats = kParameterUnitBeats;
constexpr uint32_t kMilliseconds = kParameterUnitMilliseconds;

// Option names; a side's rows share the lists with the other side.
constexpr const char* kSpeedMultiplierNames[] = {"0.1", "1", "10", "100"};
// Six names, matching the Sync rows' range of 0 to 5.
constexpr const char* kSyncNames[] = {"Free",       "Tempo",      "Transport",
                                      "Quadrature", "Start/Stop", "Transport2"};
// Eight names, matching the Beat Divisor rows' range of 0 to 7.
constexpr const char* kBeatDivisorNames[] = {"1/1",  "1/2",  "1/4",  "1/8",
                                             "1/16", "1/32", "1/64", "1/128"};
// Three names for the Input Mode rows' range of 0 to 2; the core gets the raw index, not the name.
constexpr const char* kInputModeNames[] = {"Add", "Multiply", "Combine"};
constexpr const char* kSwingTypeNames[] = {"16", "8"};

}  // namespace

const ParameterDescription kLfoParameterTable[kLfoParameterCount] = {
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Speed L", kHertz, 0.05f, 20.0f, 5.0f},
    {"Speed Multiplier L", kIndexed, 0.0f, 3.0f, 1.0f, kSpeedMultiplierNames},
    {"Sync L", kIndexed, 0.0f, 5.0f, 0.0f, kSyncNames},
    {"Beat Divisor L", kIndexed, 0.0f, 7.0f, 2.0f, kBeatDivisorNames},
    {"Beats L", kBeats, 0.0f, 128.0f, 4.0f},
    {"Triplet L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Phase L", kGeneric, 0.0f, 360.0f, 0.0f},
    {"Offset L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Sine L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Triangle L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Square L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Saw L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Random L", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Noise L", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Pulse Width L", kPercent, 0.0f, 100.0f, 50.0f},
    {"Asymmetry L", kPercent, -100.0f, 100.0f, 0.0f},
    {"Input Mode L", kIndexed, 0.0f, 2.0f, 0.0f, kInputModeNames},
    {"Speed R", kHertz, 0.05f, 20.0f, 5.0f},
    {"Speed Multiplier R", kIndexed, 0.0f, 3.0f, 1.0f, kSpeedMultiplierNames},
    {"Sync R", kIndexed, 0.0f, 5.0f, 0.0f, kSyncNames},
    {"Beat Divisor R", kIndexed, 0.0f, 7.0f, 2.0f, kBeatDivisorNames},
    {"Beats R", kBeats, 0.0f, 128.0f, 4.0f},
    {"Triplet R", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Phase R", kGeneric, 0.0f, 360.0f, 0.0f},
    {"Offset R", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Sine R", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Triangle R", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Square R", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Saw R", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Random R", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Noise R", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Pulse Width R", kPercent, 0.0f, 100.0f, 50.0f},
    {"Asymmetry R", kPercent, -100.0f, 100.0f, 0.0f},
    {"Input Mode R", kIndexed, 0.0f, 2.0f, 0.0f, kInputModeNames},
    {"Smoothing L", kMilliseconds, -500.0f, 500.0f, 0.0f, {}, ValueTextRule::kOffWithinHalfMs},
    {"Smoothing R", kMilliseconds, -500.0f, 500.0f, 0.0f, {}, ValueTextRule::kOffWithinHalfMs},
    {"Swing L", kPercent, 0.0f, 100.0f, 50.0f},
    {"Swing Type L", kIndexed, 0.0f, 1.0f, 0.0f, kSwingTypeNames},
    {"Swing R", kPercent, 0.0f, 100.0f, 50.0f},
    {"Swing Type R", kIndexed, 0.0f, 1.0f, 0.0f, kSwingTypeNames},
    {"Reset By Note L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Reset By Note R", kBoolean, 0.0f, 1.0f, 0.0f},
};

// Side 1 starts at 18, so R's Pulse Width (row 14) is values[32] and L's is values[15].
LfoParameters LfoParametersFromValues(std::span<const float, kLfoParameterCount> values) {
  LfoParameters parameters;
  for (int side = 0; side < kLfoSideCount; ++side) {
    const float* row = values.data() + kFirstSideParameter[side];
    LfoSideParameters& p = parameters.side[side];
    p.speed = row[kRowSpeed];
    p.speedMultiplier = row[kRowSpeedMultiplier];
    p.sync = row[kRowSync];
    p.beatDivisor = row[kRowBeatDivisor];
    p.beats = row[kRowBeats];
    // Only Triplet here, and Reset By Note below, become bools through IsOn; indexed rows such as
    // sync, beat divisor and input mode stay floats for the core to interpret.
    p.triplet = modules::IsOn(row[kRowTriplet]);
    p.phase = row[kRowPhase];
    p.offset = row[kRowOffset];
    p.sine = row[kRowSine];
    p.triangle = row[kRowTriangle];
    p.square = row[kRowSquare];
    p.saw = row[kRowSaw];
    p.random = row[kRowRandom];
    p.noise = row[kRowNoise];
    p.pulseWidth = row[kRowPulseWidth];
    p.asymmetry = row[kRowAsymmetry];
    p.inputMode = row[kRowInputMode];
  }
  // These rows sit after both side blocks at 35..42, with swing and swing type interleaved per
  // side (37 and 38 for L, 39 and 40 for R), so they are read by fixed index.
  parameters.side[0].smoothing = values[kParamSmoothingL];
  parameters.side[1].smoothing = values[kParamSmoothingR];
  parameters.side[0].swing = values[kParamSwingL];
  parameters.side[1].swing = values[kParamSwingR];
  parameters.side[0].swingType = values[kParamSwingTypeL];
  parameters.side[1].swingType = values[kParamSwingTypeR];
  parameters.side[0].resetByNote = modules::IsOn(values[kParamResetByNoteL]);
  parameters.side[1].resetByNote = modules::IsOn(values[kParamResetByNoteR]);
  return parameters;
}

}  // namespace QvrlMirelockLFO
