// A module's answers about the texts of its values (GetParameterStringFromValue and
// GetParameterFlags), built on the rules of value_texts.h. The modules whose only named value is
// "OSC Port Offset" at 0, their parameter 0 (AC Encoder, CV To OSC, Function, Learner and
// Quantizer), share one body for both answers.
#pragma once

#include <cstdint>

#include "framework/au_base.h"
#include "modules/shared/value_texts.h"

namespace modules {

// Sets record->text under `rule` for the record's value, or for the parameter's current value
// when the record gives none, and answers true; false for kNone (text left unset).
bool AnswerValueText(const QvrlAuBase& module, OffTextRule rule, ParameterStringFromValue* record);

// The shared body: "Off" at exactly 0 for parameter 0, nothing for the others.
inline constexpr uint32_t kPortOffsetParameter = 0;
OffTextRule PortOffsetValueTextRule(uint32_t parameter);
uint32_t PortOffsetParameterFlags(uint32_t parameter);
bool PortOffsetStringFromValue(const QvrlAuBase& module, ParameterStringFromValue* record);

}  // namespace modules
