// Factory presets: a name and the values of the first `valueCount` parameters; the module base
// fills the remaining values with the parameter defaults whenever an instance is created.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/cf_types.h"

struct FactoryPreset {
  CFString* name = nullptr;  // from the constant-string cache
  uint32_t valueCount = 0;
  std::vector<float> values;  // one per parameter once completed
};

using FactoryPresetTable = std::vector<FactoryPreset>;
