// Every dialog an editor opens belongs to the editor's top-level window (WM_TRANSIENT_FOR), in
// the reference host and in jalv.gtk3, where the editor sits three windows deep: the calibration
// file choosers, the error box, the About and Preferences dialog, the MIDI browser and "Enter
// Property". These dialogs are the real zenity's, shown under Xvfb: the test opts in to them
// (MIRELOCK_TEST_MODE=0 for the programs it starts) and closes each one itself by ending its
// process, within a deadline.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/host_cli.h"
#include "support/jack_peer.h"
#include "support/run_process.h"
#include "support/skip.h"
#include "support/temp_folder.h"

// Xlib last: its macros would break the headers above.
#include "support/dialog_windows.h"
#include "support/x_user.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loaded machine may take long to start a host.
constexpr auto kStartPatience = 60s;
constexpr int kWidth = 500;
constexpr int kHeight = 100;

// One control per dialog, each a column 100 pixels wide over the whole window.
constexpr const char* kSkin = R"(
function getWindowSize() return 500, 100 end
function getFont() return {{name = "DejaVuSans.ttf", size = 12}} end
getLabelFont = getFont
getTextFieldFont = getFont
function createUI()
  add(button("VCLoad", "Load", 0, 0, 100, 100))
  add(button("VCSave", "Save", 100, 0, 100, 100))
  add(button("Prefs", "Prefs", 200, 0, 100, 100))
  add(midiBrowseButton("Browse", "Browse for MIDI target", 64100, 300, 0, 100, 100))
  add(propertyTextField(64121, "Name of the calibration", 400, 0, 100, 100))
end
)";

struct DialogCase {
  const char* name;
  int x;                // where the control is clicked, in the editor's pixels
  const char* title;    // the dialog window's name
  bool answer_chooser;  // the chooser picks a file that is no calibration: the error box shows
};

const DialogCase kCases[] = {
    {"calibration load chooser", 50, "Please choose a calibration file", false},
    {"calibration save chooser", 150, nullptr, false},
    {"error box", 50, "Error", true},
    {"MIDI browser", 350, "MIDI Browser", false},
    {"Enter Property", 450, "Enter Property", false},
    // Last: the editor drops the input that came while its own dialog was up, and the dialog's
    // window goes before the editor is back.
    {"About and Preferences", 250, "About", false},
};

class EditorDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0') << "the test's X server is not running";
    real_zenity_ = testsupport::ProgramOnPath("zenity");
    ASSERT_FALSE(real_zenity_.empty()) << "zenity is not installed (scripts/install-deps.sh)";
    hostcli::UseUserFolders(folder_.Path());
    std::ofstream(hostcli::UseSkin(folder_.Path(), "Test") / "gui_voicecontroller.lua") << kSkin;
    std::ofstream(folder_.File("not-a-calibration.txt")) << "nothing to read here\n";
    // zenity itself, but for its file choosers once the test puts an answer in place.
    const fs::path bin = folder_.Path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "zenity") << "#!/bin/sh\n"
                                     "if [ -e \""
                                  << Answer()
                                  << "\" ]; then\n"
                                     "  for a; do\n"
                                     "    if [ \"$a\" = --file-selection ]; then cat \""
                                  << Answer()
                                  << "\"; exit 0; fi\n"
                                     "  done\n"
                                     "fi\n"
                                     "exec \""
                                  << real_zenity_ << "\" \"$@\"\n";
    ::chmod((bin / "zenity").c_str(), 0755);
    const char* path = std::getenv("PATH");
    path_before_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin.string() + ":" + path_before_).c_str(), 1);
    // The programs this test starts show real dialogs, which the test closes.
    ::setenv("MIRELOCK_TEST_MODE", "0", 1);
    // Without a session bus the file choosers keep their settings in memory, and no dialog
    // looks for the accessibility bus.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(user_.Available()) << "the X server has no XTest";
    x_ = user_.Connection();
  }
  void TearDown() override {
    ::setenv("MIRELOCK_TEST_MODE", "1", 1);
    ::unsetenv("GSETTINGS_BACKEND");
    ::unsetenv("NO_AT_BRIDGE");
    ::setenv("PATH", path_before_.c_str(), 1);
    hostcli::LeaveUserFolders();
  }

  std::string Answer() const { return folder_.File("chooser-answer"); }

  std::string WindowName(Window window) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(x_, window, &name) != 0 && name != nullptr) {
      text = name;
      XFree(name);
    }
    return text;
  }

  // A window found by its name, as the dialog checks see it.
  std::optional<testsupport::ShownWindow> Named(Window window) {
    if (window == 0) return std::nullopt;
    testsupport::ShownWindow shown{window};
    XGetTransientForHint(x_, window, &shown.transient_for);
    return shown;
  }

  // Clicks each control of the editor in `editor` (of the program `program`), and checks that
  // the dialog that comes is transient for `top_level`; closes it before the next.
  void CheckEveryDialog(pid_t program, Window editor, Window top_level,
                        const std::function<std::string()>& log) {
    testsupport::XUser& user = user_;
    for (const DialogCase& c : kCases) {
      SCOPED_TRACE(c.name);
      if (c.answer_chooser) {
        std::ofstream(Answer()) << folder_.File("not-a-calibration.txt") << "\n";
      } else {
        fs::remove(Answer());
      }
      ASSERT_TRUE(user.Click(editor, c.x, kHeight / 2)) << log();
      std::optional<testsupport::ShownWindow> dialog;
      const auto deadline = std::chrono::steady_clock::now() + testsupport::XUser::kWait;
      const bool own = c.title != nullptr && std::string(c.title) == "About";
      while (std::chrono::steady_clock::now() < deadline) {
        // The About dialog is the editor's own window, found by its name; the others are
        // zenity's, shown by children of the program.
        dialog = own ? Named(user.Find("About")) : testsupport::FindShownWindow(x_, [&](pid_t pid) {
          return testsupport::ParentOf(pid) == program;
        });
        if (dialog && (c.title == nullptr || WindowName(dialog->window) == c.title) &&
            dialog->transient_for == top_level) {
          break;
        }
        std::this_thread::sleep_for(5ms);
      }
      ASSERT_TRUE(dialog.has_value()) << "no dialog came\n" << log();
      EXPECT_EQ(dialog->transient_for, top_level) << WindowName(dialog->window);
      if (c.title != nullptr) {
        EXPECT_EQ(WindowName(dialog->window), c.title);
      }
      // Closed by the test: the editor's own dialog as a window manager closes it, zenity's by
      // ending it.
      if (own) {
        user.RequestClose(dialog->window);
        EXPECT_TRUE(user.WaitUntilGone("About")) << log();
      } else {
        // Gone once its window is: the next click would land on it.
        ::kill(dialog->pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + testsupport::XUser::kWait;
        while (testsupport::Viewable(x_, dialog->window) &&
               std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(5ms);
        }
        ASSERT_FALSE(testsupport::Viewable(x_, dialog->window))
            << "the dialog's window stayed after its program was ended\n"
            << log();
      }
    }
    fs::remove(Answer());
  }

  testsupport::TempFolder folder_;
  std::string real_zenity_;
  std::string path_before_;
  testsupport::XUser user_;
  Display* x_ = nullptr;
};

