/*
 * Defines the CV Input's eighteen parameter rows and turns a full set of their values into the
 * core's settings. Each channel's five rows are found from that channel's block start, so one row
 * layout serves both L and R. The two Ordel offsets are per-channel rows outside those blocks, and
 * the remaining Ordel settings apply to both channels.
 */
#include "modules/cvinput/cvinput_parameters.h"

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockCVInput {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;
constexpr uint32_t kFader = kParameterUnitMixerFaderCurve;
constexpr uint32_t kHertz = kParameterUnitHertz;
constexpr uint32_t kMilliseconds = kParameterUnitMilliseconds;

constexpr const char* kModeNames[] = {"Decoder", "Generator", "Ordel Decoder"};
}  // namespace

// The rows are in module-index order: L's block at 1..5, R's at 6..10, and the Ordel offsets at 11
// and 12. The conversion below reads values by these indices, so the table order must agree with
// them.
const ParameterDescription kCVInputParameterTable[kCVInputParameterCount] = {
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Mode L", kIndexed, 0.0f, 2.0f, 0.0f, kModeNames},
    {"Level L", kFader, 0.0f, 1.0f, 0.0f},
    {"Bipolar L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Scale L", kGeneric, -4.0f, 4.0f, 1.0f},
    {"Smoothing L", kMilliseconds, -500.0f, 500.0f, 0.0f, {}, ValueTextRule::kOffWithinHalfMs},
    {"Mode R", kIndexed, 0.0f, 2.0f, 0.0f, kModeNames},
    {"Level R", kFader, 0.0f, 1.0f, 0.0f},
    {"Bipolar R", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Scale R", kGeneric, -4.0f, 4.0f, 1.0f},
    {"Smoothing R", kMilliseconds, -500.0f, 500.0f, 0.0f, {}, ValueTextRule::kOffWithinHalfMs},
    {"Ordel Offset L", kGeneric, 0.0f, 1.0f, 0.5f},
    {"Ordel Offset R", kGeneric, 0.0f, 1.0f, 0.5f},
    {"Ordel Filter Freq", kGeneric, 0.0f, 1.0f, 0.117f},
    {"Ordel Centre", kHertz, 16000.0f, 18000.0f, 17000.0f},
    {"Ordel Tau 1", kGeneric, 1.0f, 1000.0f, 100.0f},
    {"Ordel Tau 2", kGeneric, 1.0f, 1000.0f, 100.0f},
    {"Ordel Force Smooth", kGeneric, -1.0f, 0.0f, -0.5f},
};

CVInputParameters CVInputParametersFromValues(
    std::span<const float, kCVInputParameterCount> values) {
  CVInputParameters parameters;
  for (int c = 0; c < kCVInputChannelCount; ++c) {
    const float* row = values.data() + kFirstChannelParameter[c];
    CVInputChannelParameters& p = parameters.channel[c];
    // With kLastMode as the top index, a value past 2 still gives Ordel Decoder. By truncation,
    // 1.7 gives Generator.
    p.mode = modules::IndexOf(row[kRowMode], kLastMode);
    p.level = row[kRowLevel];
    // Any nonzero value counts as on, so 0.5 selects bipolar.
    p.bipolar = row[kRowBipolar] != 0.0f;
    p.scale = row[kRowScale];
    p.smoothing = row[kRowSmoothing];
    // The Ordel offset comes from its own index rather than from the channel's block.
    p.ordelOffset = values[kParamOrdelOffset[c]];
  }
  parameters.ordelFilterFreq = values[kParamOrdelFilterFreq];
  parameters.ordelCentre = values[kParamOrdelCentre];
  parameters.ordelTau1 = values[kParamOrdelTau1];
  parameters.ordelTau2 = values[kParamOrdelTau2];
  parameters.ordelForceSmooth = values[kParamOrdelForceSmooth];
  return parameters;
}

}  // namespace QvrlMirelockCVInput
