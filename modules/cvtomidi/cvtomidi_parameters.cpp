/*
 * Holds CV To MIDI's thirty-two parameter rows and turns the host's flat value array into the
 * core's per-side struct. The table's order must match the header's indices: the port offset at 0,
 * two fourteen-row side blocks starting at 1 and 15, then the two max rates and Send To Learner.
 * CVToMIDIParametersFromValues walks each side block through the row enum. Moving a row in the
 * table without moving its enum entry would feed the wrong value into the core.
 */
#include "modules/cvtomidi/cvtomidi_parameters.h"

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockCVToMIDI {
namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;
constexpr uint32_t kMilliseconds = kParameterUnitMilliseconds;
constexpr uint32_t kHertz = kParameterUnitHertz;

// The conversion casts the chosen index straight to NoteOnMode or NoteOffMode, so these names must
// stay in the same order as those enums' values.
constexpr const char* kNoteOnModeNames[] = {"Continuous", "Gate Only", "Gated"};
constexpr const char* kNoteOffModeNames[] = {"None", "Normal", "Legato"};
constexpr const char* kGateCloseNames[] = {"None", "Note Off"};
constexpr ValueTextRule kOffAtZero = ValueTextRule::kOffAtZero;

}  // namespace

// Each row gives name, unit, minimum, maximum, default, then optional option names and a value
// text rule. The Channel rows are stored as 1..16, not as an index from 0.
const ParameterDescription kCVToMIDIParameterTable[kCVToMIDIParameterCount] = {
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, kOffAtZero},
    {"Enable L", kBoolean, 0.0f, 1.0f, 1.0f},
    {"Channel L", kIndexed, 1.0f, 16.0f, 1.0f},
    {"Enable CC L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Send CC L", kIndexed, 0.0f, 127.0f, 1.0f},
    {"CC Min L", kGeneric, -1.0f, 1.0f, -1.0f},
    {"CC Max L", kGeneric, -1.0f, 1.0f, 1.0f},
    {"Enable Note L", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Note On Mode L", kIndexed, 0.0f, 2.0f, 0.0f, kNoteOnModeNames},
    {"Note Off Mode L", kIndexed, 0.0f, 2.0f, 1.0f, kNoteOffModeNames},
    {"Gate Close Msg L", kIndexed, 0.0f, 1.0f, 1.0f, kGateCloseNames},
    {"Pitch Centre L", kGeneric, 0.0f, 128.0f, 48.0f},
    {"Pitch Slope L", kGeneric, -128.0f, 128.0f, 48.0f},
    {"Gate Threshold L", kGeneric, -1.0f, 1.0f, 0.01f},
    {"Max Note Length L", kMilliseconds, 0.0f, 1000.0f, 0.0f, {}, kOffAtZero},
    {"Enable R", kBoolean, 0.0f, 1.0f, 1.0f},
    {"Channel R", kIndexed, 1.0f, 16.0f, 1.0f},
    {"Enable CC R", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Send CC R", kIndexed, 0.0f, 127.0f, 1.0f},
    {"CC Min R", kGeneric, -1.0f, 1.0f, -1.0f},
    {"CC Max R", kGeneric, -1.0f, 1.0f, 1.0f},
    {"Enable Note R", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Note On Mode R", kIndexed, 0.0f, 2.0f, 0.0f, kNoteOnModeNames},
    {"Note Off Mode R", kIndexed, 0.0f, 2.0f, 1.0f, kNoteOffModeNames},
    {"Gate Close Msg R", kIndexed, 0.0f, 1.0f, 1.0f, kGateCloseNames},
    {"Pitch Centre R", kGeneric, 0.0f, 128.0f, 48.0f},
    {"Pitch Slope R", kGeneric, -128.0f, 128.0f, 48.0f},
    {"Gate Threshold R", kGeneric, -1.0f, 1.0f, 0.01f},
    {"Max Note Length R", kMilliseconds, 0.0f, 1000.0f, 0.0f, {}, kOffAtZero},
    {"Max Rate L", kHertz, 10.0f, 1000.0f, 1000.0f},
    {"Max Rate R", kHertz, 10.0f, 1000.0f, 1000.0f},
    {"Send To Learner", kBoolean, 0.0f, 1.0f, 0.0f},
};

CVToMIDIParameters CVToMIDIParametersFromValues(
    std::span<const float, kCVToMIDIParameterCount> values) {
  CVToMIDIParameters parameters;
  for (int s = 0; s < kCVToMIDISideCount; ++s) {
    const float* row = values.data() + kFirstSideParameter[s];
    CVToMIDISideParameters& p = parameters.side[static_cast<size_t>(s)];
    p.enabled = modules::IsOn(row[kRowEnable]);
    // The stored 1..16 is shifted down before IndexOf and back up after, so a stored 16.0 reaches
    // IndexOf as 15.0 with limit 15, and 1 is added to the result.
    p.channel = 1 + modules::IndexOf(row[kRowChannel] - 1.0f, 15);
    p.ccEnabled = modules::IsOn(row[kRowEnableCC]);
    p.ccNumber = modules::IndexOf(row[kRowSendCC], 127);
    p.ccMin = row[kRowCCMin];
    p.ccMax = row[kRowCCMax];
    p.noteEnabled = modules::IsOn(row[kRowEnableNote]);
    p.noteOnMode = static_cast<NoteOnMode>(modules::IndexOf(row[kRowNoteOnMode], 2));
    p.noteOffMode = static_cast<NoteOffMode>(modules::IndexOf(row[kRowNoteOffMode], 2));
    // There are two options: index 1 ("Note Off") sets the flag and index 0 ("None") clears it.
    p.gateCloseNoteOff = modules::IndexOf(row[kRowGateCloseMsg], 1) == 1;
    p.pitchCentre = row[kRowPitchCentre];
    p.pitchSlope = row[kRowPitchSlope];
    p.gateThreshold = row[kRowGateThreshold];
    p.maxNoteLengthMs = row[kRowMaxNoteLength];
    // Max rate sits outside the side blocks, at 29 for L and 30 for R, so it is read from the full
    // array by its own index rather than through row.
    p.maxRate = values[kParamMaxRate[s]];
  }
  return parameters;
}

}  // namespace QvrlMirelockCVToMIDI
