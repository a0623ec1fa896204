/*
 * Defines the nine-row parameter table and turns an array of current values into per-channel
 * ACEncoderParameters for the core.
 */
#include "modules/acencoder/acencoder_parameters.h"

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockACEncoder {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;

constexpr const char* kPolarityNames[] = {"Bipolar", "Unipolar"};

}  // namespace

// Row order must match kFirstChannelParameter and ACEncoderChannelRow: OSC Port Offset, then
// Enable, Input Polarity, Min and Max Output Level for L, and the same four for R.
const ParameterDescription kACEncoderParameterTable[kACEncoderParameterCount] = {
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Enable L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Input Polarity L", kIndexed, 0.0f, 1.0f, 0.0f, kPolarityNames},
    {"Min Output Level L", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Max Output Level L", kGeneric, 0.0f, 1.0f, 1.0f},
    {"Enable R", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Input Polarity R", kIndexed, 0.0f, 1.0f, 0.0f, kPolarityNames},
    {"Min Output Level R", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Max Output Level R", kGeneric, 0.0f, 1.0f, 1.0f},
};

ACEncoderParameters ACEncoderParametersFromValues(
    std::span<const float, kACEncoderParameterCount> values) {
  ACEncoderParameters parameters;
  for (int c = 0; c < kACEncoderChannelCount; ++c) {
    // Each channel reads its block of four rows from its first index; Min Output Level R is
    // values[5 + 2], that is values[7].
    const float* row = values.data() + kFirstChannelParameter[c];
    ACEncoderChannelParameters& p = parameters.channel[c];
    // Any nonzero enable value turns the channel on.
    p.enabled = row[kRowEnable] != 0.0f;
    p.polarity = modules::IndexOf(row[kRowInputPolarity], kPolarityUnipolar);
    // Min and max are copied without ordering them; when min exceeds max the core's clamp lets min
    // win.
    p.minLevel = row[kRowMinOutputLevel];
    p.maxLevel = row[kRowMaxOutputLevel];
  }
  return parameters;
}

}  // namespace QvrlMirelockACEncoder
