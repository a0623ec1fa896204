/*
 * Describes the Step LFO's 321 parameters as one table and unpacks a flat array of their values
 * into per-side settings for the core. BuildTable adds rows in a fixed order: the OSC port offset
 * first, then, for each group, all left rows followed by all right rows. That order alone fixes
 * each parameter's index, so it has to agree with the index constants and row enum in the header.
 * StepLfoTable builds the table once and hands out the same instance, and
 * StepLfoParametersFromValues reads values by those indices, one side at a time.
 */
#include "modules/steplfo/steplfo_parameters.h"

#include <string>

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockStepLFO {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;
constexpr uint32_t kPercent = kParameterUnitPercent;
constexpr uint32_t kHertz = kParameterUnitHertz;
constexpr uint32_t kBeats = kParameterUnitBeats;
constexpr uint32_t kMilliseconds = kParameterUnitMilliseconds;
constexpr uint32_t kNote = kParameterUnitMIDINoteNumber;

// Each list holds one name per value of the row that uses it, starting at the row's minimum:
// Sync's values 0 to 5 map to six names, so its default of 2 reads "Transport".
constexpr const char* kSpeedModeNames[] = {"Cycle", "Step"};
constexpr const char* kSpeedMultiplierNames[] = {"0.1", "1", "10", "100"};
constexpr const char* kSyncNames[] = {"Free",       "Tempo",     "Transport",
                                      "Quadrature", "Trig Free", "Trig Tempo"};
constexpr const char* kBeatDivisorNames[] = {"1/1", "1/2", "1/4", "1/8", "1/16", "1/32"};
constexpr const char* kRangeModeNames[] = {"Unipolar", "Bipolar"};
constexpr const char* kLengthModeNames[] = {"Start/Length", "Start/End"};
constexpr const char* kInterpolationNames[] = {"Step", "Linear"};
constexpr const char* kInputModeNames[] = {"Add", "Multiply", "Combine"};
constexpr const char* kSwingTypeNames[] = {"16", "8"};
constexpr const char* kResetByNoteNames[] = {"Off", "On", "Delayed", "Instant", "Closest"};
constexpr const char* kInputNames[] = {"Off", "1", "2", "3", "4", "5", "6"};
constexpr const char* kRandomModeNames[] = {"Rotate Right", "Rotate Left"};
constexpr const char* kDacScaleModeNames[] = {"Manual", "Automatic", "Dynamic"};

// Side 0 is left and side 1 is right, and the matching suffix is appended to every per-side name.
constexpr const char* kSideSuffix[kStepLfoSideCount] = {" L", " R"};

ParameterTableBuilder BuildTable() {
  ParameterTableBuilder t;
  // Index 0 is the only parameter that belongs to neither side.
  t.Add({"OSC Port Offset", kIndexed, 0, 100, 0, {}, ValueTextRule::kOffAtZero});
  for (const char* side : kSideSuffix) {
    // The lambda is rebuilt on each pass so it captures that pass's suffix: "Speed" is added as
    // "Speed L", then as "Speed R".
    const auto add = [&](const char* name, ParameterDescription row) {
      t.Add(std::string(name) + side, row);
    };
    // These 21 rows follow StepLfoSideRow in order, so left takes indices 1 to 21 and right 22 to
    // 42; inserting or moving a row shifts every later index.
    add("Speed Mode", {nullptr, kIndexed, 0, 1, 1, kSpeedModeNames});
    add("Speed", {nullptr, kHertz, 0.05f, 20, 5});
    add("Speed Multiplier", {nullptr, kIndexed, 0, 3, 1, kSpeedMultiplierNames});
    add("Sync", {nullptr, kIndexed, 0, 5, 2, kSyncNames});
    add("Beat Divisor", {nullptr, kIndexed, 0, 5, 4, kBeatDivisorNames});
    add("Beats", {nullptr, kBeats, 0, 128, 1});
    add("Triplet", {nullptr, kBoolean, 0, 1, 0});
    add("Phase", {nullptr, kGeneric, 0, 360, 0});
    add("Offset", {nullptr, kGeneric, -1, 1, 0});
    add("Multiplier", {nullptr, kGeneric, -2, 2, 1});
    add("Asymmetry", {nullptr, kPercent, -100, 100, 0});
    add("Range Mode", {nullptr, kIndexed, 0, 1, 1, kRangeModeNames});
    add("Length Mode", {nullptr, kIndexed, 0, 1, 0, kLengthModeNames});
    add("Start Step", {nullptr, kIndexed, 1, 96, 1});
    add("Length In Steps", {nullptr, kIndexed, 1, 96, 16});
    add("End Step", {nullptr, kIndexed, 1, 96, 16});
    add("Interpolation", {nullptr, kIndexed, 0, 1, 0, kInterpolationNames});
    add("Input Mode", {nullptr, kIndexed, 0, 2, 0, kInputModeNames});
    add("Smoothing", {nullptr, kMilliseconds, -500, 500, 0, {}, ValueTextRule::kOffWithinHalfMs});
    add("Swing", {nullptr, kPercent, 0, 100, 50});
    add("Swing Type", {nullptr, kIndexed, 0, 1, 0, kSwingTypeNames});
  }
  for (const char* side : kSideSuffix) {
    // 96 steps per side starting at 43: left fills 43 to 138 and right 139 to 234.
    for (int step = 1; step <= kStepLfoStepCount; ++step) {
      t.Add("Step " + std::to_string(step) + side, {nullptr, kGeneric, -1, 1, 0});
    }
  }
  for (const char* side : kSideSuffix) {
    const auto add = [&](const char* name, ParameterDescription row) {
      t.Add(std::string(name) + side, row);
    };
    // Five note rows per side, left at 235 to 239 and right at 240 to 244, which the reader takes
    // in this order as note[0] to note[4].
    add("Reset By Note", {nullptr, kIndexed, 0, 4, 0, kResetByNoteNames});
    add("Reset Note Min", {nullptr, kNote, 0, 127, 0});
    add("Reset Note Max", {nullptr, kNote, 0, 127, 127});
    add("Trigger Note Min", {nullptr, kNote, 0, 127, 0});
    add("Trigger Note Max", {nullptr, kNote, 0, 127, 127});
  }
  // An index loop rather than a range loop, because the Signal Input default depends on the side.
  for (int side = 0; side < kStepLfoSideCount; ++side) {
    const std::string suffix = kSideSuffix[side];
    // Value 0 is "Off", so by default left listens to input 1 and right to input 2; a side's three
    // selectors sit at 245 to 247 (left) and 248 to 250 (right).
    t.Add("Signal Input" + suffix, {nullptr, kIndexed, 0, 6, side == 0 ? 1.0f : 2.0f, kInputNames});
    t.Add("Trigger Input" + suffix, {nullptr, kIndexed, 0, 6, 0, kInputNames});
    t.Add("Reset Input" + suffix, {nullptr, kIndexed, 0, 6, 0, kInputNames});
  }
  for (const char* side : kSideSuffix) {
    t.Add(std::string("Gate Length") + side, {nullptr, kPercent, 0, 100, 100});
  }
  for (const char* side : kSideSuffix) {
    const auto add = [&](const char* name, ParameterDescription row) {
      t.Add(std::string(name) + side, row);
    };
    // These are offsets 0 to 5 of a random block (left starts at 253, right at 259); the reader,
    // RegisterLengthParameter and DacBitsParameter all rely on this order.
    add("Random Enable", {nullptr, kBoolean, 0, 1, 0});
    add("Random Mode", {nullptr, kIndexed, 0, 1, 0, kRandomModeNames});
    add("Random Set Next", {nullptr, kBoolean, 0, 1, 0});
    add("Register Length", {nullptr, kIndexed, 1, 48, 8});
    add("DAC Bits", {nullptr, kIndexed, 1, 24, 8});
    add("Randomness", {nullptr, kGeneric, -1, 1, 0});
  }
  for (const char* side : kSideSuffix) {
    // 24 weights per side starting at 265, so "DAC Bit 1 R" is 289 and the weights end at 312.
    for (int bit = 1; bit <= kStepLfoDacBitCount; ++bit) {
      t.Add("DAC Bit " + std::to_string(bit) + side, {nullptr, kGeneric, -1, 1, 0});
    }
  }
  for (const char* side : kSideSuffix) {
    const auto add = [&](const char* name, ParameterDescription row) {
      t.Add(std::string(name) + side, row);
    };
    // This is the last block: left at 313 to 316 and right at 317 to 320, bringing the total to
    // 321; DAC Range Mode is offset 3, as DacRangeModeParameter expects.
    add("DAC Enable", {nullptr, kBoolean, 0, 1, 0});
    add("DAC Scale Mode", {nullptr, kIndexed, 0, 2, 0, kDacScaleModeNames});
    add("DAC Scale", {nullptr, kGeneric, 1, 24, 8});
    add("DAC Range Mode", {nullptr, kIndexed, 0, 1, 1, kRangeModeNames});
  }
  return t;
}

}  // namespace

