// The CV Input as the host sees it: its parameters, texts and names, and its modes through the
// render road, which cuts blocks into slices at MIDI events.
#include "modules/cvinput/cvinput_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/module_host.h"

namespace {

using namespace QvrlMirelockCVInput;

// The real module in the in-process host, with preferences and user folders of its own.
class CVInputHost : public testsupport::ModuleHostTest {
 protected:
  CVInputHost() : ModuleHostTest("cvinput") {}
};

using testsupport::ParameterRow;

// Checks the module's parameter table row by row against the host's view, then a few value texts,
// the module's names and its identifier.
TEST_F(CVInputHost, ParametersAreTheModulesTable) {
  const std::vector<std::string> modes = {"Decoder", "Generator", "Ordel Decoder"};
  const ParameterRow expected[] = {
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
  // The count has to match first, so the row-by-row comparison below never runs past either table.
  ASSERT_EQ(std::size(expected), kCVInputParameterCount);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectParameterTable(
      Module(), kCVInputParameterTable, host_->Parameters(), expected, {0, 5, 10}));
  // Parameter 0 is indexed but its row gives no value strings, so this query returns 0.
  EXPECT_EQ(Module().GetParameterValueStrings(0, 2, nullptr), 0);
  EXPECT_EQ(Text("OSC Port Offset", 0), "Off");
  // Smoothing spans -500..500, yet 0.5 still reads "Off" and 0.51 does not, so "Off" covers a
  // small band around zero rather than only exact zero.
  EXPECT_EQ(Text("Smoothing R", 0.5), "Off");
  EXPECT_NE(Text("Smoothing R", 0.51), "Off");
  // Zero is the top of Force Smooth's -1..0 range, and it gets a real text, so "Off" at zero is
  // not a rule for every parameter.
  EXPECT_NE(Text("Ordel Force Smooth", 0), "Off");
  EXPECT_EQ(Text("Mode L", 2), "Ordel Decoder");
  EXPECT_STREQ(Module().GetModuleName(), "Mirelock CV Input");
  EXPECT_STREQ(Module().GetGUIScriptName(), "gui_cvinput.lua");
  EXPECT_EQ(Module().GetModuleIdentifier(), "MRCVInput");
}

// L generates a carrier of ±0.125 at Level 0.5, and R decodes a constant 0.25 with Bipolar on and
// Scale -2 into ±0.5.
TEST_F(CVInputHost, GeneratorAndDecoderCountSamplesAcrossMidiSlices) {
  host_->SetParameter("Mode L", 1);  // Generator
  host_->SetParameter("Level L", 0.5);
  host_->SetParameter("Bipolar R", 1);
  host_->SetParameter("Scale R", -2);
  const std::vector<host::TimedMidiPacket> midi =
      testsupport::MidiAt({1, 4, 11, 64 + 3}, 0xB0, 1, 64);
  const std::vector<std::vector<float>> out =
      host_->Render({std::vector<float>(100, 0.7f), std::vector<float>(100, 0.25f)}, 100, 64, midi);
  for (size_t i = 0; i < 100; ++i) {
    // The sign comes from the absolute frame index, so the test passes only if the alternation
    // carries on unbroken across slice and block boundaries.
    const float sign = i % 2 == 0 ? 1.0f : -1.0f;
    ASSERT_EQ(out[0][i], 0.125f * sign) << i;
    ASSERT_EQ(out[1][i], -0.5f * sign) << i;
  }
}

}  // namespace
