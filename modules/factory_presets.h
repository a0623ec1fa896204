// The factory presets of every module: one table per module, built when the plug-in file loads.
// Each table starts with "Defaults", which carries no values; a preset carries the values of its
// first valueCount parameters and the module base fills the rest with the parameter defaults when
// an instance is created.
#pragma once

#include <array>
#include <string_view>

#include "framework/factory_preset.h"

namespace modules {

inline constexpr std::array<std::string_view, 20> kFactoryPresetModuleIDs = {"acencoder",
                                                                             "cvinput",
                                                                             "cvtomidi",
                                                                             "cvtoosc",
                                                                             "dc",
                                                                             "kavlancontroller",
                                                                             "vintorcontroller",
                                                                             "pellowcombiner",
                                                                             "durnetcombiner",
                                                                             "follower",
                                                                             "Function",
                                                                             "learner",
                                                                             "lfo",
                                                                             "quantizer",
                                                                             "smux",
                                                                             "soundplane",
                                                                             "steplfo",
                                                                             "sync",
                                                                             "trigger",
                                                                             "voicecontroller"};

// The table of a module by its module id (as the module table spells it: "lfo", "Function").
// Throws std::invalid_argument for an id that names no module.
FactoryPresetTable& FactoryPresetsFor(std::string_view moduleID);

}  // namespace modules
