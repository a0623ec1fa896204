/*
 * Answers a parameter's value text under an OffTextRule, and applies the rule that names only the
 * port-offset parameter's exact zero.
 */
#include "modules/shared/module_value_texts.h"

namespace modules {

bool AnswerValueText(const QvrlAuBase& module, OffTextRule rule, ParameterStringFromValue* record) {
  if (rule == OffTextRule::kNone) return false;
  const float value = record->value != nullptr
                          ? *record->value
                          : module.GetParameterValue(static_cast<int32_t>(record->parameter));
  // The cached text; the base adds the caller's reference.
  const CFRef<CFString> text = CFRef<CFString>::Adopt(OffText(rule, value));
  record->text = text.Get();
  return true;
}

OffTextRule PortOffsetValueTextRule(uint32_t parameter) {
  // Parameter 0 gets kExactZero; any other, say 3, gets kNone and so no text.
  return parameter == kPortOffsetParameter ? OffTextRule::kExactZero : OffTextRule::kNone;
}

uint32_t PortOffsetParameterFlags(uint32_t parameter) {
  // The flags come from the same rule as the text, so both answers change together.
  return ParameterFlagsFor(PortOffsetValueTextRule(parameter));
}

bool PortOffsetStringFromValue(const QvrlAuBase& module, ParameterStringFromValue* record) {
  return AnswerValueText(module, PortOffsetValueTextRule(record->parameter), record);
}

}  // namespace modules
