/*
 * Builds the Durnet combiner's 32-row parameter table and turns a span of values in table order
 * into the core's block settings and slice values. The shared expander readers do the work, told
 * by kRows where each group of rows starts. The rows must stay in the order of the kParam indices
 * in the header, because kRows and the adaptive read both index the values by those constants.
 */
#include "modules/durnet/durnet_parameters.h"

#include "modules/expander/combiner_parameters.h"

namespace QvrlMirelockDurnetCombiner {
namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;

// These are the rows the shared readers start from. The offsets, inputs and filters are each named
// by their first row only, so each group's eight rows must sit next to each other in the table.
constexpr expander::CombinerRows kRows{
    kParamTargetHardware, kParamTargetChannel, kParamOffset1,
    kParamTestSignal,     kParamInputThru,     kParamInput1,
    kParamFilter1,        kParamSMUXProof,     kParamInterfaceCategory};

// "Off", then the pairs of host inputs; "Off", then the host inputs.
constexpr const char* kInputThruNames[] = {"Off", "1/2", "3/4", "5/6", "7/8", "9/10"};
constexpr const char* kInputNames[] = {"Off", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};

}  // namespace

// Each row gives a name, unit, minimum, maximum and default, plus option names and a value-text
// rule where needed. An indexed row's maximum is its last option: Input Thru runs 0..5 over its
// six names and defaults to 1, "1/2".
const ParameterDescription kDurnetParameterTable[kDurnetParameterCount] = {
    {"Target Hardware", kIndexed, 0.0f, 1.0f, 0.0f, expander::kTargetHardwareNames},
    {"Target Channel", kIndexed, 0.0f, 5.0f, 0.0f, expander::kTargetChannelNames},
    {"Offset 1", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 2", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 3", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 4", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 5", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 6", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 7", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 8", kGeneric, -5.34f, 5.34f, 0.0f},
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Test Signal", kIndexed, 0.0f, 3.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Input Thru", kIndexed, 0.0f, 5.0f, 1.0f, kInputThruNames},
    {"Input 1", kIndexed, 0.0f, 10.0f, 3.0f, kInputNames},
    {"Input 2", kIndexed, 0.0f, 10.0f, 4.0f, kInputNames},
    {"Input 3", kIndexed, 0.0f, 10.0f, 5.0f, kInputNames},
    {"Input 4", kIndexed, 0.0f, 10.0f, 6.0f, kInputNames},
    {"Input 5", kIndexed, 0.0f, 10.0f, 7.0f, kInputNames},
    {"Input 6", kIndexed, 0.0f, 10.0f, 8.0f, kInputNames},
    {"Input 7", kIndexed, 0.0f, 10.0f, 9.0f, kInputNames},
    {"Input 8", kIndexed, 0.0f, 10.0f, 10.0f, kInputNames},
    {"Filter 1", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 2", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 3", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 4", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 5", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 6", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 7", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 8", kBoolean, 0.0f, 1.0f, 0.0f},
    {"SMUX Proof", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Interface Category", kIndexed, 0.0f, 1.0f, 0.0f, expander::kInterfaceCategoryNames},
    {"Adaptive Mode", kBoolean, 0.0f, 1.0f, 1.0f},
};

DurnetSettings DurnetSettingsFromValues(std::span<const float, kDurnetParameterCount> values) {
  DurnetSettings s;
  expander::ReadCombinerSettings(values, kRows, kDurnetInputCount, s);
  // Adaptive Mode lies outside kRows, so it is read here. Its default of 1 leaves it on in a new
  // instance.
  s.adaptive = modules::IsOn(values[kParamAdaptiveMode]);
  return s;
}

DurnetSliceValues DurnetSliceValuesFromValues(
    std::span<const float, kDurnetParameterCount> values) {
  return expander::ReadCombinerSliceValues<kDurnetChannelCount>(values, kRows);
}

}  // namespace QvrlMirelockDurnetCombiner
