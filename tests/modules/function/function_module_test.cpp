// The Function module as the host sees it: its parameters, texts and names, its curves through the
// render road and the display values it publishes for the editor.
#include "modules/function/function_module.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/module_table.h"
#include "host/host_collection.h"
#include "host/host_instance.h"
#include "support/temp_folder.h"

namespace {

using namespace QvrlMirelockFunction;

// The real module in the in-process host, with preferences and user folders of its own.
class FunctionHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MIRELOCK_CONFIG_DIR", folder_.File("config").c_str(), 1);
    ::setenv("MIRELOCK_DATA_DIR", folder_.File("data").c_str(), 1);
    ASSERT_EQ(GetEffectDescriptions(&collection_), 0);
    const host::HostEffect* effect = collection_.FindEffect("com.quorvel.mirelock.Function");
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

TEST_F(FunctionHost, ParametersAreTheModulesTable) {
  const std::vector<std::string> curves = {"Linear", "Logarithm", "Exponential", "Absolute"};
  std::vector<Row> expected = {{"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}}};
  for (const char* side : {"L", "R"}) {
    const std::string s = side;
    const Row rows[] = {
        {"Enable ", kParameterUnitBoolean, 0, 1, 0, {}},
        {"Function ", kParameterUnitIndexed, 0, 3, 0, curves},
        {"Input Scale ", kParameterUnitGeneric, -2, 2, 1, {}},
        {"Input Offset ", kParameterUnitGeneric, -1, 1, 0, {}},
        {"Output Scale ", kParameterUnitGeneric, -2, 2, 1, {}},
        {"Output Offset ", kParameterUnitGeneric, -1, 1, 0, {}},
    };
    for (const Row& r : rows) expected.push_back(r);
  }
  ASSERT_EQ(expected.size(), kFunctionParameterCount);
  const std::vector<host::HostParameter> parameters = host_->Parameters();
  ASSERT_EQ(parameters.size(), kFunctionParameterCount + 1);
  for (uint32_t i = 0; i < kFunctionParameterCount; ++i) {
    const Row& row = expected[i];
    const std::string name =
        i == 0 ? std::string(row.name) : std::string(row.name) + (i <= 6 ? "L" : "R");
    const ParameterDescription& d = kFunctionParameterTable[i];
    EXPECT_EQ(d.name, name);
    EXPECT_EQ(d.unit, row.unit) << name;
    EXPECT_EQ(d.min, row.min) << name;
    EXPECT_EQ(d.max, row.max) << name;
    EXPECT_EQ(d.default_value, row.defaultValue) << name;
    EXPECT_EQ(parameters[i + 1].info.name, name);
    EXPECT_EQ(parameters[i + 1].info.valueStrings, row.options) << name;
    EXPECT_EQ(Module().GetParameterFlags(i), i == 0 ? 0x200000u : 0u) << name;
  }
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
