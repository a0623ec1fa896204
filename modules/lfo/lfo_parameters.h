// The LFO's parameter table (option names and value texts in its rows) and turning the table's
// values into the settings structs of the DSP core.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/lfo/lfo_core.h"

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

// The core's view of the current values, in table order.
LfoParameters LfoParametersFromValues(std::span<const float, kLfoParameterCount> values);

}  // namespace QvrlMirelockLFO
