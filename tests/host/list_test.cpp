// Runs mirelock-host as a user would and checks what it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_process.h"

namespace {

// Reads the whole file through its stream buffer. A file that cannot be opened gives an empty
// string, so the comparison below then fails instead of crashing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Standard output must match list_expected.txt byte for byte, so any change to the listing's
// wording or layout needs that file changed with it; stderr is shown only when the exit code is
// not 0.
TEST(HostListTest, PrintsTheTwentyModulesAsDescribed) {
  const testsupport::ProcessResult r =
      testsupport::RunProcess({MIRELOCK_HOST_PATH, "list", "--plugin", MIRELOCK_PLUGIN_PATH});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadFile(MIRELOCK_TEST_DATA "/list_expected.txt"));
}

// The two load failures must give exactly exit code 1 and different texts: "cannot load plug-in"
// for a path that does not load, and "not a plug-in" for a library that loads but lacks the entry
// symbol.
TEST(HostListTest, UnloadableFilesAreReportedNotCrashed) {
  const testsupport::ProcessResult missing =
      testsupport::RunProcess({MIRELOCK_HOST_PATH, "list", "--plugin", "/nonexistent/mirelock.so"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot load plug-in"), std::string::npos) << missing.err;

  // A shared object without the entry symbol.
  const testsupport::ProcessResult wrong =
      testsupport::RunProcess({MIRELOCK_HOST_PATH, "list", "--plugin", "libm.so.6"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.err.find("not a plug-in"), std::string::npos) << wrong.err;
}

// With no arguments, only a non-zero exit and the word "subcommand" on stderr are required, not
// the whole wording.
TEST(HostListTest, CommandLineErrorsExplainThemselves) {
  const testsupport::ProcessResult none = testsupport::RunProcess({MIRELOCK_HOST_PATH});
  EXPECT_NE(none.exitCode, 0);
  EXPECT_NE(none.err.find("subcommand"), std::string::npos) << none.err;
}

}  // namespace
