// The Step LFO's parameter table, built by loops (a block per side, 96 steps and 24 DAC weights
// per side), and turning the table's values into the settings structs of the DSP core.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/steplfo/steplfo_core.h"

namespace QvrlMirelockStepLFO {

inline constexpr uint32_t kStepLfoParameterCount = 321;

// Module indices.
inline constexpr uint32_t kParamOSCPortOffset = 0;
inline constexpr uint32_t kSideBlockSize = 21;
inline constexpr uint32_t kFirstSideParameter[kStepLfoSideCount] = {1, 22};
inline constexpr uint32_t kFirstStepParameter = 43;  // "Step 1 L"; "Step 1 R" at 43 + 96
inline constexpr uint32_t kNoteBlockSize = 5;
inline constexpr uint32_t kFirstNoteParameter[kStepLfoSideCount] = {235, 240};
// Signal, trigger and reset input selectors of a side: kFirstInputParameter[side] + 0, 1, 2.
inline constexpr uint32_t kFirstInputParameter[kStepLfoSideCount] = {245, 248};
inline constexpr uint32_t kGateLengthParameter[kStepLfoSideCount] = {251, 252};
inline constexpr uint32_t kRandomBlockSize = 6;
inline constexpr uint32_t kFirstRandomParameter[kStepLfoSideCount] = {253, 259};
inline constexpr uint32_t kFirstDacWeightParameter = 265;  // "DAC Bit 1 L"; R at 265 + 24
inline constexpr uint32_t kDacBlockSize = 4;
inline constexpr uint32_t kFirstDacParameter[kStepLfoSideCount] = {313, 317};

inline constexpr uint32_t StepParameter(int side, int step) {
  return kFirstStepParameter + static_cast<uint32_t>(side * kStepLfoStepCount + step);
}
inline constexpr uint32_t DacWeightParameter(int side, int bit) {
  return kFirstDacWeightParameter + static_cast<uint32_t>(side * kStepLfoDacBitCount + bit);
}
// "Register Length" and "DAC Bits" of a side's random block, "DAC Range Mode" of its DAC block.
inline constexpr uint32_t RegisterLengthParameter(int side) {
  return kFirstRandomParameter[side] + 3;
}
inline constexpr uint32_t DacBitsParameter(int side) {
  return kFirstRandomParameter[side] + 4;
}
inline constexpr uint32_t DacRangeModeParameter(int side) {
  return kFirstDacParameter[side] + 3;
}

// Rows of a side's main block.
enum StepLfoSideRow : uint32_t {
  kRowSpeedMode = 0,
  kRowSpeed,
  kRowSpeedMultiplier,
  kRowSync,
  kRowBeatDivisor,
  kRowBeats,
  kRowTriplet,
  kRowPhase,
  kRowOffset,
  kRowMultiplier,
  kRowAsymmetry,
  kRowRangeMode,
  kRowLengthMode,
  kRowStartStep,
  kRowLengthInSteps,
  kRowEndStep,
  kRowInterpolation,
  kRowInputMode,
  kRowSmoothing,
  kRowSwing,
  kRowSwingType,
};

// The table, built once per process.
const ParameterTableBuilder& StepLfoTable();

// The core's view of the current values, in table order (steps and weights are not read: the
// core keeps its own copies of them).
StepLfoParameters StepLfoParametersFromValues(
    std::span<const float, kStepLfoParameterCount> values);

}  // namespace QvrlMirelockStepLFO
