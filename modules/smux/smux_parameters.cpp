#include "modules/smux/smux_parameters.h"

namespace QvrlMirelockSMUX {

const ParameterDescription kSMUXParameterTable[kSMUXParameterCount] = {
    {"Flip L", kParameterUnitBoolean, 0.0f, 1.0f, 0.0f},
    {"Flip R", kParameterUnitBoolean, 0.0f, 1.0f, 0.0f},
    {"OSC Port Offset", kParameterUnitIndexed, 0.0f, 100.0f, 0.0f},
};

int32_t SMUXGetParameterValueStrings(uint32_t scope, uint32_t, CFArray** out) {
  return modules::CopyOptionNames(scope, {}, out);
}

modules::OffTextRule SMUXValueTextRule(uint32_t parameter) {
  return parameter == kParamOSCPortOffset ? modules::OffTextRule::kExactZero
                                          : modules::OffTextRule::kNone;
}

uint32_t SMUXParameterFlags(uint32_t parameter) {
  return modules::ParameterFlagsFor(SMUXValueTextRule(parameter));
}

SMUXParameters SMUXParametersFromValues(std::span<const float, kSMUXParameterCount> values) {
  return {values[kParamFlipL] != 0.0f, values[kParamFlipR] != 0.0f};
}

}  // namespace QvrlMirelockSMUX