const ParameterTableBuilder& StepLfoTable() {
  // A function-local static is built on the first call, its initialization is guarded by the
  // language against concurrent first calls, and every later call shares it.
  static const ParameterTableBuilder table = BuildTable();
  return table;
}

StepLfoParameters StepLfoParametersFromValues(
    std::span<const float, kStepLfoParameterCount> values) {
  using modules::IsOn;
  StepLfoParameters parameters;
  for (int side = 0; side < kStepLfoSideCount; ++side) {
    StepLfoSideParameters& p = parameters.side[side];
    // Main-block values are read by row enum from the side's first index; for example, right Swing
    // is 22 + 19 = 41.
    const float* row = values.data() + kFirstSideParameter[side];
    p.speedMode = row[kRowSpeedMode];
    p.speed = row[kRowSpeed];
    p.speedMultiplier = row[kRowSpeedMultiplier];
    p.sync = row[kRowSync];
    p.beatDivisor = row[kRowBeatDivisor];
    p.beats = row[kRowBeats];
    // Boolean rows pass through IsOn, while the other fields take the stored float as it is.
    p.triplet = IsOn(row[kRowTriplet]);
    p.phase = row[kRowPhase];
    p.offset = row[kRowOffset];
    p.multiplier = row[kRowMultiplier];
    p.asymmetry = row[kRowAsymmetry];
    p.rangeMode = row[kRowRangeMode];
    p.lengthMode = row[kRowLengthMode];
    p.startStep = row[kRowStartStep];
    p.lengthInSteps = row[kRowLengthInSteps];
    p.endStep = row[kRowEndStep];
    p.interpolation = row[kRowInterpolation];
    p.inputMode = row[kRowInputMode];
    p.smoothing = row[kRowSmoothing];
    p.swing = row[kRowSwing];
    p.swingType = row[kRowSwingType];

    // The note, input, random and DAC blocks are read by fixed offsets that match the Add order in
    // BuildTable.
    const float* note = values.data() + kFirstNoteParameter[side];
    p.resetByNote = note[0];
    p.resetNoteMin = note[1];
    p.resetNoteMax = note[2];
    p.triggerNoteMin = note[3];
    p.triggerNoteMax = note[4];

    const float* input = values.data() + kFirstInputParameter[side];
    p.signalInput = input[0];
    p.triggerInput = input[1];
    p.resetInput = input[2];
    // Gate Length has a single index per side rather than a block.
    p.gateLength = values[kGateLengthParameter[side]];

    const float* random = values.data() + kFirstRandomParameter[side];
    p.randomEnable = IsOn(random[0]);
    p.randomMode = random[1];
    p.randomSetNext = IsOn(random[2]);
    p.registerLength = random[3];
    p.dacBits = random[4];
    p.randomness = random[5];

    const float* dac = values.data() + kFirstDacParameter[side];
    p.dacEnable = IsOn(dac[0]);
    p.dacScaleMode = dac[1];
    p.dacScale = dac[2];
    p.dacRangeMode = dac[3];
  }
  return parameters;
}

}  // namespace QvrlMirelockStepLFO
