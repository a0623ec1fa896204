// The About and Preferences window of an editor in the reference host, as a user meets it under
// Xvfb, with no window manager and under openbox: it opens centred over the editor's top-level
// window, and its keys close it with the pointer anywhere, also once a window manager has given
// the focus to the dialog's top-level window instead of the window inside it that takes the keys.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "framework/osc/background_process.h"
#include "support/host_cli.h"
#include "support/run_process.h"
#include "support/skip.h"
#include "support/temp_folder.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "support/x_user.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::XUser;

// A loaded machine may take long to start a host or a window manager.
constexpr auto kStartPatience = 60s;
// Where the test puts the editor's window: away from the corner where a window nothing places
// lands, and far enough from the edges that the dialog is centred without being kept on screen.
constexpr int kEditorX = 400;
constexpr int kEditorY = 300;
// The "Prefs" button covers the editor's left fifth, which the dialog leaves uncovered.
constexpr int kPrefsX = 50;
constexpr int kPrefsY = 50;

constexpr const char* kSkin = R"(
function getWindowSize() return 500, 100 end
function getFont() return {{name = "DejaVuSans.ttf", size = 12}} end
getLabelFont = getFont
getTextFieldFont = getFont
function createUI()
  add(button("Prefs", "Prefs", 0, 0, 100, 100))
end
)";

// A window property of one 32-bit item (a window, a cardinal); nullopt when it is not there.
std::optional<unsigned long> Property(Display* x, Window window, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 1, False, type, &actual,
                         &format, &items, &after, &data) == Success &&
      data != nullptr && items == 1 && format == 32) {
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return value;
}

