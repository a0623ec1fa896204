/*
 * Appends the parameter rows both controllers build alike to a table builder, in an order
 * ControllerParameterMap depends on. ReadSettings finds most rows as offsets from the first row of
 * a run, so the Add calls within each function must stay in sequence. Where each call's rows land
 * in the full table is left to the caller.
 */
#include "modules/controller/controller_parameters.h"

#include <string>

#include "modules/controller/controller_names.h"
#include "modules/expander/combiner_parameters.h"

namespace controller {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kPercent = kParameterUnitPercent;
constexpr uint32_t kNote = kParameterUnitMIDINoteNumber;
constexpr uint32_t kMs = kParameterUnitMilliseconds;
// Rows with this rule show their zero value as Off.
constexpr ValueTextRule kOff = ValueTextRule::kOffAtZero;

}  // namespace

void AddGateGroupRows(ParameterTableBuilder& t, int groups) {
  for (int g = 1; g <= groups; ++g) {
    const std::string gates = "Gates " + std::to_string(g) + " ";
    // Two rows per group, so group g's channel lies at gates1Channel + 2g, counting g from 0.
    t.Add(gates + "MIDI Channel", {nullptr, kIndexed, 0, 16, 0, {}, kOff});
    t.Add(gates + "Base Note", {nullptr, kNote, 0, 127, 48});
  }
}

void AddMidiOutRows(ParameterTableBuilder& t, std::span<const char* const> gateNames) {
  t.Add({"Byte 1", kIndexed, 0, 255, 248});
  t.Add({"Byte 2", kIndexed, 0, 127, 0});
  t.Add({"Byte 3", kIndexed, 0, 127, 0});
  t.Add({"Bytes", kIndexed, 1, 3, 1});
  t.Add({"Send", kBoolean, 0, 1, 0});
  t.Add({"MIDI Out MIDI Channel", kIndexed, 0, 17, 0, kMidiOutChannelNames});
  // The row's maximum follows gateNames: 39 for the Kavlan names, 47 for the Vintor ones.
  t.Add({"MIDI Out Output", kIndexed, 0, static_cast<float>(gateNames.size() - 1), 0, gateNames});
  t.Add({"MIDI Out Clock", kBoolean, 0, 1, 0});
  // The default of 50 is what ApplySwing treats as no swing.
  t.Add({"MIDI Clock Swing", kPercent, 0, 100, 50});
  t.Add({"MIDI Clock Swing Type", kIndexed, 0, 1, 0, kSwingTypeNames});
}

void AddTriggerAndOptionRows(ParameterTableBuilder& t, int groups) {
  for (int g = 1; g <= groups; ++g) {
    for (int k = 1; k <= 8; ++k) {
      // Zero shows as Off, and TriggerSamples reads it as hold until note off.
      t.Add("Trigger " + std::to_string(g) + "/" + std::to_string(k) + " Length",
            {nullptr, kMs, 0, 100, 0, {}, kOff});
    }
  }
  t.Add({"MIDI Out Channelise", kIndexed, 0, 16, 0, kChanneliseNames});
  for (int g = 1; g <= groups; ++g) {
    // Four accents per group, on gates 2, 4, 6 and 8.
    for (int k = 2; k <= 8; k += 2) {
      t.Add("Accent " + std::to_string(g) + "/" + std::to_string(k), {nullptr, kBoolean, 0, 1, 0});
    }
  }
  // The gate inputs reach gate bits 0..39 only, on both controllers.
  for (int k = 1; k <= 8; ++k) {
    t.Add("Input " + std::to_string(k) + " To Gate",
          {nullptr, kIndexed, 0, 40, 0, kInputToGateNames});
  }
  t.Add({"Interface Category", kIndexed, 0, 1, 0, expander::kInterfaceCategoryNames});
  // ReadSettings reads the four switches below at polyphony + 1..4, in this order.
  t.Add({"MIDI Out Polyphony", kIndexed, 0, 7, 0, kPolyphonyNames});
  t.Add({"Use MIDI SPP", kBoolean, 0, 1, 0});
  t.Add({"Match Note Offs", kBoolean, 0, 1, 0});
  t.Add({"Delay Start Slice", kBoolean, 0, 1, 0});
  t.Add({"Delay Stop Slice", kBoolean, 0, 1, 0});
}

}  // namespace controller
