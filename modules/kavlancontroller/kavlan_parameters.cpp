/*
 * Builds the Kavlan controller's parameter table once, on first use, in a fixed order. The
 * header's kKavlanParameterMap names indices into this order, and the shared controller helpers
 * fill the rows between them. Adding, removing or reordering any row shifts every later index, and
 * with it the map and saved states.
 */
#include "modules/kavlancontroller/kavlan_parameters.h"

#include <string>

#include "modules/controller/controller_names.h"
#include "modules/controller/controller_parameters.h"

namespace QvrlMirelockKavlanController {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kPercent = kParameterUnitPercent;
constexpr uint32_t kNote = kParameterUnitMIDINoteNumber;
constexpr uint32_t kMs = kParameterUnitMilliseconds;
constexpr ValueTextRule kOff = ValueTextRule::kOffAtZero;

// Adds seven rows per note channel, named "Ch <c> ...". Channel 1's block starts at index 7, so
// channel 2's runs from 14 to 20, just before the gate rows at 21.
void AddNoteChannel(ParameterTableBuilder& t, int c, float midiChannel, float gateOutput) {
  const std::string ch = "Ch " + std::to_string(c) + " ";
  // kOffAtZero shows a MIDI channel of 0 as off.
  t.Add(ch + "MIDI Channel", {nullptr, kIndexed, 0, 16, midiChannel, {}, kOff});
  t.Add(ch + "Range Min", {nullptr, kNote, 0, 127, 48});
  t.Add(ch + "Range Max", {nullptr, kNote, 0, 127, 108});
  t.Add(ch + "Gate Output", {nullptr, kIndexed, 0, 45, gateOutput, controller::kGateOutputNames});
  t.Add(ch + "Vel Output", {nullptr, kIndexed, 0, 5, 0, controller::kVelocityOutputNames});
  t.Add(ch + "Note Priority", {nullptr, kIndexed, 0, 2, 0, controller::kNotePriorityNames});
  t.Add(ch + "Retrigger Mode", {nullptr, kIndexed, 0, 1, 0, controller::kRetriggerModeNames});
}

}  // namespace

const ParameterTableBuilder& KavlanParameterTable() {
  // A function-local static is built on the first call, and every later call returns the same
  // table.
  static const ParameterTableBuilder table = [] {
    ParameterTableBuilder t;
    // The five output byte rows take indices 0..4, where the map's output1 = 0 points.
    for (int k = 1; k <= 5; ++k) {
      t.Add("Output " + std::to_string(k), {nullptr, kIndexed, 0, 255, 0});
    }
    // Index 5, matching kParamOSCPortOffset; "Test Signal" follows at 6.
    t.Add({"OSC Port Offset", kIndexed, 0, 100, 0, {}, kOff});
    t.Add({"Test Signal", kIndexed, 0, 5, 0, {}, kOff});
    // Channel 1 defaults to MIDI channel 1 and gate output 3. Channel 2 starts off (MIDI channel
    // 0) with gate output 4.
    AddNoteChannel(t, 1, 1, 3);
    AddNoteChannel(t, 2, 0, 4);
    controller::AddGateGroupRows(t, 5);
    controller::AddMidiOutRows(t, controller::kKavlanGateNames);
    // Kept in their places for saved states; nothing reads them.
    t.Add({"Unused0", kIndexed, 0, 3, 0});
    t.Add({"Unused1", kIndexed, 0, 39, 0});
    t.Add({"Unused2", kPercent, 0, 100, 50});
    t.Add({"Unused3", kIndexed, 0, 1, 0});
    // If this row is at 45 as the map has it, the rows that follow match the map's other entries.
    // The inputs take 46..50 and the modes 51..55. The clock offset is at 56, Unused4 at 57, and
    // the trigger rows start at 58.
    t.Add({"Input Thru", kIndexed, 0, 4, 1, controller::kInputThruNames});
    for (int k = 1; k <= 5; ++k) {
      t.Add("Input " + std::to_string(k), {nullptr, kIndexed, 0, 8, 0, controller::kCvInputNames});
    }
    for (int k = 1; k <= 5; ++k) {
      t.Add("Input Mode " + std::to_string(k),
            {nullptr, kIndexed, 0, 1, 0, controller::kInputModeNames});
    }
    t.Add({"MIDI Clock Offset", kMs, -100, 100, 0});
    t.Add({"Unused4", kMs, -100, 100, 0});
    controller::AddTriggerAndOptionRows(t, 5);
    return t;
  }();
  return table;
}

}  // namespace QvrlMirelockKavlanController
