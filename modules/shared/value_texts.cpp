/*
 * Answers the value-text questions that modules share: whether a value reads "Off" under a rule,
 * which flag a ruled parameter carries, the "Off" text itself, and option-name arrays for indexed
 * parameters.
 */
#include "modules/shared/value_texts.h"

namespace modules {

bool ValueIsOff(OffTextRule rule, float value) {
  switch (rule) {
    case OffTextRule::kExactZero:
      return value == 0.0f;
    case OffTextRule::kSmoothing:
      // Both ends count as off. NaN fails both comparisons, so it never reads "Off".
      return value >= -0.5f && value <= 0.5f;
    case OffTextRule::kNone:
      break;
  }
  return false;
}

uint32_t ParameterFlagsFor(OffTextRule rule) {
  return rule == OffTextRule::kNone ? 0u : kParameterFlagValuesHaveStrings;
}

CFString* OffText(OffTextRule rule, float value) {
  if (!ValueIsOff(rule, value)) return nullptr;
  // One cached string for every module; the caller receives a reference of its own.
  return CFRetain(CFStringMakeConstantString("Off"));
}

int32_t CopyOptionNames(uint32_t scope, std::span<CFString* const> names, CFArray** out) {
  // A null out succeeds without doing anything, before scope and names are checked.
  if (out == nullptr) return 0;
  if (scope != 0 || names.empty()) return kErrorInvalidParameter;
  *out = CFArrayCreateWithStrings(names.data(), names.size());
  return 0;
}

int32_t CopyOptionNames(uint32_t scope, uint32_t parameter, OptionNamesLookup namesOf,
                        CFArray** out) {
  // A null out returns before namesOf runs, so the lookup is never called without a place for its
  // result.
  if (out == nullptr) return 0;
  return CopyOptionNames(scope, namesOf(parameter), out);
}

}  // namespace modules
