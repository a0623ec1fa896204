// The scale list a Quantizer's scripts declare: new instances whose scripts declare other names
// leave nothing behind once they are gone, and the list is fixed once the instance is made.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/cf_types.h"
#include "modules/quantizer/quantizer_module.h"
#include "support/module_host.h"

namespace {

using QvrlMirelockQuantizer::QvrlMirelock;

// The options the host shows for "Scale L".
std::vector<std::string> ScaleOptions(const host::HostInstance& host) {
  const std::optional<host::HostParameter> scale = host.FindParameter("Scale L");
  return scale ? scale->info.valueStrings : std::vector<std::string>{};
}

// Each instance runs its scripts when it is made: one whose script was edited since declares
// another name. A host lists the options every time.
TEST(QuantizerScales, InstancesWhoseScriptsDeclareOtherNamesLeaveNothingBehind) {
  testsupport::ModuleInstance first("quantizer");
  const std::filesystem::path scripts = std::filesystem::path(::getenv("MIRELOCK_DATA_DIR")) /
                                        "Quorvel" / "Mirelock Quantizer" / "Scripts";
  std::filesystem::create_directories(scripts);
  const auto runOnce = [&](int i) {
    const std::string name = "Edited " + std::to_string(i);
    std::ofstream(scripts / "scales.lua") << "addScale('" << name << "', {1, 4, 8})\n";
    const std::unique_ptr<host::HostInstance> host = first.NewInstance(48000, 64);
    const std::vector<std::string> options = ScaleOptions(*host);
    ASSERT_EQ(options.size(), 13u);
    EXPECT_EQ(options.back(), name);
    host->Render({std::vector<float>(64, 0.1f)}, 64, 64);
  };
  // Whatever is made once per process is made here.
  runOnce(0);
  runOnce(1);
  const int64_t live = CFLiveObjectCount();
  for (int i = 2; i < 42; ++i) runOnce(i);
  EXPECT_EQ(CFLiveObjectCount(), live);
}

TEST(QuantizerScales, TheListIsFixedOnceTheInstanceIsMade) {
  testsupport::ModuleInstance instance("quantizer");
  auto& quantizer = static_cast<QvrlMirelock&>(instance.Module());
  const std::vector<std::string> before = ScaleOptions(instance.Host());
  ASSERT_EQ(before.size(), 12u);
  // From a handler or a timer, later: neither the list nor the range changes, through a reset
  // too.
  quantizer.AddScale("Late", 0x1);
  quantizer.AddScale("Major", 0x1);
  instance.Host().ResetProcessing();
  EXPECT_EQ(ScaleOptions(instance.Host()), before);
  ASSERT_EQ(quantizer.Scales().size(), 12u);
  EXPECT_EQ(quantizer.Scales()[0].mask, 0xAB5);
  EXPECT_EQ(instance.Host().FindParameter("Scale R")->info.maxValue, 11.0);
}

}  // namespace
