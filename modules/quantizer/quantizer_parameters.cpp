/*
 * Describes the 23 host parameters in the order the index constants in the header expect, and
 * turns a block's flat array of their values into one QuantizerSideParameters per side for the
 * core.
 */
#include "modules/quantizer/quantizer_parameters.h"

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockQuantizer {

namespace {

// Short names for the framework's unit codes, so each table row fits on one line.
constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;
constexpr uint32_t kPercent = kParameterUnitPercent;
constexpr uint32_t kNote = kParameterUnitMIDINoteNumber;
constexpr uint32_t kMilliseconds = kParameterUnitMilliseconds;

constexpr const char* kModeNames[] = {"Manual", "Calibrated"};
constexpr const char* kKeyNames[] = {"C",     "C#/Db", "D",     "D#/Eb", "E",     "F",
                                     "F#/Gb", "G",     "G#/Ab", "A",     "A#/Bb", "B"};

}  // namespace

// Row order is the index order. Row 0 is the port offset, rows 1 to 7 and 8 to 14 are the left and
// right side rows, and rows 15 to 18 and 19 to 22 are the scale rows, matching
// kFirstSideParameter, kFirstScaleParameter and kParamScale. Each Scale row starts with maximum 0
// and the single name "(none)" until FixScales widens it.
const ParameterDescription kQuantizerParameterTable[kQuantizerParameterCount] = {
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Enable L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Mode L", kIndexed, 0.0f, 1.0f, 0.0f, kModeNames},
    {"Steps L", kGeneric, 1.0f, 400.0f, 96.0f},
    {"Steps Fine L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Offset L", kPercent, 0.0f, 100.0f, 0.0f},
    {"Transpose L", kNote, -36.0f, 36.0f, 0.0f},
    {"Smoothing L", kMilliseconds, -500.0f, 500.0f, 0.0f},
    {"Enable R", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Mode R", kIndexed, 0.0f, 1.0f, 0.0f, kModeNames},
    {"Steps R", kGeneric, 1.0f, 400.0f, 96.0f},
    {"Steps Fine R", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Offset R", kPercent, 0.0f, 100.0f, 0.0f},
    {"Transpose R", kNote, -36.0f, 36.0f, 0.0f},
    {"Smoothing R", kMilliseconds, -500.0f, 500.0f, 0.0f},
    {"Enable Scale L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Key L", kIndexed, 0.0f, 11.0f, 0.0f, kKeyNames},
    {"Key Offset L", kNote, -36.0f, 36.0f, 0.0f},
    {"Scale L", kIndexed, 0.0f, 0.0f, 0.0f, kNoScaleNames},
    {"Enable Scale R", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Key R", kIndexed, 0.0f, 11.0f, 0.0f, kKeyNames},
    {"Key Offset R", kNote, -36.0f, 36.0f, 0.0f},
    {"Scale R", kIndexed, 0.0f, 0.0f, 0.0f, kNoScaleNames},
};

std::array<QuantizerSideParameters, kQuantizerSides> QuantizerParametersFromValues(
    std::span<const float, kQuantizerParameterCount> values) {
  std::array<QuantizerSideParameters, kQuantizerSides> sides;
  for (int s = 0; s < kQuantizerSides; ++s) {
    // Both pointers index the same flat array. For that side, row[0..6] and scale[0..3] follow the
    // table's order.
    const float* row = values.data() + kFirstSideParameter[s];
    const float* scale = values.data() + kFirstScaleParameter[s];
    QuantizerSideParameters& p = sides[s];
    // Only the two switches are converted here. Mode, key, scale index and the other values reach
    // the core as raw floats.
    p.enabled = modules::IsOn(row[0]);
    p.mode = row[1];
    p.steps = row[2];
    p.stepsFine = row[3];
    p.offsetPercent = row[4];
    p.transpose = row[5];
    p.smoothingMs = row[6];
    p.scaleEnabled = modules::IsOn(scale[0]);
    p.key = scale[1];
    p.keyOffset = scale[2];
    p.scale = scale[3];
  }
  return sides;
}

}  // namespace QvrlMirelockQuantizer
