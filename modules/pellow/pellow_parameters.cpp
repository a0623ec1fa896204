#include "modules/pellow/pellow_parameters.h"

#include <algorithm>

namespace QvrlMirelockPellowCombiner {
namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;

struct OptionLists {
  modules::OptionNameList<2> targetHardware{{"Kavlan", "Vintor"}};
  modules::OptionNameList<6> targetChannel{{"1", "2", "3", "4", "5", "6"}};
  modules::OptionNameList<4> inputThru{{"Off", "1/2", "3/4", "5/6"}};
  modules::OptionNameList<7> input{{"Off", "1", "2", "3", "4", "5", "6"}};
  modules::OptionNameList<2> interfaceCategory{{"Cat A", "Cat B"}};
};

const OptionLists& Lists() {
  static const OptionLists lists;
  return lists;
}

// An indexed value as a whole number in lo..hi (values arrive whole and in range; NaN as lo).
int32_t Index(float value, int32_t lo, int32_t hi) {
  if (!(value == value)) return lo;
  return std::clamp(static_cast<int32_t>(std::clamp(value, -1e6f, 1e6f)), lo, hi);
}

bool IsOn(float value) {
  return value != 0.0f && value == value;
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
  if (parameter >= kParamInput1 && parameter < kParamInput1 + kPellowChannelCount) {
    return Lists().input.Names();
  }
  switch (parameter) {
    case kParamTargetHardware:
      return Lists().targetHardware.Names();
    case kParamTargetChannel:
      return Lists().targetChannel.Names();
    case kParamInputThru:
      return Lists().inputThru.Names();
    case kParamInterfaceCategory:
      return Lists().interfaceCategory.Names();
    default:
      return {};
  }
}

int32_t PellowGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out) {
  if (out == nullptr) return 0;
  return modules::CopyOptionNames(scope, PellowOptionNames(parameter), out);
}

modules::OffTextRule PellowValueTextRule(uint32_t parameter) {
  return parameter == kParamOSCPortOffset || parameter == kParamTestSignal
             ? modules::OffTextRule::kExactZero
             : modules::OffTextRule::kNone;
}

uint32_t PellowParameterFlags(uint32_t parameter) {
  return modules::ParameterFlagsFor(PellowValueTextRule(parameter));
}

PellowSettings PellowSettingsFromValues(std::span<const float, kPellowParameterCount> values) {
  PellowSettings s;
  s.layout = expander::LayoutForTarget(Index(values[kParamTargetHardware], 0, 1));
  s.targetChannel = Index(values[kParamTargetChannel], 0, 5);
  s.thruPair = Index(values[kParamInputThru], 0, 3) - 1;
  for (uint32_t k = 0; k < kPellowChannelCount; ++k) {
    s.input[k] = Index(values[kParamInput1 + k], 0, kPellowInputCount) - 1;
    s.filter[k] = IsOn(values[kParamFilter1 + k]);
  }
  s.smuxProof = IsOn(values[kParamSMUXProof]);
  s.interfaceCategory = Index(values[kParamInterfaceCategory], 0, 1);
  return s;
}

PellowSliceValues PellowSliceValuesFromValues(
    std::span<const float, kPellowParameterCount> values) {
  PellowSliceValues v;
  v.testSignal = Index(values[kParamTestSignal], 0, 3);
  for (uint32_t k = 0; k < kPellowChannelCount; ++k) v.offset[k] = values[kParamOffset1 + k];
  return v;
}

}  // namespace QvrlMirelockPellowCombiner
