// The twenty modules and their factories: the one place that knows every module. A module that
// is not built yet keeps its row with a factory that answers no instance.
#pragma once

#include <array>

#include "framework/module_table.h"

inline constexpr int kModuleCount = 20;

// The modules in the order they are described, which is the order a host lists them.
const std::array<ModuleDescription, kModuleCount>& ModuleTable();

// Describes every module of the list, then the collection's names and version.
hostapi::Result GetEffectDescriptions(hostapi::ICollection* collection);
