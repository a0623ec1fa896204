#include "modules/durnet/durnet_parameters.h"

#include "modules/expander/combiner_parameters.h"

namespace QvrlMirelockDurnetCombiner {
namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;

constexpr expander::CombinerRows kRows{kParamTargetHardware,   kParamTargetChannel, kParamOffset1,
                                       kParamOSCPortOffset,    kParamTestSignal,    kParamInputThru,
                                       kParamInput1,           kParamFilter1,       kParamSMUXProof,
                                       kParamInterfaceCategory};

struct InputLists {
  modules::OptionNameList<6> inputThru{{"Off", "1/2", "3/4", "5/6", "7/8", "9/10"}};
  modules::OptionNameList<11> input{{"Off", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}};
};

const expander::CombinerInputNames& InputNames() {
  static const InputLists lists;
  static const expander::CombinerInputNames names{lists.inputThru.Names(), lists.input.Names()};
  return names;
}

}  // namespace

const ParameterDescription kDurnetParameterTable[kDurnetParameterCount] = {
    {"Target Hardware", kIndexed, 0.0f, 1.0f, 0.0f},
    {"Target Channel", kIndexed, 0.0f, 5.0f, 0.0f},
    {"Offset 1", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 2", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 3", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 4", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 5", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 6", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 7", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 8", kGeneric, -5.34f, 5.34f, 0.0f},
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f},
    {"Test Signal", kIndexed, 0.0f, 3.0f, 0.0f},
    {"Input Thru", kIndexed, 0.0f, 5.0f, 1.0f},
    {"Input 1", kIndexed, 0.0f, 10.0f, 3.0f},
    {"Input 2", kIndexed, 0.0f, 10.0f, 4.0f},
    {"Input 3", kIndexed, 0.0f, 10.0f, 5.0f},
    {"Input 4", kIndexed, 0.0f, 10.0f, 6.0f},
    {"Input 5", kIndexed, 0.0f, 10.0f, 7.0f},
    {"Input 6", kIndexed, 0.0f, 10.0f, 8.0f},
    {"Input 7", kIndexed, 0.0f, 10.0f, 9.0f},
    {"Input 8", kIndexed, 0.0f, 10.0f, 10.0f},
    {"Filter 1", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 2", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 3", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 4", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 5", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 6", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 7", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 8", kBoolean, 0.0f, 1.0f, 0.0f},
    {"SMUX Proof", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Interface Category", kIndexed, 0.0f, 1.0f, 0.0f},
    {"Adaptive Mode", kBoolean, 0.0f, 1.0f, 1.0f},
};

std::span<CFString* const> DurnetOptionNames(uint32_t parameter) {
  return expander::CombinerOptionNames(parameter, kRows, kDurnetChannelCount, InputNames());
}

int32_t DurnetGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out) {
  return modules::CopyOptionNames(scope, parameter, DurnetOptionNames, out);
}

modules::OffTextRule DurnetValueTextRule(uint32_t parameter) {
  return expander::CombinerValueTextRule(parameter, kRows);
}

uint32_t DurnetParameterFlags(uint32_t parameter) {
  return modules::ParameterFlagsFor(DurnetValueTextRule(parameter));
}

DurnetSettings DurnetSettingsFromValues(std::span<const float, kDurnetParameterCount> values) {
  DurnetSettings s;
  expander::ReadCombinerSettings(values, kRows, kDurnetInputCount, s);
  s.adaptive = modules::IsOn(values[kParamAdaptiveMode]);
  return s;
}

DurnetSliceValues DurnetSliceValuesFromValues(
    std::span<const float, kDurnetParameterCount> values) {
  return expander::ReadCombinerSliceValues<kDurnetChannelCount>(values, kRows);
}

}  // namespace QvrlMirelockDurnetCombiner
