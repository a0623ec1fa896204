// The DC module as the host sees it: its parameters, texts and names, and its output through the
// render road at the host's sample rate.
#include "modules/dc/dc_module.h"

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

using namespace QvrlMirelockDC;

// The real module in the in-process host, with preferences and user folders of its own.
class DCHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MIRELOCK_CONFIG_DIR", folder_.File("config").c_str(), 1);
    ::setenv("MIRELOCK_DATA_DIR", folder_.File("data").c_str(), 1);
    ASSERT_EQ(GetEffectDescriptions(&collection_), 0);
    const host::HostEffect* effect = collection_.FindEffect("com.quorvel.mirelock.dc");
    ASSERT_NE(effect, nullptr);
    host_ = std::make_unique<host::HostInstance>(*effect, 44100, 64);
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
};

TEST_F(DCHost, ParametersAreTheModulesTable) {
  const Row expected[] = {
      {"Output Positive L", kParameterUnitGeneric, 0, 1, 0},
      {"Output Symmetric L", kParameterUnitGeneric, -1, 1, 0},
      {"Multiplier L", kParameterUnitGeneric, -2, 2, 1},
      {"Input Add L", kParameterUnitGeneric, 0, 1, 0},
      {"Input Multiply L", kParameterUnitGeneric, 0, 1, 0},
      {"Output Positive R", kParameterUnitGeneric, 0, 1, 0},
      {"Output Symmetric R", kParameterUnitGeneric, -1, 1, 0},
      {"Multiplier R", kParameterUnitGeneric, -2, 2, 1},
      {"Input Add R", kParameterUnitGeneric, 0, 1, 0},
      {"Input Multiply R", kParameterUnitGeneric, 0, 1, 0},
      {"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0},
      {"Smoothing L", kParameterUnitMilliseconds, -500, 500, 0},
      {"Smoothing R", kParameterUnitMilliseconds, -500, 500, 0},
  };
  ASSERT_EQ(std::size(expected), kDCParameterCount);
  const std::vector<host::HostParameter> parameters = host_->Parameters();
  ASSERT_EQ(parameters.size(), kDCParameterCount + 1);
  for (uint32_t i = 0; i < kDCParameterCount; ++i) {
    const Row& row = expected[i];
    const ParameterDescription& d = kDCParameterTable[i];
    EXPECT_STREQ(d.name, row.name);
    EXPECT_EQ(d.unit, row.unit) << row.name;
    EXPECT_EQ(d.min, row.min) << row.name;
    EXPECT_EQ(d.max, row.max) << row.name;
    EXPECT_EQ(d.default_value, row.defaultValue) << row.name;
    EXPECT_EQ(parameters[i + 1].info.name, row.name);
    EXPECT_TRUE(parameters[i + 1].info.valueStrings.empty()) << row.name;
    EXPECT_EQ(Module().GetParameterFlags(i), i >= 10 ? 0x200000u : 0u) << row.name;
  }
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
