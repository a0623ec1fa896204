// The Function module as the host sees it: its parameters, texts and names, its curves through the
// render road and the display values it publishes for the editor.
#include "modules/function/function_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/module_host.h"

namespace {

using namespace QvrlMirelockFunction;

// The real module in the in-process host, with preferences and user folders of its own.
class FunctionHost : public testsupport::ModuleHostTest {
 protected:
  FunctionHost() : ModuleHostTest("Function") {}
};

using testsupport::ParameterRow;

TEST_F(FunctionHost, ParametersAreTheModulesTable) {
  const std::vector<std::string> curves = {"Linear", "Logarithm", "Exponential", "Absolute"};
  std::vector<ParameterRow> expected = {{"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}}};
  for (const char* side : {"L", "R"}) {
    const ParameterRow rows[] = {
        {"Enable ", kParameterUnitBoolean, 0, 1, 0, {}},
        {"Function ", kParameterUnitIndexed, 0, 3, 0, curves},
        {"Input Scale ", kParameterUnitGeneric, -2, 2, 1, {}},
        {"Input Offset ", kParameterUnitGeneric, -1, 1, 0, {}},
        {"Output Scale ", kParameterUnitGeneric, -2, 2, 1, {}},
        {"Output Offset ", kParameterUnitGeneric, -1, 1, 0, {}},
    };
    for (ParameterRow r : rows) {
      r.name += side;
      expected.push_back(r);
    }
  }
  ASSERT_EQ(expected.size(), kFunctionParameterCount);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectParameterTable(Module(), kFunctionParameterTable,
                                                            host_->Parameters(), expected, {0}));
  EXPECT_EQ(Module().GetParameterValueStrings(0, 3, nullptr), 0);
  EXPECT_EQ(Text("OSC Port Offset", 0), "Off");
  EXPECT_EQ(Text("Function R", 2), "Exponential");
  EXPECT_STREQ(Module().GetModuleName(), "Mirelock Function");
  EXPECT_STREQ(Module().GetGUIScriptName(), "gui_function.lua");
  EXPECT_EQ(Module().GetModuleIdentifier(), "MRFunction");
}

TEST_F(FunctionHost, CurvesRenderAndTheDisplayShowsEachSlicesFirstSample) {
  host_->SetParameter("Enable L", 1);
  host_->SetParameter("Function L", 1);  // Logarithm
  host_->SetParameter("Input Scale L", 2);
  host_->SetParameter("Output Scale L", 0.5);
  host_->SetParameter("Output Offset L", 0.25);
  // R stays disabled: a copy of its input.
  std::vector<float> left(70);
  std::vector<float> right(70);
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.5f + 0.01f * static_cast<float>(i);
    right[i] = -0.3f * static_cast<float>(i);
  }
  const std::vector<std::vector<float>> out = host_->Render({left, right}, 70, 64);
  for (size_t i = 0; i < left.size(); ++i) {
    ASSERT_NEAR(out[0][i], (std::log2(2.0 * left[i]) + 1.0) * 0.5 + 0.25, 1e-6) << i;
    ASSERT_EQ(out[1][i], right[i]) << i;
  }
  // The second block (frames 64..69) was the last slice.
  const ModuleDisplayBlock& display = *Module().GetDisplayBlock();
  EXPECT_FLOAT_EQ(display.LoadF32(kDisplayArgument), 2.0f * left[64]);
  EXPECT_EQ(display.LoadF32(kDisplayOutput), out[0][64]);
  EXPECT_EQ(display.LoadF32(kDisplayArgument + 4), right[64]);
  EXPECT_EQ(display.LoadF32(kDisplayOutput + 4), right[64]);
  EXPECT_EQ(kDisplayArgument, 48u);
  EXPECT_EQ(kDisplayOutput, 56u);
}

}  // namespace
