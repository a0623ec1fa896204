#include "modules/kavlancontroller/kavlan_parameters.h"

#include <string>

#include "modules/controller/controller_names.h"
#include "modules/expander/combiner_parameters.h"

namespace QvrlMirelockKavlanController {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kPercent = kParameterUnitPercent;
constexpr uint32_t kNote = kParameterUnitMIDINoteNumber;
constexpr uint32_t kMs = kParameterUnitMilliseconds;
constexpr ValueTextRule kOff = ValueTextRule::kOffAtZero;

void AddNoteChannel(ParameterTableBuilder& t, int c, float midiChannel, float gateOutput) {
  const std::string ch = "Ch " + std::to_string(c) + " ";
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
  static const ParameterTableBuilder table = [] {
    ParameterTableBuilder t;
    for (int k = 1; k <= 5; ++k) {
      t.Add("Output " + std::to_string(k), {nullptr, kIndexed, 0, 255, 0});
    }
    t.Add({"OSC Port Offset", kIndexed, 0, 100, 0, {}, kOff});
    t.Add({"Test Signal", kIndexed, 0, 5, 0, {}, kOff});
    AddNoteChannel(t, 1, 1, 3);
    AddNoteChannel(t, 2, 0, 4);
    for (int g = 1; g <= 5; ++g) {
      const std::string gates = "Gates " + std::to_string(g) + " ";
      t.Add(gates + "MIDI Channel", {nullptr, kIndexed, 0, 16, 0, {}, kOff});
      t.Add(gates + "Base Note", {nullptr, kNote, 0, 127, 48});
    }
    t.Add({"Byte 1", kIndexed, 0, 255, 248});
    t.Add({"Byte 2", kIndexed, 0, 127, 0});
    t.Add({"Byte 3", kIndexed, 0, 127, 0});
    t.Add({"Bytes", kIndexed, 1, 3, 1});
    t.Add({"Send", kBoolean, 0, 1, 0});
    t.Add({"MIDI Out MIDI Channel", kIndexed, 0, 17, 0, controller::kMidiOutChannelNames});
    t.Add({"MIDI Out Output", kIndexed, 0, 39, 0, controller::kKavlanGateNames});
    t.Add({"MIDI Out Clock", kBoolean, 0, 1, 0});
    t.Add({"MIDI Clock Swing", kPercent, 0, 100, 50});
    t.Add({"MIDI Clock Swing Type", kIndexed, 0, 1, 0, controller::kSwingTypeNames});
    // Kept in their places for saved states; nothing reads them.
    t.Add({"Unused0", kIndexed, 0, 3, 0});
    t.Add({"Unused1", kIndexed, 0, 39, 0});
    t.Add({"Unused2", kPercent, 0, 100, 50});
    t.Add({"Unused3", kIndexed, 0, 1, 0});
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
    for (int g = 1; g <= 5; ++g) {
      for (int k = 1; k <= 8; ++k) {
        t.Add("Trigger " + std::to_string(g) + "/" + std::to_string(k) + " Length",
              {nullptr, kMs, 0, 100, 0, {}, kOff});
      }
    }
    t.Add({"MIDI Out Channelise", kIndexed, 0, 16, 0, controller::kChanneliseNames});
    for (int g = 1; g <= 5; ++g) {
      for (int k = 2; k <= 8; k += 2) {
        t.Add("Accent " + std::to_string(g) + "/" + std::to_string(k),
              {nullptr, kBoolean, 0, 1, 0});
      }
    }
    for (int k = 1; k <= 8; ++k) {
      t.Add("Input " + std::to_string(k) + " To Gate",
            {nullptr, kIndexed, 0, 40, 0, controller::kInputToGateNames});
    }
    t.Add({"Interface Category", kIndexed, 0, 1, 0, expander::kInterfaceCategoryNames});
    t.Add({"MIDI Out Polyphony", kIndexed, 0, 7, 0, controller::kPolyphonyNames});
    t.Add({"Use MIDI SPP", kBoolean, 0, 1, 0});
    t.Add({"Match Note Offs", kBoolean, 0, 1, 0});
    t.Add({"Delay Start Slice", kBoolean, 0, 1, 0});
    t.Add({"Delay Stop Slice", kBoolean, 0, 1, 0});
    return t;
  }();
  return table;
}

}  // namespace QvrlMirelockKavlanController
