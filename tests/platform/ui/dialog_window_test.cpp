// The real zenity under Xvfb: every dialog the service shows under an owner is transient for the
// owner's window and centred over it, the file choosers included (zenity leaves them unattached
// itself). Each dialog is closed by the test, by ending its process, within a deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/ui/dialog_service.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"

// Xlib last: its macros break C++ headers.
#include "support/dialog_windows.h"
#include "support/x_user.h"

namespace platform::ui {
namespace {

using namespace std::chrono_literals;
using testsupport::ShownWindow;

class DialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = DisplayConnection::Open();
    ASSERT_NE(display_, nullptr);
    owner_ = TopLevelWindow::Create(*display_, 300, 200, "dialog owner");
    ASSERT_NE(owner_, nullptr);
    x_ = user_.Connection();
    ASSERT_NE(x_, nullptr);
    // Without a session bus: no dialog looks for the accessibility bus or the settings store.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // Away from the corner where an unattached dialog lands.
    XMoveWindow(x_, owner_->Id(), 500, 400);
    XSync(x_, False);
  }
  // Opens a dialog on a thread of its own under the owner, waits until it is shown attached
  // (or the deadline passes), ends it and returns what was seen.
  std::optional<ShownWindow> ShowAndClose(const std::function<void(ZenityDialogService&)>& show) {
    const WindowId owner = owner_->Id();
    std::thread asker([&show, owner] {
      const DialogOwnerScope scope([owner] { return owner; });
      ZenityDialogService zenity;
      show(zenity);
    });
    std::optional<ShownWindow> seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = testsupport::FindChildDialog(x_, ::getpid());
      if (seen && seen->transient_for == owner && Centred(*seen)) break;
      std::this_thread::sleep_for(5ms);
    }
    // Whatever was seen, the dialog goes, and with it the asker's wait. A dialog that never
    // showed is ended through its process, a child of ours.
    if (seen) {
      ::kill(seen->pid, SIGTERM);
    } else {
      testsupport::EndChildrenOf(::getpid());
    }
    asker.join();
    return seen;
  }

  bool Centred(const ShownWindow& dialog) {
    XWindowAttributes owner;
    XGetWindowAttributes(x_, owner_->Id(), &owner);
    const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    const auto expected = [](int at, int size, int dialog_size, int screen) {
      return std::clamp(at + (size - dialog_size) / 2, 0, std::max(0, screen - dialog_size));
    };
    const Screen* screen = DefaultScreenOfDisplay(x_);
    return near(dialog.x, expected(owner.x, owner.width, dialog.width, screen->width)) &&
           near(dialog.y, expected(owner.y, owner.height, dialog.height, screen->height));
  }

  std::unique_ptr<DisplayConnection> display_;
  std::unique_ptr<TopLevelWindow> owner_;
  testsupport::XUser user_;
  Display* x_ = nullptr;
};

TEST_F(DialogWindowTest, EveryDialogIsTransientForItsOwnerAndCentredOverIt) {
  const std::vector<FileFilter> filters = {{"Text Files (*.txt)", "*.txt"},
                                           {"All Files (*.*)", "*"}};
  struct Case {
    const char* name;
    std::function<void(ZenityDialogService&)> show;
  };
  const Case cases[] = {
      {"open chooser",
       [&](ZenityDialogService& z) {
         z.ChooseFileToOpen("Please choose a calibration file", filters);
       }},
      {"save chooser", [&](ZenityDialogService& z) { z.ChooseFileToSave("", filters, "txt"); }},
      {"message", [](ZenityDialogService& z) { z.ShowMessage("Message", "text"); }},
      {"error", [](ZenityDialogService& z) { z.ShowError("Error", "Could not load file"); }},
      {"question", [](ZenityDialogService& z) { z.AskYesNo("Question", "Sure?"); }},
      {"entry", [](ZenityDialogService& z) { z.EnterText("Enter Property", "Target:", "x"); }},
      {"list",
       [](ZenityDialogService& z) {
         z.ChooseItem("MIDI Browser", "Target:", {"a", "b"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ShownWindow> dialog = ShowAndClose(c.show);
    ASSERT_TRUE(dialog.has_value()) << "no dialog window came";
    EXPECT_EQ(dialog->transient_for, owner_->Id());
    EXPECT_TRUE(Centred(*dialog)) << dialog->x << "," << dialog->y << " " << dialog->width << "x"
                                  << dialog->height;
  }
}

}  // namespace
}  // namespace platform::ui
