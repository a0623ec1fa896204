// CV To MIDI's parameter table (with its option names and value texts) and the core's view of
// the values.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/cvtomidi/cvtomidi_core.h"

namespace QvrlMirelockCVToMIDI {

inline constexpr uint32_t kCVToMIDIParameterCount = 32;

// Module indices. Each side has a block of fourteen rows: L at 1..14, R at 15..28.
inline constexpr uint32_t kParamOSCPortOffset = 0;
inline constexpr uint32_t kFirstSideParameter[kCVToMIDISideCount] = {1, 15};
inline constexpr uint32_t kParamMaxRate[kCVToMIDISideCount] = {29, 30};
inline constexpr uint32_t kParamSendToLearner = 31;

enum CVToMIDISideRow : uint32_t {
  kRowEnable = 0,
  kRowChannel,
  kRowEnableCC,
  kRowSendCC,
  kRowCCMin,
  kRowCCMax,
  kRowEnableNote,
  kRowNoteOnMode,
  kRowNoteOffMode,
  kRowGateCloseMsg,
  kRowPitchCentre,
  kRowPitchSlope,
  kRowGateThreshold,
  kRowMaxNoteLength,
  kSideRowCount,
};

extern const ParameterDescription kCVToMIDIParameterTable[kCVToMIDIParameterCount];

// The core's view of the current values, in table order.
CVToMIDIParameters CVToMIDIParametersFromValues(
    std::span<const float, kCVToMIDIParameterCount> values);

}  // namespace QvrlMirelockCVToMIDI
