/*
 * Builds the Vintor's parameter table once, on first call, into a function-local static. Later
 * calls return the same table. The order of the Add calls fixes each row's index, and
 * kVintorParameterMap depends on them: Outputs 0..5, OSC Port Offset 6, Test Signal 7, gate group
 * rows from 8, MIDI out rows from 25, Input Thru 30, MIDI Clock Offset 31, trigger and option rows
 * from 32.
 */
#include "modules/vintorcontroller/vintor_parameters.h"

#include <string>

#include "modules/controller/controller_names.h"
#include "modules/controller/controller_parameters.h"

namespace QvrlMirelockVintorController {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kMs = kParameterUnitMilliseconds;
constexpr ValueTextRule kOff = ValueTextRule::kOffAtZero;

}  // namespace

const ParameterTableBuilder& VintorParameterTable() {
  static const ParameterTableBuilder table = [] {
    ParameterTableBuilder t;
    for (int k = 1; k <= 6; ++k) {
      // Six rows named "Output 1" to "Output 6", each ranging 0..255, one per output byte of the
      // frame.
      t.Add("Output " + std::to_string(k), {nullptr, kIndexed, 0, 255, 0});
    }
    t.Add({"OSC Port Offset", kIndexed, 0, 100, 0, {}, kOff});
    t.Add({"Test Signal", kIndexed, 0, 4, 0, {}, kOff});
    // The shared helpers add rows in bulk, so their row counts decide where every later row lands.
    controller::AddGateGroupRows(t, 6);
    controller::AddMidiOutRows(t, controller::kVintorGateNames);
    t.Add({"Input Thru", kIndexed, 0, 4, 1, controller::kInputThruNames});
    t.Add({"MIDI Clock Offset", kMs, -100, 100, 0});
    controller::AddTriggerAndOptionRows(t, 6);
    return t;
  }();
  return table;
}

}  // namespace QvrlMirelockVintorController
