// The modules' factory presets as LV2 hosts find them in the bundle: each module lists its presets
// by name, and each preset, loaded through lilv's state API into a running instance, sets every
// parameter of the module (never the host's enable switch) to the value the module's table gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/lilv_host.h"
#include "support/module_host.h"

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 64;
constexpr const char* kStateKey = "urn:com.quorvel.mirelock:state";
constexpr const char* kPluginPrefix = "urn:com.quorvel.mirelock.";

std::string ModuleIDOf(const std::string& uri) {
  return uri.substr(std::string(kPluginPrefix).size());
}

std::vector<std::string> PluginURIs(lilvhost::World& world) {
  std::vector<std::string> uris;
  const LilvPlugins* plugins = lilv_world_get_all_plugins(world.Get());
  LILV_FOREACH(plugins, i, plugins) {
    uris.push_back(lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(plugins, i))));
  }
  return uris;
}

// Presets besides "Defaults", with values that tell them apart from the defaults: the ones each
// carries and the parameters past its values, which take their defaults.
struct Carried {
  const char* module;
  const char* preset;
  std::vector<std::pair<const char*, float>> values;
};
const Carried kCarried[] = {
    {"lfo",
     "DIN sync (24)",
     {{"Sync L", 2},
      {"Beat Divisor L", 6},
      {"Triplet L", 1},
      {"Offset L", 0.5f},
      {"Square L", 0.5f},
      {"Sine L", 0},
      {"Sync R", 4},
      {"Beat Divisor R", 2},
      {"Swing Type R", 0},
      {"Reset By Note L", 0},
      {"Reset By Note R", 0}}},
    {"sync",
     "FSK Tape Sync",
     {{"DINsync Type", 3},
      {"Clock Output", 1},
      {"Run Output", 0},
      {"PPQN", 24},
      {"Clock Low", -1},
      {"Clock High", 1},
      {"Run Trigger Length", 5},
      {"Run Beats", 0},
      {"Enable FSK", 1}}},
};

// Controls the test leaves where the preset puts them: away from it they would open an OSC server
// on a fixed port or send OSC to the default target, which other programs on the machine may own.
bool LeftAlone(const std::string& module, const std::string& name) {
  if (name == "OSC Port Offset" || name == "Send OSC") return true;
  return module == "cvtoosc" && (name == "Enable L" || name == "Enable R");
}

// The module's value of a parameter, in its own units.
float ValueOf(testsupport::ModuleInstance& m, const std::string& name) {
  const std::optional<host::HostParameter> p = m.Host().FindParameter(name);
  if (!p) throw std::runtime_error("no parameter " + name);
  return m.Module().GetParameterValue(p->index - 1);
}

TEST(Lv2Presets, EveryModuleListsDefaultsAndItsOwnPresets) {
  lilvhost::World world(MIRELOCK_LV2_BUNDLE);
  const std::vector<std::string> uris = PluginURIs(world);
  ASSERT_EQ(uris.size(), 20u);
  for (const std::string& uri : uris) {
    SCOPED_TRACE(uri);
    std::vector<std::string> want = {"Defaults"};
    for (const Carried& c : kCarried) {
      if (ModuleIDOf(uri) == c.module) want.push_back(c.preset);
    }
    std::vector<std::string> labels;
    for (const lilvhost::Preset& p : world.Presets(uri)) labels.push_back(p.label);
    std::sort(want.begin(), want.end());
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, want);
  }
}

// Each preset is loaded into an instance whose controls were moved away from it, as a user picks
// it from a host's menu after changing things; the module's parameters then hold its values.
TEST(Lv2Presets, EachPresetSetsEveryParameterOfARunningInstance) {
  lilvhost::World world(MIRELOCK_LV2_BUNDLE);
  size_t loaded = 0;
  for (const std::string& uri : PluginURIs(world)) {
    const std::string module = ModuleIDOf(uri);
    for (const lilvhost::Preset& preset : world.Presets(uri)) {
      SCOPED_TRACE(module + ": " + preset.label);
      lilvhost::Instance lv2(world, uri, kRate, kBlock);
      lv2.ConnectAudio(kBlock);
      const std::map<std::string, float> carried = lv2.LoadPreset(preset.uri);
      for (lilvhost::Port& port : lv2.Ports()) {
        if (!port.control || !port.input) continue;
        if (port.symbol == "enabled") {
          EXPECT_EQ(carried.count(port.symbol), 0u) << "a preset never bypasses";
          continue;
        }
        if (port.symbol == "free_wheeling") {
          EXPECT_EQ(carried.count(port.symbol), 0u) << "the host's switch, not a parameter";
          continue;
        }
        ASSERT_EQ(carried.count(port.symbol), 1u) << port.name;
        if (preset.label == "Defaults") {
          EXPECT_EQ(carried.at(port.symbol), port.def) << port.name;
        }
        if (LeftAlone(module, port.name) || port.min == port.max) continue;
        port.value = carried.at(port.symbol) != port.min ? port.min : port.max;
      }
      lv2.Run(kBlock);
      lv2.LoadPreset(preset.uri);
      EXPECT_EQ(lv2.PortBySymbol("enabled").value, 1.0f);
      lv2.Run(kBlock);

      testsupport::ModuleInstance saved(module);
      ASSERT_TRUE(saved.Host().LoadState(lv2.SaveStateBytes(kStateKey)).empty());
      for (const lilvhost::Port& port : lv2.Ports()) {
        if (!port.control || !port.input || port.symbol == "enabled" ||
            port.symbol == "free_wheeling") {
          continue;
        }
        const float want = carried.at(port.symbol);
        EXPECT_NEAR(ValueOf(saved, port.name), want, 1e-5 * std::max(1.0f, port.max - port.min))
            << port.name;
      }
      for (const Carried& c : kCarried) {
        if (module != c.module || preset.label != c.preset) continue;
        for (const auto& [name, value] : c.values) EXPECT_EQ(ValueOf(saved, name), value) << name;
      }
      ++loaded;
    }
  }
  EXPECT_EQ(loaded, 22u);
}

}  // namespace