TEST_F(EditorDialogsTest, EveryDialogOfTheReferenceHostsEditorIsTransientForItsWindow) {
  osctest::BackgroundProcess host(
      {MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH, "edit", "voicecontroller"},
      folder_.File("host.out"), folder_.File("host.err"));
  const auto log = [&] { return host.Err(); };
  testsupport::XUser& user = user_;
  Window window = 0;
  const auto deadline = std::chrono::steady_clock::now() + kStartPatience;
  while (window == 0 && host.Running() && std::chrono::steady_clock::now() < deadline) {
    window = user.WaitFor("Mirelock voicecontroller");
  }
  ASSERT_NE(window, 0u) << log();
  CheckEveryDialog(host.Pid(), window, window, log);
  // A dialog a failed check left open would hold the editor.
  testsupport::EndChildrenOf(host.Pid(), SIGKILL);
  user.RequestClose(window);
  const auto until = std::chrono::steady_clock::now() + testsupport::XUser::kWait;
  while (host.Running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(host.Running()) << "the host did not end when its window was closed\n" << log();
  EXPECT_EQ(host.Stop(SIGKILL), 0) << log();
}

// Whether the window is one that another program's window embeds (it carries _XEMBED_INFO).
bool IsPlug(Display* x, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom info = XInternAtom(x, "_XEMBED_INFO", False);
  const bool plug = XGetWindowProperty(x, window, info, 0, 2, False, AnyPropertyType, &type,
                                       &format, &items, &after, &data) == Success &&
                    type != 0;
  if (data != nullptr) XFree(data);
  return plug;
}

// The viewable window inside `window` of this size; 0 when there is none.
Window FindInside(Display* x, Window window, int width, int height) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x, children[i], &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      continue;
    }
    found = attributes.width == width && attributes.height == height
                ? children[i]
                : FindInside(x, children[i], width, height);
  }
  if (children != nullptr) XFree(children);
  return found;
}

TEST_F(EditorDialogsTest, EveryDialogOfTheEditorInJalvIsTransientForJalvsWindow) {
  const std::string jalv = testsupport::ProgramOnPath("jalv.gtk3");
  if (jalv.empty())
    MIRELOCK_SKIP() << "jalv.gtk3 is not installed (scripts/install-deps.sh --test)";
  jacktest::JackServer jack;
  if (!jack.Failure().empty()) MIRELOCK_SKIP() << "no JACK server: " << jack.Failure();
  // The bundle alone where jalv looks.
  const fs::path lv2 = folder_.Path() / "lv2";
  fs::create_directories(lv2);
  fs::create_directory_symlink(MIRELOCK_LV2_BUNDLE, lv2 / "mirelock.lv2");
  ::setenv("LV2_PATH", lv2.c_str(), 1);
  osctest::BackgroundProcess host({jalv, "urn:com.quorvel.mirelock.voicecontroller"},
                                  folder_.File("jalv.out"), folder_.File("jalv.err"));
  ::unsetenv("LV2_PATH");
  const auto log = [&] { return host.Err() + "\n" + jack.Log(); };
  // jalv's window, and the editor three windows inside it. The editor starts in a plug of its
  // own, shown at the root before jalv's window takes it in: that is no top-level window.
  std::optional<testsupport::ShownWindow> top;
  Window editor = 0;
  const auto deadline = std::chrono::steady_clock::now() + kStartPatience;
  while (editor == 0 && std::chrono::steady_clock::now() < deadline) {
    top = testsupport::FindShownWindow(x_, [&](pid_t pid) { return pid == host.Pid(); });
    if (top && !IsPlug(x_, top->window)) editor = FindInside(x_, top->window, kWidth, kHeight);
    if (editor == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(editor, 0u) << "the editor did not show in jalv\n" << log();
  CheckEveryDialog(host.Pid(), editor, top->window, log);
  testsupport::EndChildrenOf(host.Pid(), SIGKILL);
  ::kill(host.Pid(), SIGTERM);
  const auto until = std::chrono::steady_clock::now() + testsupport::XUser::kWait;
  while (host.Running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(host.Running()) << "jalv did not end\n" << log();
  host.Stop(SIGKILL);
}

}  // namespace
