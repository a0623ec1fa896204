// The plug-in binaries export their entry points and nothing else, and mirelock.so takes none of
// the names of the libraries it carries inside itself (Lua, GLEW, FTGL, RtMidi) from outside, nor
// needs their shared objects. Once loaded, each stays loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hostapi/interfaces.h"
#include "support/run_process.h"

namespace {

using testsupport::Lines;

// The names in nm's output, the last word of each line, without a version.
std::set<std::string> Names(const std::vector<std::string>& args) {
  const testsupport::ProcessResult result = testsupport::RunProcess(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::set<std::string> names;
  for (const std::string& line : Lines(result.out)) {
    std::string name = line.substr(line.find_last_of(' ') + 1);
    if (name.empty() || name.back() == ':') continue;  // an archive member's heading
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

std::set<std::string> Exported(const std::string& binary) {
  return Names({MIRELOCK_NM, "-D", "--defined-only", binary});
}

std::vector<std::string> Needed(const std::string& binary) {
  const testsupport::ProcessResult result = testsupport::RunProcess({"readelf", "-d", binary});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> needed;
  for (const std::string& line : Lines(result.out)) {
    const size_t open = line.find("(NEEDED)");
    if (open != std::string::npos) needed.push_back(line.substr(line.find('[') + 1));
  }
  return needed;
}

TEST(ExportsTest, ThePlugInExportsOnlyItsEntry) {
  EXPECT_EQ(Exported(MIRELOCK_PLUGIN_PATH), std::set<std::string>{hostapi::kEntrySymbol});
}

TEST(ExportsTest, TheLv2AdapterExportsOnlyItsDescriptors) {
  EXPECT_EQ(Exported(MIRELOCK_LV2_PATH),
            (std::set<std::string>{"lv2_descriptor", "lv2ui_descriptor"}));
}

TEST(ExportsTest, ThePlugInImportsNoNameOfTheLibrariesItCarries) {
  const std::set<std::string> imported =
      Names({MIRELOCK_NM, "-D", "--undefined-only", MIRELOCK_PLUGIN_PATH});
  ASSERT_FALSE(imported.empty());
  std::istringstream archives(MIRELOCK_PRIVATE_ARCHIVES);
  for (std::string archive; std::getline(archives, archive, '|');) {
    SCOPED_TRACE(archive);
    const std::set<std::string> own = Names({MIRELOCK_NM, "-g", "--defined-only", archive});
    ASSERT_GT(own.size(), 5u);
    std::vector<std::string> taken;
    std::set_intersection(own.begin(), own.end(), imported.begin(), imported.end(),
                          std::back_inserter(taken));
    EXPECT_TRUE(taken.empty()) << taken.size() << " names, first " << taken.front();
  }
  for (const std::string& library : Needed(MIRELOCK_PLUGIN_PATH)) {
    for (const char* carried : {"liblua", "libGLEW", "libftgl", "librtmidi"}) {
      EXPECT_NE(library.rfind(carried, 0), 0u) << library;
    }
  }
}

// A host's dlclose leaves the binary in place: threads, timers and singletons of its instances
// may outlive it.
TEST(ExportsTest, ThePlugInBinariesStayLoadedAfterDlclose) {
  for (const char* binary : {MIRELOCK_PLUGIN_PATH, MIRELOCK_LV2_PATH}) {
    SCOPED_TRACE(binary);
    void* handle = dlopen(binary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    ASSERT_EQ(dlclose(handle), 0);
    void* again = dlopen(binary, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr);
    if (again != nullptr) dlclose(again);
  }
}

}  // namespace
