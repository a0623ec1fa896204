/*
 * Holds the Function module's 13 parameter rows and turns a full value span into per-channel
 * FunctionParameters. Each channel's six rows are found through kFirstChannelParameter plus the
 * FunctionChannelRow offsets, so the table order must follow that layout.
 */
#include "modules/function/function_parameters.h"

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockFunction {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;

constexpr const char* kCurveNames[] = {"Linear", "Logarithm", "Exponential", "Absolute"};

}  // namespace

// Row order has to match the header: the port offset at 0, then L at 1..6 and R at 7..12, each
// block in FunctionChannelRow order.
const ParameterDescription kFunctionParameterTable[kFunctionParameterCount] = {
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Enable L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Function L", kIndexed, 0.0f, 3.0f, 0.0f, kCurveNames},
    {"Input Scale L", kGeneric, -2.0f, 2.0f, 1.0f},
    {"Input Offset L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Output Scale L", kGeneric, -2.0f, 2.0f, 1.0f},
    {"Output Offset L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Enable R", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Function R", kIndexed, 0.0f, 3.0f, 0.0f, kCurveNames},
    {"Input Scale R", kGeneric, -2.0f, 2.0f, 1.0f},
    {"Input Offset R", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Output Scale R", kGeneric, -2.0f, 2.0f, 1.0f},
    {"Output Offset R", kGeneric, -1.0f, 1.0f, 0.0f},
};

FunctionParameters FunctionParametersFromValues(
    std::span<const float, kFunctionParameterCount> values) {
  FunctionParameters parameters;
  for (int c = 0; c < kFunctionChannelCount; ++c) {
    // Channel c's block starts at kFirstChannelParameter[c]. For example, R's "Function" value is
    // values[7 + 1] = values[8].
    const float* row = values.data() + kFirstChannelParameter[c];
    FunctionChannelParameters& p = parameters.channel[c];
    // Any nonzero value enables the channel, NaN included, since NaN != 0 is true.
    p.enabled = row[kRowEnable] != 0.0f;
    p.curve = modules::IndexOf(row[kRowFunction], kLastCurve);
    // Scales and offsets pass on unclamped; the core clamps only the results.
    p.inputScale = row[kRowInputScale];
    p.inputOffset = row[kRowInputOffset];
    p.outputScale = row[kRowOutputScale];
    p.outputOffset = row[kRowOutputOffset];
  }
  return parameters;
}

}  // namespace QvrlMirelockFunction
