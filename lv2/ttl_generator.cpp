// Writes the bundle's manifest.ttl, one .ttl per module from the plug-in file's own description
// and one of each module's factory presets: mirelock-lv2-ttl PLUGIN.so BUNDLE_DIR. Run by the
// build.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "host/core/plugin_library.h"
#include "lv2/port_layout.h"
#include "lv2/ttl_writer.h"
#include "modules/factory_presets.h"

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The module's factory presets as the plug-in's tables give them: the values each preset carries;
// the writer fills the rest with the parameter defaults, as the module base does.
std::vector<lv2bridge::BundlePreset> PresetsOf(const std::string& effectID) {
  std::vector<lv2bridge::BundlePreset> presets;
  for (const FactoryPreset& preset : modules::FactoryPresetsFor(lv2bridge::ModuleIDOf(effectID))) {
    const size_t count = std::min<size_t>(preset.valueCount, preset.values.size());
    presets.push_back({preset.name->Text(),
                       std::vector<float>(preset.values.begin(), preset.values.begin() + count)});
  }
  return presets;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mirelock-lv2-ttl PLUGIN.so BUNDLE_DIR\n");
    return 2;
  }
  try {
    host::PluginLibrary library(argv[1]);
    host::HostCollection collection;
    library.Entry()(&collection);
    if (collection.Effects().empty()) throw std::runtime_error("the plug-in describes no module");
    std::vector<lv2bridge::BundlePlugin> plugins;
    for (const host::HostEffect& effect : collection.Effects()) {
      // The ports come from a live instance, as a host sees its parameters.
      host::HostInstance instance(effect, 48000, 512);
      lv2bridge::BundlePlugin plugin;
      plugin.effectID = effect.id;
      plugin.name = effect.descriptor->names.empty() ? effect.id : effect.descriptor->names[0];
      plugin.version = collection.PackageVersion();
      plugin.ports =
          lv2bridge::DescribePorts(effect.descriptor->components.front(), instance.Parameters());
      plugin.presets = PresetsOf(effect.id);
      plugins.push_back(std::move(plugin));
    }
    const std::string dir = argv[2];
    for (const lv2bridge::BundlePlugin& plugin : plugins) {
      WriteFile(dir + "/" + lv2bridge::PluginTtlFileName(plugin), lv2bridge::PluginTtl(plugin));
      if (!plugin.presets.empty()) {
        WriteFile(dir + "/" + lv2bridge::PresetsTtlFileName(plugin), lv2bridge::PresetsTtl(plugin));
      }
    }
    const std::string package =
        collection.PackageNames().empty() ? "Mirelock" : collection.PackageNames().front();
    WriteFile(dir + "/manifest.ttl",
              lv2bridge::ManifestTtl(plugins, package, collection.ManufacturerName()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirelock-lv2-ttl: %s\n", e.what());
    return 1;
  }
}
