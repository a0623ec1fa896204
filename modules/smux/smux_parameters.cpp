/*
 * Defines the SMUX's three parameter rows and turns the current values into the core's two flip
 * flags.
 */
#include "modules/smux/smux_parameters.h"

namespace QvrlMirelockSMUX {

const ParameterDescription kSMUXParameterTable[kSMUXParameterCount] = {
    {"Flip L", kParameterUnitBoolean, 0.0f, 1.0f, 0.0f},
    {"Flip R", kParameterUnitBoolean, 0.0f, 1.0f, 0.0f},
    {"OSC Port Offset", kParameterUnitIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
};

SMUXParameters SMUXParametersFromValues(std::span<const float, kSMUXParameterCount> values) {
  // Any value other than 0, NaN included, counts as a flip.
  return {values[kParamFlipL] != 0.0f, values[kParamFlipR] != 0.0f};
}

}  // namespace QvrlMirelockSMUX