// openbox on the test's display while the object lives, with settings and log in `folder`.
class Openbox {
 public:
  Openbox(Display* x, const fs::path& folder) : x_(x) {
    const std::string program = testsupport::ProgramOnPath("openbox");
    if (program.empty()) {
      failure_ = "openbox is not installed (scripts/install-deps.sh --test)";
      return;
    }
    const std::string log = (folder / "openbox.err").string();
    {
      // The user's own settings and cache stay out of it.
      const EnvironmentFor config("XDG_CONFIG_HOME", folder / "openbox-config");
      const EnvironmentFor cache("XDG_CACHE_HOME", folder / "openbox-cache");
      process_ = std::make_unique<osctest::BackgroundProcess>(
          std::vector<std::string>{program, "--sm-disable"}, (folder / "openbox.out").string(),
          log);
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartPatience;
    while (!Managing()) {
      if (!process_->Running() || std::chrono::steady_clock::now() > deadline) {
        failure_ = "openbox did not start: " + process_->Err();
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Openbox() {
    if (process_) process_->Stop(SIGTERM);
  }
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;

  // Empty once openbox manages the display.
  const std::string& Failure() const { return failure_; }

  // The window openbox last gave the focus to.
  Window Active() const {
    return Property(x_, DefaultRootWindow(x_), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0);
  }

 private:
  // A variable set for the programs started while the object lives.
  class EnvironmentFor {
   public:
    EnvironmentFor(const char* name, const fs::path& value) : name_(name) {
      if (const char* before = std::getenv(name)) before_ = before;
      ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentFor() {
      if (before_) {
        ::setenv(name_, before_->c_str(), 1);
      } else {
        ::unsetenv(name_);
      }
    }
    EnvironmentFor(const EnvironmentFor&) = delete;
    EnvironmentFor& operator=(const EnvironmentFor&) = delete;

   private:
    const char* name_;
    std::optional<std::string> before_;
  };

  // A window manager that follows the desktop's conventions says so with a window of its own,
  // which names itself: one left by a window manager that ended is gone.
  bool Managing() const {
    XSync(x_, False);
    const std::optional<unsigned long> check =
        Property(x_, DefaultRootWindow(x_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check && Property(x_, *check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == check;
  }

  Display* x_;
  std::unique_ptr<osctest::BackgroundProcess> process_;
  std::string failure_;
};

struct Placement {
  int x = 0;  // on the screen
  int y = 0;
  int width = 0;
  int height = 0;
};

enum class WindowManager { kNone, kOpenbox };

class AboutWindowTest : public ::testing::TestWithParam<WindowManager> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.Available()) << "the X server has no XTest";
    x_ = user_.Connection();
    hostcli::UseUserFolders(folder_.Path());
    std::ofstream(hostcli::UseSkin(folder_.Path(), "Test") / "gui_voicecontroller.lua") << kSkin;
  }
  void TearDown() override { hostcli::LeaveUserFolders(); }

  Placement Where(Window window) {
    XWindowAttributes attributes{};
    Window child = 0;
    Placement at;
    if (XGetWindowAttributes(x_, window, &attributes) != 0 &&
        XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &at.x, &at.y, &child)) {
      at.width = attributes.width;
      at.height = attributes.height;
    }
    return at;
  }

  // Whether keys go to the window inside `dialog` that takes them, wherever the pointer is: the
  // focus is on it, not on `dialog` itself.
  bool FocusInside(Window dialog) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_, &focus, &revert);
    return focus != None && focus != PointerRoot && focus != dialog && user_.Inside(focus, dialog);
  }

  template <class Condition>
  static bool WaitUntil(Condition&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + XUser::kWait;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  testsupport::TempFolder folder_;
  XUser user_;
  Display* x_ = nullptr;
};

TEST_P(AboutWindowTest, OpensCentredOverTheEditorAndClosesOnItsKeysWhereverThePointerIs) {
  std::unique_ptr<Openbox> openbox;
  if (GetParam() == WindowManager::kOpenbox) {
    openbox = std::make_unique<Openbox>(x_, folder_.Path());
    if (!openbox->Failure().empty()) MIRELOCK_SKIP() << openbox->Failure();
  }
  osctest::BackgroundProcess host(
      {MIRELOCK_HOST_PATH, "--plugin", MIRELOCK_PLUGIN_PATH, "edit", "voicecontroller"},
      folder_.File("host.out"), folder_.File("host.err"));
  const auto log = [&] { return host.Err(); };
  Window editor = 0;
  const auto deadline = std::chrono::steady_clock::now() + kStartPatience;
  while (editor == 0 && host.Running() && std::chrono::steady_clock::now() < deadline) {
    editor = user_.WaitFor("Mirelock voicecontroller");
  }
  ASSERT_NE(editor, 0u) << log();
  XMoveWindow(x_, editor, kEditorX, kEditorY);
  // A window manager puts its frame there, and the window a little further in.
  ASSERT_TRUE(WaitUntil([&] {
    const Placement at = Where(editor);
    return at.x >= kEditorX && at.y >= kEditorY && at.x < kEditorX + 50 && at.y < kEditorY + 50;
  })) << "the editor's window did not move";

  struct Round {
    const char* name;
    KeySym key;
    // The focus set on the dialog's top-level window, as a window manager sets it when the user
    // picks the dialog (openbox also does as it maps the dialog, maybe after the dialog took the
    // focus itself).
    bool focus_to_top_level;
    bool pointer_over_editor;  // else over the empty screen
  };
  const Round rounds[] = {
      {"Escape, focus given to the top-level window, pointer over the editor", XK_Escape, true,
       true},
      {"Return (OK), pointer over the screen's background", XK_Return, false, false},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    ASSERT_TRUE(user_.Click(editor, kPrefsX, kPrefsY)) << log();
    const Window dialog = user_.WaitFor("About");
    ASSERT_NE(dialog, 0u) << "no About window came\n" << log();

    // Centred as the code rounds it, within a pixel or two of the exact middle.
    const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    const auto centred = [&] {
      const Placement owner = Where(editor);
      const Placement shown = Where(dialog);
      return near(shown.x, owner.x + (owner.width - shown.width) / 2) &&
             near(shown.y, owner.y + (owner.height - shown.height) / 2);
    };
    if (!WaitUntil(centred)) {
      const Placement owner = Where(editor);
      const Placement shown = Where(dialog);
      ADD_FAILURE() << "the About window is at " << shown.x << "," << shown.y << " (" << shown.width
                    << "x" << shown.height << "), the editor at " << owner.x << "," << owner.y
                    << " (" << owner.width << "x" << owner.height << ")";
    }

    // The window manager has done what it does as the dialog maps: focused it.
    if (openbox) {
      EXPECT_TRUE(WaitUntil([&] { return openbox->Active() == dialog; }))
          << "openbox did not activate the About window";
    }
    if (round.focus_to_top_level) {
      XSetInputFocus(x_, dialog, RevertToPointerRoot, CurrentTime);
      XSync(x_, False);
    }
    EXPECT_TRUE(WaitUntil([&] { return FocusInside(dialog); }))
        << "the keyboard focus is not on the dialog's own window: keys typed with the pointer "
           "outside it are lost";

    const Placement owner = Where(editor);
    const int pointer_x = round.pointer_over_editor ? owner.x + kPrefsX : 20;
    const int pointer_y =
        round.pointer_over_editor ? owner.y + kPrefsY : DisplayHeight(x_, DefaultScreen(x_)) - 20;
    XTestFakeMotionEvent(x_, DefaultScreen(x_), pointer_x, pointer_y, CurrentTime);
    XSync(x_, False);
    EXPECT_TRUE(user_.Type(dialog, round.key));
    const bool gone = user_.WaitUntilGone("About");
    if (!gone) user_.RequestClose(dialog);
    ASSERT_TRUE(gone) << "the About window stayed after its key\n" << log();
  }

  user_.RequestClose(editor);
  const auto until = std::chrono::steady_clock::now() + XUser::kWait;
  while (host.Running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(host.Stop(SIGKILL), 0) << "the host did not end when its window was closed\n" << log();
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, AboutWindowTest,
                         ::testing::Values(WindowManager::kNone, WindowManager::kOpenbox),
                         [](const ::testing::TestParamInfo<WindowManager>& info) {
                           return info.param == WindowManager::kNone ? std::string("NoManager")
                                                                     : std::string("Openbox");
                         });

}  // namespace
