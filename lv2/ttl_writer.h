// The bundle's Turtle files, written from the modules' own description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lv2/port_layout.h"

namespace lv2bridge {

struct BundlePlugin {
  std::string effectID;
  std::string name;  // "Mirelock LFO"
  uint32_t version = 0;
  std::vector<PortDescription> ports;
};

// The file that names the package and its maker, each plug-in with its binary and its own .ttl
// file, and the editor.
std::string ManifestTtl(const std::vector<BundlePlugin>& plugins, const std::string& package,
                        const std::string& manufacturer);
// The .ttl file of one plug-in, and its file name ("lfo.ttl").
std::string PluginTtl(const BundlePlugin& plugin);
std::string PluginTtlFileName(const BundlePlugin& plugin);

}  // namespace lv2bridge
