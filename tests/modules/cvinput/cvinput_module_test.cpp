// The CV Input as the host sees it: its parameters, texts and names, and its modes through the
// render road, which cuts blocks into slices at MIDI events.
#include "modules/cvinput/cvinput_module.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/module_table.h"
#include "host/host_collection.h"
#include "host/host_instance.h"
#include "support/temp_folder.h"

namespace {

using namespace QvrlMirelockCVInput;

// The real module in the in-process host, with preferences and user folders of its own.
class CVInputHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MIRELOCK_CONFIG_DIR", folder_.File("config").c_str(), 1);
    ::setenv("MIRELOCK_DATA_DIR", folder_.File("data").c_str(), 1);
    ASSERT_EQ(GetEffectDescriptions(&collection_), 0);
    const host::HostEffect* effect = collection_.FindEffect("com.quorvel.mirelock.cvinput");
    ASSERT_NE(effect, nullptr);
    host_ = std::make_unique<host::HostInstance>(*effect, 48000, 64);
  }
  void TearDown() override {
    host_.reset();
    ::unsetenv("MIRELOCK_CONFIG_DIR");
    ::unsetenv("MIRELOCK_DATA_DIR");
  }
  QvrlMirelockBase& Module() { return dynamic_cast<QvrlMirelockBase&>(host_->Instance()); }
  std::string Text(const std::string& name, double value) {
    const std::optional<host::HostParameter> p = host_->FindParameter(name);
    EXPECT_TRUE(p.has_value()) << name;
    std::string text;
    host_->Instance().GetParameterStringFromValue(p->id.c_str(), value, &text);
    return text;
  }

  testsupport::TempFolder folder_;
  host::HostCollection collection_;
  std::unique_ptr<host::HostInstance> host_;
};

struct Row {
  const char* name;
  uint32_t unit;
  float min;
  float max;
  float defaultValue;
  std::vector<std::string> options;
};

TEST_F(CVInputHost, ParametersAreTheModulesTable) {
  const std::vector<std::string> modes = {"Decoder", "Generator", "Ordel Decoder"};
  const Row expected[] = {
      {"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}},
      {"Mode L", kParameterUnitIndexed, 0, 2, 0, modes},
      {"Level L", kParameterUnitMixerFaderCurve, 0, 1, 0, {}},
      {"Bipolar L", kParameterUnitBoolean, 0, 1, 0, {}},
      {"Scale L", kParameterUnitGeneric, -4, 4, 1, {}},
      {"Smoothing L", kParameterUnitMilliseconds, -500, 500, 0, {}},
      {"Mode R", kParameterUnitIndexed, 0, 2, 0, modes},
      {"Level R", kParameterUnitMixerFaderCurve, 0, 1, 0, {}},
      {"Bipolar R", kParameterUnitBoolean, 0, 1, 0, {}},
      {"Scale R", kParameterUnitGeneric, -4, 4, 1, {}},
      {"Smoothing R", kParameterUnitMilliseconds, -500, 500, 0, {}},
      {"Ordel Offset L", kParameterUnitGeneric, 0, 1, 0.5f, {}},
      {"Ordel Offset R", kParameterUnitGeneric, 0, 1, 0.5f, {}},
      {"Ordel Filter Freq", kParameterUnitGeneric, 0, 1, 0.117f, {}},
      {"Ordel Centre", kParameterUnitHertz, 16000, 18000, 17000, {}},
      {"Ordel Tau 1", kParameterUnitGeneric, 1, 1000, 100, {}},
      {"Ordel Tau 2", kParameterUnitGeneric, 1, 1000, 100, {}},
      {"Ordel Force Smooth", kParameterUnitGeneric, -1, 0, -0.5f, {}},
  };
  ASSERT_EQ(std::size(expected), kCVInputParameterCount);
  const std::vector<host::HostParameter> parameters = host_->Parameters();
  ASSERT_EQ(parameters.size(), kCVInputParameterCount + 1);
  for (uint32_t i = 0; i < kCVInputParameterCount; ++i) {
    const Row& row = expected[i];
    const ParameterDescription& d = kCVInputParameterTable[i];
    EXPECT_STREQ(d.name, row.name);
    EXPECT_EQ(d.unit, row.unit) << row.name;
    EXPECT_EQ(d.min, row.min) << row.name;
    EXPECT_EQ(d.max, row.max) << row.name;
    EXPECT_EQ(d.default_value, row.defaultValue) << row.name;
    EXPECT_EQ(parameters[i + 1].info.name, row.name);
    EXPECT_EQ(parameters[i + 1].info.valueStrings, row.options) << row.name;
    const bool hasText = i == 0 || i == 5 || i == 10;
    EXPECT_EQ(Module().GetParameterFlags(i), hasText ? 0x200000u : 0u) << row.name;
  }
  EXPECT_EQ(Module().GetParameterValueStrings(0, 2, nullptr), 0);
  EXPECT_EQ(Text("OSC Port Offset", 0), "Off");
  EXPECT_EQ(Text("Smoothing R", 0.5), "Off");
  EXPECT_NE(Text("Smoothing R", 0.51), "Off");
  EXPECT_NE(Text("Ordel Force Smooth", 0), "Off");
  EXPECT_EQ(Text("Mode L", 2), "Ordel Decoder");
  EXPECT_STREQ(Module().GetModuleName(), "Mirelock CV Input");
  EXPECT_STREQ(Module().GetGUIScriptName(), "gui_cvinput.lua");
  EXPECT_EQ(Module().GetModuleIdentifier(), "MRCVInput");
}

TEST_F(CVInputHost, GeneratorAndDecoderCountSamplesAcrossMidiSlices) {
  host_->SetParameter("Mode L", 1);  // Generator
  host_->SetParameter("Level L", 0.5);
  host_->SetParameter("Bipolar R", 1);
  host_->SetParameter("Scale R", -2);
  std::vector<host::TimedMidiPacket> midi;
  for (int64_t t : {1, 4, 11, 64 + 3}) {
    hostapi::MidiPacket packet;
    packet.data[0] = 0xB0;
    packet.data[1] = 1;
    packet.data[2] = 64;
    packet.length = 3;
    midi.push_back({t, packet});
  }
  const std::vector<std::vector<float>> out =
      host_->Render({std::vector<float>(100, 0.7f), std::vector<float>(100, 0.25f)}, 100, 64, midi);
  for (size_t i = 0; i < 100; ++i) {
    const float sign = i % 2 == 0 ? 1.0f : -1.0f;
    ASSERT_EQ(out[0][i], 0.125f * sign) << i;
    ASSERT_EQ(out[1][i], -0.5f * sign) << i;
  }
}

}  // namespace
