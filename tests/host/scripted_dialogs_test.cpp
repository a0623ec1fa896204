// No test asks a person: under a live X server, with zenity and the desktop's opener on PATH,
// every dialog of a test process, of a test binary started by hand and of a mirelock-host a test
// starts is answered by the script. Stand-ins for zenity and xdg-open in front of PATH record
// every start, so a dialog that would have opened a window shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/au_base.h"
#include "platform/ui/dialog_service.h"
#include "support/host_cli.h"
#include "support/module_host.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

// Xlib last: its macros would break the headers above.
#include "support/x_user.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRemoveAll =
    "question|Remove All Mappings|This will completely remove all currently set up MIDI "
    "mappings.\nAre you sure?";

// The Learner's "Remove All" button over the whole window.
constexpr const char* kLearnerSkin = R"(
function getWindowSize() return 200, 100 end
function getFont() return {{name = "DejaVuSans.ttf", size = 12}} end
getLabelFont = getFont
getTextFieldFont = getFont
function createUI()
  add(propertyTriggerButton(64132, "Remove All", "Remove all MIDI mappings", 0, 0, 200, 100))
end
)";

class ScriptedDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0') << "the test's X server is not running";
    const fs::path bin = folder_.Path() / "bin";
    fs::create_directories(bin);
    for (const char* program : {"zenity", "xdg-open"}) {
      const fs::path path = bin / program;
      std::ofstream(path) << "#!/bin/sh\nprintf '%s %s\\n' \"$0\" \"$*\" >> \"" << Record()
                          << "\"\nexit 1\n";
      ::chmod(path.c_str(), 0755);
    }
    const char* path = std::getenv("PATH");
    path_before_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin.string() + ":" + path_before_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", path_before_.c_str(), 1); }

  std::string Record() const { return folder_.File("started"); }
  // Every start of a stand-in, one line each.
  std::string Started() const { return hostcli::ReadFile(Record()); }

  testsupport::TempFolder folder_;
  std::string path_before_;
};

TEST_F(ScriptedDialogsTest, EveryDialogOfATestProcessIsAnsweredByTheScript) {
  auto* scripted = dynamic_cast<platform::ui::ScriptedDialogService*>(&platform::ui::Dialogs());
  ASSERT_NE(scripted, nullptr) << "the default dialog service of a test is not the scripted one";
  testsupport::ModuleInstance learner("learner");
  const uint8_t press = 1;
  EXPECT_EQ(learner.Module().SetPropertyAndNotify(kPropertyRemoveAllMappings, &press, 1), 0);
  platform::ui::DialogService& dialogs = platform::ui::Dialogs();
  dialogs.ShowMessage("Message", "text");
  dialogs.ShowError("Error", "text");
  EXPECT_EQ(dialogs.EnterText("Enter", "prompt", "initial"), std::nullopt);
  EXPECT_EQ(dialogs.ChooseItem("Choose", "prompt", {"a"}), std::nullopt);
  EXPECT_EQ(dialogs.ChooseFileToOpen("Open", {}), std::nullopt);
  EXPECT_EQ(dialogs.ChooseFileToSave("Save", {}, "txt"), std::nullopt);
  EXPECT_TRUE(dialogs.OpenLocation("/tmp"));
  const std::vector<std::string> asked = scripted->Asked();
  ASSERT_EQ(asked.size(), 8u);
  EXPECT_EQ(asked[0], kRemoveAll);
  EXPECT_EQ(Started(), "");
}

// A developer running a test binary from a desktop terminal, without ctest's environment.
TEST_F(ScriptedDialogsTest, ATestBinaryStartedByHandAsksNoPerson) {
  const char* mode = std::getenv("MIRELOCK_TEST_MODE");
  const std::string mode_before = mode != nullptr ? mode : "";
  ::unsetenv("MIRELOCK_TEST_MODE");
  const testsupport::ProcessResult r = testsupport::RunProcess(
      {fs::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=ScriptedDialogsTest.EveryDialogOfATestProcessIsAnsweredByTheScript"});
  if (mode != nullptr) ::setenv("MIRELOCK_TEST_MODE", mode_before.c_str(), 1);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  EXPECT_EQ(Started(), "");
}

// The Learner's "Remove All Mappings" clicked in the editor of a mirelock-host the test started.
TEST_F(ScriptedDialogsTest, AnEditorInAHostTheTestStartedAsksNoPerson) {
  hostcli::UseUserFolders(folder_.Path());
  std::ofstream(hostcli::UseSkin(folder_.Path(), "Test") / "gui_learner.lua") << kLearnerSkin;
  testsupport::ProcessResult result;
  std::thread host([&] {
    result = testsupport::RunProcess({MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH, "edit",
                                      "learner", "--seconds", "120"});
  });
  testsupport::XUser user;
  ASSERT_TRUE(user.Available()) << "the X server has no XTest";
  const Window window = user.WaitFor("Mirelock learner");
  bool clicked = false;
  if (window != 0) {
    clicked = user.Click(window, 100, 50);
    user.RequestClose(window);
  }
  host.join();
  hostcli::LeaveUserFolders();
  ASSERT_NE(window, 0u) << "the editor's window did not open\n" << result.err;
  EXPECT_TRUE(clicked);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find(std::string("Mirelock dialog answered by the script: ") + kRemoveAll),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Started(), "");
}

}  // namespace
