#include "modules/factory_presets.h"

#include <stdexcept>
#include <string>

namespace modules {

namespace {

FactoryPreset Defaults() {
  return FactoryPreset{CFStringMakeConstantString("Defaults"), 0, {}};
}

FactoryPreset Preset(CFString* name, std::vector<float> values) {
  const auto count = static_cast<uint32_t>(values.size());
  return FactoryPreset{name, count, std::move(values)};
}

// The left side a 24-per-quarter clock (a 0..1 square at a triplet sixty-fourth, locked to the
// song position), the right side a run signal that follows the transport's start and stop.
// "Reset By Note L/R" keep their defaults.
FactoryPreset LfoDinSync() {
  return Preset(
      CFStringMakeConstantString("DIN sync (24)"),
      {
          0.0f,                                                     // OSC Port Offset
          5.0f,  1.0f, 2.0f,  6.0f, 1.0f, 1.0f, 0.0f,  0.5f,        // Speed L .. Offset L
          0.0f,  0.0f, 0.5f,  0.0f, 0.0f, 0.0f, 50.0f, 0.0f, 0.0f,  // Sine L .. Input Mode L
          5.0f,  1.0f, 4.0f,  2.0f, 1.0f, 0.0f, 0.0f,  0.5f,        // Speed R .. Offset R
          0.0f,  0.0f, 0.5f,  0.0f, 0.0f, 0.0f, 50.0f, 0.0f, 0.0f,  // Sine R .. Input Mode R
          0.0f,  0.0f,                                              // Smoothing L, R
          50.0f, 0.0f, 50.0f, 0.0f,  // Swing L, Swing Type L, Swing R, Swing Type R
      });
}

// Clock on output 1 between -1 and 1 at 24 PPQN, with the FSK tape-sync signal on.
FactoryPreset SyncFskTapeSync() {
  return Preset(CFStringMakeConstantString("FSK Tape Sync"),
                {
                    3.0f,   // DINsync Type "Custom"
                    1.0f,   // Clock Output "Output 1"
                    0.0f,   // Run Output "Off"
                    50.0f,  // Swing
                    0.0f,   // Swing Type
                    0.0f,   // Offset
                    24.0f,  // PPQN
                    0.0f,   // Divisor
                    0.0f,   // 1st Delay
                    -1.0f,  // Clock Low
                    1.0f,   // Clock High
                    0.0f,   // Run Low
                    1.0f,   // Run High
                    0.0f,   // Trigger Length
                    0.0f,   // OSC Port Offset
                    0.0f,   // QV Hardware Mode
                    1.0f,   // Multiplier
                    0.0f,   // Mute Clocks
                    0.0f,   // Interface Category
                    0.0f,   // Run Signal Type
                    0.0f,   // Skip First Clock
                    5.0f,   // Run Trigger Length
                    2.0f,   // Run Beat Divisor
                    0.0f,   // Run Beats
                    1.0f,   // Enable FSK
                });
}

using AllTables = std::array<FactoryPresetTable, kFactoryPresetModuleIDs.size()>;

AllTables BuildTables() {
  AllTables tables;
  for (size_t i = 0; i < tables.size(); ++i) {
    tables[i].push_back(Defaults());
    if (kFactoryPresetModuleIDs[i] == "lfo") tables[i].push_back(LfoDinSync());
    if (kFactoryPresetModuleIDs[i] == "sync") tables[i].push_back(SyncFskTapeSync());
  }
  return tables;
}

// Made on first use, so that another file's static initialiser may already ask for a table.
AllTables& Tables() {
  static AllTables tables = BuildTables();
  return tables;
}

// ... and at load at the latest, before the host calls anything.
[[maybe_unused]] const bool kTablesBuiltAtLoad = (Tables(), true);

}  // namespace

FactoryPresetTable& FactoryPresetsFor(std::string_view moduleID) {
  for (size_t i = 0; i < kFactoryPresetModuleIDs.size(); ++i) {
    if (kFactoryPresetModuleIDs[i] == moduleID) return Tables()[i];
  }
  throw std::invalid_argument("no factory presets for module '" + std::string(moduleID) + "'");
}

}  // namespace modules
