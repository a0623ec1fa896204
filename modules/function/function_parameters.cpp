#include "modules/function/function_parameters.h"

namespace QvrlMirelockFunction {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;

const modules::OptionNameList<4>& CurveNames() {
  static const modules::OptionNameList<4> names{{"Linear", "Logarithm", "Exponential", "Absolute"}};
  return names;
}

// An indexed value as a whole number in 0..last, clamped while it is a float (NaN gives 0).
uint32_t IndexOf(float value, uint32_t last) {
  if (!(value > 0.0f)) return 0;
  if (value >= static_cast<float>(last)) return last;
  return static_cast<uint32_t>(value);
}

}  // namespace

const ParameterDescription kFunctionParameterTable[kFunctionParameterCount] = {
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f},
    {"Enable L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Function L", kIndexed, 0.0f, 3.0f, 0.0f},
    {"Input Scale L", kGeneric, -2.0f, 2.0f, 1.0f},
    {"Input Offset L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Output Scale L", kGeneric, -2.0f, 2.0f, 1.0f},
    {"Output Offset L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Enable R", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Function R", kIndexed, 0.0f, 3.0f, 0.0f},
    {"Input Scale R", kGeneric, -2.0f, 2.0f, 1.0f},
    {"Input Offset R", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Output Scale R", kGeneric, -2.0f, 2.0f, 1.0f},
    {"Output Offset R", kGeneric, -1.0f, 1.0f, 0.0f},
};

std::span<CFString* const> FunctionOptionNames(uint32_t parameter) {
  for (uint32_t first : kFirstChannelParameter) {
    if (parameter == first + kRowFunction) return CurveNames().Names();
  }
  return {};
}

int32_t FunctionGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out) {
  // Only look the names up when there is a place for them.
  if (out == nullptr) return 0;
  return modules::CopyOptionNames(scope, FunctionOptionNames(parameter), out);
}

modules::OffTextRule FunctionValueTextRule(uint32_t parameter) {
  return parameter == kParamOSCPortOffset ? modules::OffTextRule::kExactZero
                                          : modules::OffTextRule::kNone;
}

uint32_t FunctionParameterFlags(uint32_t parameter) {
  return modules::ParameterFlagsFor(FunctionValueTextRule(parameter));
}

FunctionParameters FunctionParametersFromValues(
    std::span<const float, kFunctionParameterCount> values) {
  FunctionParameters parameters;
  for (int c = 0; c < kFunctionChannelCount; ++c) {
    const float* row = values.data() + kFirstChannelParameter[c];
    FunctionChannelParameters& p = parameters.channel[c];
    p.enabled = row[kRowEnable] != 0.0f;
    p.curve = IndexOf(row[kRowFunction], kLastCurve);
    p.inputScale = row[kRowInputScale];
    p.inputOffset = row[kRowInputOffset];
    p.outputScale = row[kRowOutputScale];
    p.outputOffset = row[kRowOutputOffset];
  }
  return parameters;
}

}  // namespace QvrlMirelockFunction
