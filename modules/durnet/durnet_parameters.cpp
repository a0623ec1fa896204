#include "modules/durnet/durnet_parameters.h"

#include <algorithm>

namespace QvrlMirelockDurnetCombiner {
namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;

struct OptionLists {
  modules::OptionNameList<2> targetHardware{{"Kavlan", "Vintor"}};
  modules::OptionNameList<6> targetChannel{{"1", "2", "3", "4", "5", "6"}};
  modules::OptionNameList<6> inputThru{{"Off", "1/2", "3/4", "5/6", "7/8", "9/10"}};
  modules::OptionNameList<11> input{{"Off", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}};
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
  if (parameter >= kParamInput1 && parameter < kParamInput1 + kDurnetChannelCount) {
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

int32_t DurnetGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out) {
  if (out == nullptr) return 0;
  return modules::CopyOptionNames(scope, DurnetOptionNames(parameter), out);
}

modules::OffTextRule DurnetValueTextRule(uint32_t parameter) {
  return parameter == kParamOSCPortOffset || parameter == kParamTestSignal
             ? modules::OffTextRule::kExactZero
             : modules::OffTextRule::kNone;
}

uint32_t DurnetParameterFlags(uint32_t parameter) {
  return modules::ParameterFlagsFor(DurnetValueTextRule(parameter));
}

DurnetSettings DurnetSettingsFromValues(std::span<const float, kDurnetParameterCount> values) {
  DurnetSettings s;
  s.layout = expander::LayoutForTarget(Index(values[kParamTargetHardware], 0, 1));
  s.targetChannel = Index(values[kParamTargetChannel], 0, 5);
  s.thruPair = Index(values[kParamInputThru], 0, 5) - 1;
  for (uint32_t k = 0; k < kDurnetChannelCount; ++k) {
    s.input[k] = Index(values[kParamInput1 + k], 0, kDurnetInputCount) - 1;
    s.filter[k] = IsOn(values[kParamFilter1 + k]);
  }
  s.smuxProof = IsOn(values[kParamSMUXProof]);
  s.adaptive = IsOn(values[kParamAdaptiveMode]);
  s.interfaceCategory = Index(values[kParamInterfaceCategory], 0, 1);
  return s;
}

DurnetSliceValues DurnetSliceValuesFromValues(
    std::span<const float, kDurnetParameterCount> values) {
  DurnetSliceValues v;
  v.testSignal = Index(values[kParamTestSignal], 0, 3);
  for (uint32_t k = 0; k < kDurnetChannelCount; ++k) v.offset[k] = values[kParamOffset1 + k];
  return v;
}

}  // namespace QvrlMirelockDurnetCombiner
