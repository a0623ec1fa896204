// The AC Encoder as the host sees it: its parameters, texts and names, and its carrier through the
// render road, which cuts blocks into slices at MIDI events.
#include "modules/acencoder/acencoder_module.h"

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

using namespace QvrlMirelockACEncoder;

// The real module in the in-process host, with preferences and user folders of its own.
class ACEncoderHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MIRELOCK_CONFIG_DIR", folder_.File("config").c_str(), 1);
    ::setenv("MIRELOCK_DATA_DIR", folder_.File("data").c_str(), 1);
    ASSERT_EQ(GetEffectDescriptions(&collection_), 0);
    const host::HostEffect* effect = collection_.FindEffect("com.quorvel.mirelock.acencoder");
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

TEST_F(ACEncoderHost, ParametersAreTheModulesTable) {
  const std::vector<std::string> polarity = {"Bipolar", "Unipolar"};
  const Row expected[] = {
      {"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}},
      {"Enable L", kParameterUnitBoolean, 0, 1, 0, {}},
      {"Input Polarity L", kParameterUnitIndexed, 0, 1, 0, polarity},
      {"Min Output Level L", kParameterUnitGeneric, 0, 1, 0, {}},
      {"Max Output Level L", kParameterUnitGeneric, 0, 1, 1, {}},
      {"Enable R", kParameterUnitBoolean, 0, 1, 0, {}},
      {"Input Polarity R", kParameterUnitIndexed, 0, 1, 0, polarity},
      {"Min Output Level R", kParameterUnitGeneric, 0, 1, 0, {}},
      {"Max Output Level R", kParameterUnitGeneric, 0, 1, 1, {}},
  };
  ASSERT_EQ(std::size(expected), kACEncoderParameterCount);
  const std::vector<host::HostParameter> parameters = host_->Parameters();
  ASSERT_EQ(parameters.size(), kACEncoderParameterCount + 1);
  EXPECT_EQ(parameters[0].info.name, "Master Bypass");
  for (uint32_t i = 0; i < kACEncoderParameterCount; ++i) {
    const Row& row = expected[i];
    const ParameterDescription& d = kACEncoderParameterTable[i];
    EXPECT_STREQ(d.name, row.name);
    EXPECT_EQ(d.unit, row.unit) << row.name;
    EXPECT_EQ(d.min, row.min) << row.name;
    EXPECT_EQ(d.max, row.max) << row.name;
    EXPECT_EQ(d.default_value, row.defaultValue) << row.name;
    const hostapi::ParameterInfo& info = parameters[i + 1].info;
    EXPECT_EQ(info.name, row.name);
    EXPECT_EQ(info.valueStrings, row.options) << row.name;
    EXPECT_EQ(Module().GetParameterFlags(i), i == kParamOSCPortOffset ? 0x200000u : 0u);
  }
  // No place for the names: 0 even for a parameter that has none; a scope other than 0 fails.
  EXPECT_EQ(Module().GetParameterValueStrings(0, 1, nullptr), 0);
  CFArray* names = nullptr;
  EXPECT_EQ(Module().GetParameterValueStrings(0, 1, &names), kErrorInvalidParameter);
  EXPECT_EQ(Module().GetParameterValueStrings(1, 2, &names), kErrorInvalidParameter);
  EXPECT_EQ(names, nullptr);

  EXPECT_EQ(Text("OSC Port Offset", 0), "Off");
  EXPECT_NE(Text("OSC Port Offset", 3), "Off");
  EXPECT_EQ(Text("Input Polarity R", 1), "Unipolar");
  EXPECT_STREQ(Module().GetModuleName(), "Mirelock AC Encoder");
  EXPECT_STREQ(Module().GetGUIScriptName(), "gui_acencoder.lua");
  EXPECT_EQ(Module().GetModuleIdentifier(), "MRACEncoder");
  EXPECT_EQ(Module().Layout().inputs, 2);
  EXPECT_EQ(Module().Layout().outputs, 2);
  EXPECT_EQ(Module().Layout().oscPortParameter, 0);
}

TEST_F(ACEncoderHost, TheCarrierAlternatesAcrossMidiSlicesAndBlocks) {
  host_->SetParameter("Enable L", 1);
  host_->SetParameter("Enable R", 1);
  host_->SetParameter("Input Polarity R", 1);
  host_->SetParameter("Min Output Level R", 0.2);
  host_->SetParameter("Max Output Level R", 0.6);
  // Notes cut the 64-frame blocks into slices of odd lengths.
  std::vector<host::TimedMidiPacket> midi;
  for (int64_t t : {3, 8, 21, 64 + 5, 64 + 6, 128 + 33}) {
    hostapi::MidiPacket packet;
    packet.data[0] = 0x90;
    packet.data[1] = 60;
    packet.data[2] = 100;
    packet.length = 3;
    midi.push_back({t, packet});
  }
  const std::vector<std::vector<float>> out =
      host_->Render({std::vector<float>(200, 0.5f), std::vector<float>(200, 0.5f)}, 200, 64, midi);
  for (size_t i = 0; i < 200; ++i) {
    const float sign = i % 2 == 0 ? 1.0f : -1.0f;
    ASSERT_FLOAT_EQ(out[0][i], 0.75f * sign) << i;
    ASSERT_FLOAT_EQ(out[1][i], 0.4f * sign) << i;
  }
}

}  // namespace
