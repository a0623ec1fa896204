// The LFO's parameter table and the answers that depend on it alone: option names, value texts,
// flags, and turning the table's values into the settings structs of the DSP core.
#pragma once

#include <cstdint>
#include <span>

#include "framework/cf_types.h"
#include "framework/parameters.h"
#include "modules/lfo/lfo_core.h"
#include "modules/shared/value_texts.h"

namespace QvrlMirelockLFO {

inline constexpr uint32_t kLfoParameterCount = 43;

// Module indices. Each side has a block of 17 rows: L at 1..17, R at 18..34.
inline constexpr uint32_t kParamOSCPortOffset = 0;
inline constexpr uint32_t kSideBlockSize = 17;
inline constexpr uint32_t kFirstSideParameter[kLfoSideCount] = {1, 18};
inline constexpr uint32_t kParamSmoothingL = 35;
inline constexpr uint32_t kParamSmoothingR = 36;
inline constexpr uint32_t kParamSwingL = 37;
inline constexpr uint32_t kParamSwingTypeL = 38;
inline constexpr uint32_t kParamSwingR = 39;
inline constexpr uint32_t kParamSwingTypeR = 40;
inline constexpr uint32_t kParamResetByNoteL = 41;
inline constexpr uint32_t kParamResetByNoteR = 42;

// Rows of a side's block; the module index is kFirstSideParameter[side] + row.
enum LfoSideRow : uint32_t {
  kRowSpeed = 0,
  kRowSpeedMultiplier,
  kRowSync,
  kRowBeatDivisor,
  kRowBeats,
  kRowTriplet,
  kRowPhase,
  kRowOffset,
  kRowSine,
  kRowTriangle,
  kRowSquare,
  kRowSaw,
  kRowRandom,
  kRowNoise,
  kRowPulseWidth,
  kRowAsymmetry,
  kRowInputMode,
};

extern const ParameterDescription kLfoParameterTable[kLfoParameterCount];

// The option names of an indexed parameter; empty for the others.
std::span<CFString* const> LfoOptionNames(uint32_t parameter);

// GetParameterValueStrings: see modules::CopyOptionNames.
int32_t LfoGetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out);

// "Off" at exactly 0 for "OSC Port Offset", at -0.5..0.5 for the smoothing times.
modules::OffTextRule LfoValueTextRule(uint32_t parameter);

// GetParameterFlags: kParameterFlagValuesHaveStrings for the parameters with a value-text rule.
uint32_t LfoParameterFlags(uint32_t parameter);

// The core's view of the current values, in table order.
LfoParameters LfoParametersFromValues(std::span<const float, kLfoParameterCount> values);

}  // namespace QvrlMirelockLFO
