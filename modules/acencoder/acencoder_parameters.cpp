#include "modules/acencoder/acencoder_parameters.h"

namespace QvrlMirelockACEncoder {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;

const modules::OptionNameList<2>& PolarityNames() {
  static const modules::OptionNameList<2> names{{"Bipolar", "Unipolar"}};
  return names;
}

// An indexed value as a whole number in 0..last, clamped while it is a float (NaN gives 0).
uint32_t IndexOf(float value, uint32_t last) {
  if (!(value > 0.0f)) return 0;
  if (value >= static_cast<float>(last)) return last;
  return static_cast<uint32_t>(value);
}

}  // namespace

const ParameterDescription kACEncoderParameterTable[kACEncoderParameterCount] = {
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f},
    {"Enable L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Input Polarity L", kIndexed, 0.0f, 1.0f, 0.0f},
    {"Min Output Level L", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Max Output Level L", kGeneric, 0.0f, 1.0f, 1.0f},
    {"Enable R", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Input Polarity R", kIndexed, 0.0f, 1.0f, 0.0f},
    {"Min Output Level R", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Max Output Level R", kGeneric, 0.0f, 1.0f, 1.0f},
};

std::span<CFString* const> ACEncoderOptionNames(uint32_t parameter) {
  for (uint32_t first : kFirstChannelParameter) {
    if (parameter == first + kRowInputPolarity) return PolarityNames().Names();
  }
  return {};
}

int32_t ACEncoderGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out) {
  // Only look the names up when there is a place for them.
  if (out == nullptr) return 0;
  return modules::CopyOptionNames(scope, ACEncoderOptionNames(parameter), out);
}

modules::OffTextRule ACEncoderValueTextRule(uint32_t parameter) {
  return parameter == kParamOSCPortOffset ? modules::OffTextRule::kExactZero
                                          : modules::OffTextRule::kNone;
}

uint32_t ACEncoderParameterFlags(uint32_t parameter) {
  return modules::ParameterFlagsFor(ACEncoderValueTextRule(parameter));
}

ACEncoderParameters ACEncoderParametersFromValues(
    std::span<const float, kACEncoderParameterCount> values) {
  ACEncoderParameters parameters;
  for (int c = 0; c < kACEncoderChannelCount; ++c) {
    const float* row = values.data() + kFirstChannelParameter[c];
    ACEncoderChannelParameters& p = parameters.channel[c];
    p.enabled = row[kRowEnable] != 0.0f;
    p.polarity = IndexOf(row[kRowInputPolarity], kPolarityUnipolar);
    p.minLevel = row[kRowMinOutputLevel];
    p.maxLevel = row[kRowMaxOutputLevel];
  }
  return parameters;
}

}  // namespace QvrlMirelockACEncoder
