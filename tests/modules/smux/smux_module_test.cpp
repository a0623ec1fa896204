// The SMUX as the host sees it: its parameters, texts and names, and the multiplexing of its
// main and side-chain inputs through the render road, which cuts blocks at MIDI events.
#include "modules/smux/smux_module.h"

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

using namespace QvrlMirelockSMUX;

// The real module in the in-process host, with preferences and user folders of its own.
class SMUXHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MIRELOCK_CONFIG_DIR", folder_.File("config").c_str(), 1);
    ::setenv("MIRELOCK_DATA_DIR", folder_.File("data").c_str(), 1);
    ASSERT_EQ(GetEffectDescriptions(&collection_), 0);
    const host::HostEffect* effect = collection_.FindEffect("com.quorvel.mirelock.smux");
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
  // Input k (1..4) carries k at every sample.
  std::vector<std::vector<float>> Inputs(size_t frames) {
    std::vector<std::vector<float>> in;
    for (float k = 1; k <= 4; ++k) in.emplace_back(frames, k);
    return in;
  }

  testsupport::TempFolder folder_;
  host::HostCollection collection_;
  std::unique_ptr<host::HostInstance> host_;
};

TEST_F(SMUXHost, ParametersAreTheModulesTable) {
  const std::vector<host::HostParameter> parameters = host_->Parameters();
  ASSERT_EQ(parameters.size(), kSMUXParameterCount + 1);
  const char* names[] = {"Flip L", "Flip R", "OSC Port Offset"};
  const uint32_t units[] = {kParameterUnitBoolean, kParameterUnitBoolean, kParameterUnitIndexed};
  const float maxima[] = {1, 1, 100};
  for (uint32_t i = 0; i < kSMUXParameterCount; ++i) {
    const ParameterDescription& d = kSMUXParameterTable[i];
    EXPECT_STREQ(d.name, names[i]);
    EXPECT_EQ(d.unit, units[i]);
    EXPECT_EQ(d.min, 0.0f);
    EXPECT_EQ(d.max, maxima[i]);
    EXPECT_EQ(d.default_value, 0.0f);
    EXPECT_EQ(parameters[i + 1].info.name, names[i]);
    EXPECT_TRUE(parameters[i + 1].info.valueStrings.empty());
    EXPECT_EQ(Module().GetParameterFlags(i), i == 2 ? 0x200000u : 0u);
  }
  // The shared empty answer: 0 without a place for the result, else no names.
  CFArray* list = nullptr;
  EXPECT_EQ(Module().GetParameterValueStrings(0, 2, nullptr), 0);
  EXPECT_EQ(Module().GetParameterValueStrings(0, 2, &list), kErrorInvalidParameter);
  EXPECT_EQ(Module().GetParameterValueStrings(0, 0, &list), kErrorInvalidParameter);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(Text("OSC Port Offset", 0), "Off");
  EXPECT_NE(Text("OSC Port Offset", 2), "Off");
  EXPECT_STREQ(Module().GetModuleName(), "Mirelock SMUX");
  EXPECT_STREQ(Module().GetGUIScriptName(), "gui_smux.lua");
  EXPECT_EQ(Module().Layout().inputs, 4);
  EXPECT_EQ(Module().Layout().sideChainInputs, 2);
  EXPECT_EQ(Module().Layout().oscPortParameter, 2);
  EXPECT_EQ(host_->Layout().Inputs(), 4);
}

TEST_F(SMUXHost, SideChainsFeedOutputRAndMidiSlicesKeepTheAlternation) {
  host_->SetParameter("Flip R", 1);
  std::vector<host::TimedMidiPacket> midi;
  for (int64_t t : {3, 8, 64 + 1, 64 + 4}) {
    hostapi::MidiPacket packet;
    packet.data[0] = 0x90;
    packet.data[1] = 64;
    packet.data[2] = 90;
    packet.length = 3;
    midi.push_back({t, packet});
  }
  const std::vector<std::vector<float>> out = host_->Render(Inputs(150), 150, 64, midi);
  for (size_t i = 0; i < 150; ++i) {
    ASSERT_EQ(out[0][i], i % 2 == 0 ? 1.0f : 2.0f) << i;
    ASSERT_EQ(out[1][i], i % 2 == 0 ? 4.0f : 3.0f) << i;
  }
}

TEST_F(SMUXHost, AnUnconnectedSideChainReadsSilence) {
  host_->SetSideChainConnected(1, false);  // the field of input 4
  const std::vector<std::vector<float>> out = host_->Render(Inputs(10), 10, 64);
  for (size_t i = 0; i < 10; ++i) ASSERT_EQ(out[1][i], i % 2 == 0 ? 3.0f : 0.0f) << i;
}

}  // namespace
