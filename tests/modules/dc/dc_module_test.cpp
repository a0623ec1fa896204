// The DC module as the host sees it: its parameters, texts and names, and its output through the
// render road at the host's sample rate.
#include "modules/dc/dc_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/module_host.h"

namespace {

using namespace QvrlMirelockDC;

// The real module in the in-process host, with preferences and user folders of its own.
class DCHost : public testsupport::ModuleHostTest {
 protected:
  DCHost() : ModuleHostTest("dc", 44100) {}
};

using testsupport::ParameterRow;

TEST_F(DCHost, ParametersAreTheModulesTable) {
  const ParameterRow expected[] = {
      {"Output Positive L", kParameterUnitGeneric, 0, 1, 0, {}},
      {"Output Symmetric L", kParameterUnitGeneric, -1, 1, 0, {}},
      {"Multiplier L", kParameterUnitGeneric, -2, 2, 1, {}},
      {"Input Add L", kParameterUnitGeneric, 0, 1, 0, {}},
      {"Input Multiply L", kParameterUnitGeneric, 0, 1, 0, {}},
      {"Output Positive R", kParameterUnitGeneric, 0, 1, 0, {}},
      {"Output Symmetric R", kParameterUnitGeneric, -1, 1, 0, {}},
      {"Multiplier R", kParameterUnitGeneric, -2, 2, 1, {}},
      {"Input Add R", kParameterUnitGeneric, 0, 1, 0, {}},
      {"Input Multiply R", kParameterUnitGeneric, 0, 1, 0, {}},
      {"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}},
      {"Smoothing L", kParameterUnitMilliseconds, -500, 500, 0, {}},
      {"Smoothing R", kParameterUnitMilliseconds, -500, 500, 0, {}},
  };
  ASSERT_EQ(std::size(expected), kDCParameterCount);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectParameterTable(
      Module(), kDCParameterTable, host_->Parameters(), expected, {10, 11, 12}));
  // No option names at all: the base's answer, whatever is asked.
  CFArray* names = nullptr;
  EXPECT_EQ(Module().GetParameterValueStrings(0, 10, &names), kErrorInvalidParameter);
  EXPECT_EQ(names, nullptr);

  EXPECT_EQ(Text("OSC Port Offset", 0), "Off");
  EXPECT_NE(Text("OSC Port Offset", 1), "Off");
  EXPECT_EQ(Text("Smoothing L", 0.5), "Off");
  EXPECT_EQ(Text("Smoothing R", -0.5), "Off");
  EXPECT_NE(Text("Smoothing L", 0.51), "Off");
  EXPECT_NE(Text("Multiplier L", 0), "Off");
  EXPECT_STREQ(Module().GetModuleName(), "Mirelock DC");
  EXPECT_STREQ(Module().GetGUIScriptName(), "gui_dc.lua");
  EXPECT_EQ(Module().Layout().oscPortParameter, 10);
}

TEST_F(DCHost, SmoothingFollowsTheHostsSampleRate) {
  host_->SetParameter("Output Positive L", 1);
  host_->SetParameter("Smoothing L", 0.4);  // 17.64 samples at 44.1 kHz
  host_->SetParameter("Output Symmetric R", -0.5);
  host_->SetParameter("Input Multiply R", 1);
  const std::vector<std::vector<float>> out =
      host_->Render({std::vector<float>(100, 0.0f), std::vector<float>(100, 0.5f)}, 100, 64);
  const float slew = static_cast<float>(2.0 / (0.4 * 0.001 * 44100.0));
  EXPECT_FLOAT_EQ(out[0][0], slew);
  EXPECT_FLOAT_EQ(out[0][7], 8 * slew);
  EXPECT_EQ(out[0][99], 1.0f);
  for (float v : out[1]) ASSERT_FLOAT_EQ(v, -0.25f);
}

}  // namespace
