// The AC Encoder as the host sees it: its parameters, texts and names, and its carrier through the
// render road, which cuts blocks into slices at MIDI events.
#include "modules/acencoder/acencoder_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/module_host.h"

namespace {

using namespace QvrlMirelockACEncoder;

// The real module in the in-process host, with preferences and user folders of its own.
class ACEncoderHost : public testsupport::ModuleHostTest {
 protected:
  ACEncoderHost() : ModuleHostTest("acencoder") {}
};

using testsupport::ParameterRow;

TEST_F(ACEncoderHost, ParametersAreTheModulesTable) {
  const std::vector<std::string> polarity = {"Bipolar", "Unipolar"};
  const ParameterRow expected[] = {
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
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectParameterTable(
      Module(), kACEncoderParameterTable, host_->Parameters(), expected, {kParamOSCPortOffset}));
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
  const std::vector<host::TimedMidiPacket> midi =
      testsupport::MidiAt({3, 8, 21, 64 + 5, 64 + 6, 128 + 33}, 0x90, 60, 100);
  const std::vector<std::vector<float>> out =
      host_->Render({std::vector<float>(200, 0.5f), std::vector<float>(200, 0.5f)}, 200, 64, midi);
  for (size_t i = 0; i < 200; ++i) {
    const float sign = i % 2 == 0 ? 1.0f : -1.0f;
    ASSERT_FLOAT_EQ(out[0][i], 0.75f * sign) << i;
    ASSERT_FLOAT_EQ(out[1][i], 0.4f * sign) << i;
  }
}

}  // namespace
