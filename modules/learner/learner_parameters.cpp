/*
 * The Learner's two parameter descriptions: an OSC port offset from 0 to 100, shown as off at
 * zero, and the address style.
 */
#include "modules/learner/learner_parameters.h"

namespace QvrlMirelockLearner {
namespace {

// Indexed by AddressStyle's values 0 to 3, so the order must match that enum.
constexpr const char* kStyleNames[] = {"Off", "Long", "Compact", "Short"};

}  // namespace

const ParameterDescription kLearnerParameterTable[kLearnerParameterCount] = {
    {"OSC Port Offset", kParameterUnitIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Send OSC", kParameterUnitIndexed, 0.0f, 3.0f, 0.0f, kStyleNames},
};

}  // namespace QvrlMirelockLearner
