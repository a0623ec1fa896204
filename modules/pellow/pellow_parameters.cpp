#include "modules/pellow/pellow_parameters.h"

#include "modules/expander/combiner_parameters.h"

namespace QvrlMirelockPellowCombiner {
namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;

constexpr expander::CombinerRows kRows{kParamTargetHardware,   kParamTargetChannel, kParamOffset1,
                                       kParamOSCPortOffset,    kParamTestSignal,    kParamInputThru,
                                       kParamInput1,           kParamFilter1,       kParamSMUXProof,
                                       kParamInterfaceCategory};

struct InputLists {
  modules::OptionNameList<4> inputThru{{"Off", "1/2", "3/4", "5/6"}};
  modules::OptionNameList<7> input{{"Off", "1", "2", "3", "4", "5", "6"}};
};

const expander::CombinerInputNames& InputNames() {
  static const InputLists lists;
  static const expander::CombinerInputNames names{lists.inputThru.Names(), lists.input.Names()};
  return names;
}

}  // namespace

const ParameterDescription kPellowParameterTable[kPellowParameterCount] = {
    {"Target Hardware", kIndexed, 0.0f, 1.0f, 0.0f},
    {"Target Channel", kIndexed, 0.0f, 5.0f, 0.0f},
    {"Offset 1", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 2", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 3", kGeneric, -5.34f, 5.34f, 0.0f},
    {"Offset 4", kGeneric, -5.34f, 5.34f, 0.0f},
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f},
    {"Test Signal", kIndexed, 0.0f, 3.0f, 0.0f},
    {"Input Thru", kIndexed, 0.0f, 3.0f, 1.0f},
    {"Input 1", kIndexed, 0.0f, 6.0f, 3.0f},
    {"Input 2", kIndexed, 0.0f, 6.0f, 4.0f},
    {"Input 3", kIndexed, 0.0f, 6.0f, 5.0f},
    {"Input 4", kIndexed, 0.0f, 6.0f, 6.0f},
    {"Filter 1", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 2", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 3", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Filter 4", kBoolean, 0.0f, 1.0f, 0.0f},
    {"SMUX Proof", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Interface Category", kIndexed, 0.0f, 1.0f, 0.0f},
};

std::span<CFString* const> PellowOptionNames(uint32_t parameter) {
  return expander::CombinerOptionNames(parameter, kRows, kPellowChannelCount, InputNames());
}

int32_t PellowGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out) {
  return modules::CopyOptionNames(scope, parameter, PellowOptionNames, out);
}

modules::OffTextRule PellowValueTextRule(uint32_t parameter) {
  return expander::CombinerValueTextRule(parameter, kRows);
}

uint32_t PellowParameterFlags(uint32_t parameter) {
  return modules::ParameterFlagsFor(PellowValueTextRule(parameter));
}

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
