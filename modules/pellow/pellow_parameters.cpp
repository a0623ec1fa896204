/*
 * Defines the Pellow combiner's 19-row parameter table and turns value arrays into the shared
 * combiner types. kRows gives the shared expander readers each group's index, so
 * PellowSettingsFromValues and PellowSliceValuesFromValues defer to ReadCombinerSettings and
 * ReadCombinerSliceValues.
 */
#include "modules/pellow/pellow_parameters.h"

#include "modules/expander/combiner_parameters.h"

namespace QvrlMirelockPellowCombiner {
namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;

// Field order must follow CombinerRows. Offsets, inputs and filters are given by their first
// index, so each group of four must stay contiguous in the table.
constexpr expander::CombinerRows kRows{
    kParamTargetHardware, kParamTargetChannel, kParamOffset1,
    kParamTestSignal,     kParamInputThru,     kParamInput1,
    kParamFilter1,        kParamSMUXProof,     kParamInterfaceCategory};

// "Off", then the pairs of host inputs; "Off", then the host inputs.
constexpr const char* kInputThruNames[] = {"Off", "1/2", "3/4", "5/6"};
// Option index n selects the host input named "n", with Off at 0. The defaults 3 to 6 pick the
// four inputs after the main pair, which the Input Thru default "1/2" forwards.
constexpr const char* kInputNames[] = {"Off", "1", "2", "3", "4", "5", "6"};

}  // namespace

// Row i is parameter i, so the order must match the kParam constants. A nonzero Test Signal sends
// the core's ProcessSlice down its test-pattern path.
const ParameterDescription kPellowParameterTable[kPellowParameterCount] = {
    {"Target Hardware", kIndexed, 0.0f, 1.0f, 0.0f, expander::kTargetHardwareNames},
    {"Target Channel", kIndexed, 0.0f, 5.0f, 0.0f, expander::kTargetChannelNames},
    {"Offset 1", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 2", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 3", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 4", kGeneric, -5.34f, 5.34f, 0.0f},
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Test Signal", kIndexed, 0.0f, 3.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Input Thru", kIndexed, 0.0f, 3.0f, 1.0f, kInputThruNames},
    {"Input 1", kIndexed, 0.0f, 6.0f, 3.0f, kInputNames},
    {"Input 2", kIndexed, 0.0f, 6.0f, 4.0f, kInputNames},
    {"Input 3", kIndexed, 0.0f, 6.0f, 5.0f, kInputNames},
    {"Input 4", kIndexed, 0.0f, 6.0f, 6.0f, kInputNames},
    {"Filter 1", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 2", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 3", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 4", kBoolean, 0.0f, 1.0f, 0.0f},
    {"SMUX Proof", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Interface Category", kIndexed, 0.0f, 1.0f, 0.0f, expander::kInterfaceCategoryNames},
};

PellowSettings PellowSettingsFromValues(std::span<const float, kPellowParameterCount> values) {
  PellowSettings s;
  expander::ReadCombinerSettings(values, kRows, kPellowInputCount, s);
  return s;
}

PellowSliceValues PellowSliceValuesFromValues(
    std::span<const float, kPellowParameterCount> values) {
  return expander::ReadCombinerSliceValues<kPellowChannelCount>(values, kRows);
}

}  // namespace QvrlMirelockPellowCombiner
