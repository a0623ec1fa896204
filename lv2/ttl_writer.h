// The bundle's Turtle files, written from the modules' own description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lv2/port_layout.h"

namespace lv2bridge {

// A factory preset: its name and the values of the module's first parameters, in parameter
// order; the parameters past them take their defaults.
struct BundlePreset {
  std::string name;
  std::vector<float> values;
};

struct BundlePlugin {
  std::string effectID;
  std::string name;  // "Mirelock LFO"
  uint32_t version = 0;
  std::vector<PortDescription> ports;
  std::vector<BundlePreset> presets;
};

// The file that names the package and its maker, each plug-in with its binary and its own .ttl
// file, and the editor.
std::string ManifestTtl(const std::vector<BundlePlugin>& plugins, const std::string& package,
                        const std::string& manufacturer);
// The .ttl file of one plug-in, and its file name ("lfo.ttl").
std::string PluginTtl(const BundlePlugin& plugin);
std::string PluginTtlFileName(const BundlePlugin& plugin);
// The file of the plug-in's presets ("lfo_presets.ttl"), each preset setting every control but the
// enable switch; empty text for a plug-in without presets.
std::string PresetsTtl(const BundlePlugin& plugin);
std::string PresetsTtlFileName(const BundlePlugin& plugin);
// "urn:com.quorvel.mirelock.lfo#preset_din_sync_24" for the LFO's "DIN sync (24)".
std::string PresetURI(const BundlePlugin& plugin, size_t preset);

}  // namespace lv2bridge
