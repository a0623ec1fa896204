#include "modules/function/function_parameters.h"

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockFunction {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;

const modules::OptionNameList<4>& CurveNames() {
  static const modules::OptionNameList<4> names{{"Linear", "Logarithm", "Exponential", "Absolute"}};
  return names;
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
  return modules::CopyOptionNames(scope, parameter, FunctionOptionNames, out);
}

FunctionParameters FunctionParametersFromValues(
    std::span<const float, kFunctionParameterCount> values) {
  FunctionParameters parameters;
  for (int c = 0; c < kFunctionChannelCount; ++c) {
    const float* row = values.data() + kFirstChannelParameter[c];
    FunctionChannelParameters& p = parameters.channel[c];
    p.enabled = row[kRowEnable] != 0.0f;
    p.curve = modules::IndexOf(row[kRowFunction], kLastCurve);
    p.inputScale = row[kRowInputScale];
    p.inputOffset = row[kRowInputOffset];
    p.outputScale = row[kRowOutputScale];
    p.outputOffset = row[kRowOutputOffset];
  }
  return parameters;
}

}  // namespace QvrlMirelockFunction
