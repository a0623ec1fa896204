// The SMUX as the host sees it: its parameters, texts and names, and the multiplexing of its
// main and side-chain inputs through the render road, which cuts blocks at MIDI events.
#include "modules/smux/smux_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/module_host.h"

namespace {

using namespace QvrlMirelockSMUX;

// The real module in the in-process host, with preferences and user folders of its own.
class SMUXHost : public testsupport::ModuleHostTest {
 protected:
  SMUXHost() : ModuleHostTest("smux") {}
  // Input k (1..4) carries k at every sample.
  std::vector<std::vector<float>> Inputs(size_t frames) {
    std::vector<std::vector<float>> in;
    for (float k = 1; k <= 4; ++k) in.emplace_back(frames, k);
    return in;
  }
};

TEST_F(SMUXHost, ParametersAreTheModulesTable) {
  // No option names at all.
  const testsupport::ParameterRow expected[] = {
      {"Flip L", kParameterUnitBoolean, 0, 1, 0, {}},
      {"Flip R", kParameterUnitBoolean, 0, 1, 0, {}},
      {"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}},
  };
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectParameterTable(Module(), kSMUXParameterTable,
                                                            host_->Parameters(), expected, {2}));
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
  const std::vector<host::TimedMidiPacket> midi =
      testsupport::MidiAt({3, 8, 64 + 1, 64 + 4}, 0x90, 64, 90);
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
