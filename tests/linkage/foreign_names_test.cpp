// A host that carries its own Lua, GLEW, FTGL or RtMidi under the same names cannot capture the
// plug-in's calls: a library defining every name of those libraries, unversioned, each aborting
// when reached, is loaded before the plug-in while every module is created (their start-up scripts
// run), renders and opens its editor under Xvfb, and while an LV2 host runs the bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/editor_layouts.h"
#include "support/host_cli.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kReached = "foreign library reached";

// `args` run with the foreign library loaded before everything else.
testsupport::ProcessResult RunWithForeignNames(std::vector<std::string> args) {
  args.insert(args.begin(), {"env", std::string("LD_PRELOAD=") + MIRELOCK_FOREIGN_NAMES});
  return testsupport::RunProcess(args);
}

class ForeignNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { hostcli::UseUserFolders(folder_.Path()); }
  void TearDown() override { hostcli::LeaveUserFolders(); }

  testsupport::TempFolder folder_;
};

TEST_F(ForeignNamesTest, ItCapturesAProgramLinkedAgainstTheSharedLibraries) {
  for (const char* library : {"lua", "glew"}) {
    SCOPED_TRACE(library);
    const auto result = RunWithForeignNames({MIRELOCK_FOREIGN_CONTROL, library});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find(kReached), std::string::npos) << result.err;
  }
}

TEST_F(ForeignNamesTest, EveryModuleStartsAndRendersWithoutReachingIt) {
  std::vector<std::string> args = {MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH, "render",
                                   testsupport::kBuiltInLayouts[0].module};
  for (size_t i = 1; i < std::size(testsupport::kBuiltInLayouts); ++i) {
    args.insert(args.end(), {"--instance", testsupport::kBuiltInLayouts[i].module});
  }
  const std::string out = folder_.File("all.wav");
  args.insert(args.end(), {"--seconds", "0.5", "--out", out});
  const auto result = RunWithForeignNames(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err.find(kReached), std::string::npos) << result.err;
  EXPECT_GT(fs::file_size(out), 0u);
}

TEST_F(ForeignNamesTest, EveryEditorOpensAndDrawsWithoutReachingIt) {
  for (const testsupport::EditorLayout& layout : testsupport::kBuiltInLayouts) {
    SCOPED_TRACE(layout.module);
    const std::string png = folder_.File(std::string(layout.module) + ".png");
    const auto result = RunWithForeignNames({MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH,
                                             "edit", layout.module, "--screenshot", png});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find(kReached), std::string::npos) << result.err;
    EXPECT_TRUE(fs::exists(png));
  }
}

TEST_F(ForeignNamesTest, AnLv2HostRunsTheBundleWithoutReachingIt) {
  const std::string in = folder_.File("in.wav");
  const std::string out = folder_.File("out.wav");
  hostcli::WriteWav(in, 2, 48000, 4800);
  const auto result = RunWithForeignNames(
      {"env", "LV2_PATH=" + fs::path(MIRELOCK_LV2_BUNDLE).parent_path().string(), "lv2apply", "-i",
       in, "-o", out, "urn:com.quorvel.mirelock.lfo"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err.find(kReached), std::string::npos) << result.err;
  EXPECT_TRUE(fs::exists(out));
}

}  // namespace
