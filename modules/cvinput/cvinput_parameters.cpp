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

const modules::OptionNameList<3>& ModeNames() {
  static const modules::OptionNameList<3> names{{"Decoder", "Generator", "Ordel Decoder"}};
  return names;
}

}  // namespace

const ParameterDescription kCVInputParameterTable[kCVInputParameterCount] = {
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f},
    {"Mode L", kIndexed, 0.0f, 2.0f, 0.0f},
    {"Level L", kFader, 0.0f, 1.0f, 0.0f},
    {"Bipolar L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Scale L", kGeneric, -4.0f, 4.0f, 1.0f},
    {"Smoothing L", kMilliseconds, -500.0f, 500.0f, 0.0f},
    {"Mode R", kIndexed, 0.0f, 2.0f, 0.0f},
    {"Level R", kFader, 0.0f, 1.0f, 0.0f},
    {"Bipolar R", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Scale R", kGeneric, -4.0f, 4.0f, 1.0f},
    {"Smoothing R", kMilliseconds, -500.0f, 500.0f, 0.0f},
    {"Ordel Offset L", kGeneric, 0.0f, 1.0f, 0.5f},
    {"Ordel Offset R", kGeneric, 0.0f, 1.0f, 0.5f},
    {"Ordel Filter Freq", kGeneric, 0.0f, 1.0f, 0.117f},
    {"Ordel Centre", kHertz, 16000.0f, 18000.0f, 17000.0f},
    {"Ordel Tau 1", kGeneric, 1.0f, 1000.0f, 100.0f},
    {"Ordel Tau 2", kGeneric, 1.0f, 1000.0f, 100.0f},
    {"Ordel Force Smooth", kGeneric, -1.0f, 0.0f, -0.5f},
};

std::span<CFString* const> CVInputOptionNames(uint32_t parameter) {
  for (uint32_t first : kFirstChannelParameter) {
    if (parameter == first + kRowMode) return ModeNames().Names();
  }
  return {};
}

int32_t CVInputGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out) {
  return modules::CopyOptionNames(scope, parameter, CVInputOptionNames, out);
}

modules::OffTextRule CVInputValueTextRule(uint32_t parameter) {
  if (parameter == kParamOSCPortOffset) return modules::OffTextRule::kExactZero;
  for (uint32_t first : kFirstChannelParameter) {
    if (parameter == first + kRowSmoothing) return modules::OffTextRule::kSmoothing;
  }
  return modules::OffTextRule::kNone;
}

uint32_t CVInputParameterFlags(uint32_t parameter) {
  return modules::ParameterFlagsFor(CVInputValueTextRule(parameter));
}

CVInputParameters CVInputParametersFromValues(
    std::span<const float, kCVInputParameterCount> values) {
  CVInputParameters parameters;
  for (int c = 0; c < kCVInputChannelCount; ++c) {
    const float* row = values.data() + kFirstChannelParameter[c];
    CVInputChannelParameters& p = parameters.channel[c];
    p.mode = modules::IndexOf(row[kRowMode], kLastMode);
    p.level = row[kRowLevel];
    p.bipolar = row[kRowBipolar] != 0.0f;
    p.scale = row[kRowScale];
    p.smoothing = row[kRowSmoothing];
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
