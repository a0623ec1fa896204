/*
 * Defines the DC module's thirteen parameter rows and regroups them per channel. The port offset
 * sits at 10 and the smoothing pair at 11 and 12, after both five-row channel blocks. The
 * conversion therefore reads smoothing by its own index, not from the channel block.
 */
#include "modules/dc/dc_parameters.h"

namespace QvrlMirelockDC {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kGeneric = kParameterUnitGeneric;
constexpr uint32_t kMilliseconds = kParameterUnitMilliseconds;

}  // namespace

// The order here must match kFirstChannelParameter, kParamOSCPortOffset and kParamSmoothing. The
// smoothing rows run from -500 to 500 ms and use the kOffWithinHalfMs text rule.
const ParameterDescription kDCParameterTable[kDCParameterCount] = {
    {"Output Positive L", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Output Symmetric L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Multiplier L", kGeneric, -2.0f, 2.0f, 1.0f},
    {"Input Add L", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Input Multiply L", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Output Positive R", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Output Symmetric R", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Multiplier R", kGeneric, -2.0f, 2.0f, 1.0f},
    {"Input Add R", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Input Multiply R", kGeneric, 0.0f, 1.0f, 0.0f},
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Smoothing L", kMilliseconds, -500.0f, 500.0f, 0.0f, {}, ValueTextRule::kOffWithinHalfMs},
    {"Smoothing R", kMilliseconds, -500.0f, 500.0f, 0.0f, {}, ValueTextRule::kOffWithinHalfMs},
};

DCParameters DCParametersFromValues(std::span<const float, kDCParameterCount> values) {
  DCParameters parameters;
  for (int c = 0; c < kDCChannelCount; ++c) {
    const float* row = values.data() + kFirstChannelParameter[c];
    DCChannelParameters& p = parameters.channel[c];
    p.outputPositive = row[kRowOutputPositive];
    p.outputSymmetric = row[kRowOutputSymmetric];
    p.multiplier = row[kRowMultiplier];
    p.inputAdd = row[kRowInputAdd];
    p.inputMultiply = row[kRowInputMultiply];
    // Smoothing is read from the full array, at index 11 for L and 12 for R.
    p.smoothing = values[kParamSmoothing[c]];
  }
  return parameters;
}

}  // namespace QvrlMirelockDC
