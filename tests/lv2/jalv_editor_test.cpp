// The editor inside jalv's GTK and Qt front ends, under Xvfb with a private JACK server, when
// something outside the host takes its window away: destroyed by another client, after which the
// user quits the host, or its connection to the X server killed. The host lives on and quits
// cleanly, within the time a user waits for a closing window, and never with a crash.
//
// MIRELOCK_JALV_RUNS sets the runs of each case (default 5); a stress run sets it high.
// Without jalv and xdotool (scripts/install-deps.sh --test) the test is skipped, except in CI,
// where it fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/xvfb_server.h"
#include "support/jack_peer.h"
#include "support/run_process.h"
#include "support/skip.h"
#include "support/temp_folder.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loaded machine may take long to start a host.
constexpr auto kStartPatience = 60s;
// What a user waits for a host to go after asking it to quit.
constexpr auto kQuitBound = 6s;

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool Installed(const std::string& program) {
  return testsupport::RunProcess({"sh", "-c", "command -v " + program}).exitCode == 0;
}

int RunsPerCase() {
  const char* runs = std::getenv("MIRELOCK_JALV_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 5;
}

// The editor's window (by its class) anywhere below `window`; 0 when there is none.
Window FindEditor(Display* x, Window window) {
  XClassHint hint{};
  if (XGetClassHint(x, window, &hint) != 0) {
    const bool editor = hint.res_name != nullptr && std::string(hint.res_name) == "mirelock-editor";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    if (editor) return window;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) found = FindEditor(x, children[i]);
  if (children != nullptr) XFree(children);
  return found;
}

// Windows come and go while the tree is read: their errors are expected.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

enum class Action { kDestroyWindow, kKillConnection };

struct Case {
  const char* host;
  Action action;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.host
       << (c.action == Action::kDestroyWindow ? " window destroyed" : " connection killed");
}

class JalvEditorTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    for (const char* program : {GetParam().host, "xdotool", "jackd"}) {
      if (Installed(program)) continue;
      MIRELOCK_SKIP() << program << " is not installed";
    }
    ASSERT_TRUE(xvfb_.Running()) << xvfb_.Error();
    ASSERT_TRUE(jack_.Failure().empty()) << jack_.Failure();
    // Only this bundle in the host's view, and no user settings.
    fs::create_directories(folder_.Path() / "lv2");
    fs::create_directory_symlink(MIRELOCK_LV2_BUNDLE, folder_.Path() / "lv2" / "mirelock.lv2");
    ::setenv("LV2_PATH", (folder_.Path() / "lv2").c_str(), 1);
    ::setenv("MIRELOCK_CONFIG_DIR", (folder_.Path() / "config").c_str(), 1);
    ::setenv("MIRELOCK_DATA_DIR", (folder_.Path() / "data").c_str(), 1);
    XSetErrorHandler(&IgnoreXError);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
    ::unsetenv("LV2_PATH");
    ::unsetenv("MIRELOCK_CONFIG_DIR");
    ::unsetenv("MIRELOCK_DATA_DIR");
  }

  // Starts the host on the LFO until its editor's window shows; the host's own start-up failures
  // (it may end before any plug-in code ran on a loaded machine) are retried.
  std::unique_ptr<osctest::BackgroundProcess> StartHost(int run, Window* editor) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string name = "run" + std::to_string(run) + "-" + std::to_string(attempt);
      auto host = std::make_unique<osctest::BackgroundProcess>(
          std::vector<std::string>{GetParam().host, "urn:com.quorvel.mirelock.lfo"},
          folder_.File(name + ".out"), folder_.File(name + ".err"));
      *editor = 0;
      PollUntil(
          [&] {
            *editor = FindEditor(display_, DefaultRootWindow(display_));
            return *editor != 0 || !host->Running();
          },
          kStartPatience);
      if (*editor != 0) return host;
      if (host->Running()) {
        ADD_FAILURE() << "the editor did not show:\n" << host->Err();
        return nullptr;
      }
    }
    ADD_FAILURE() << "the host ended three times before its editor showed";
    return nullptr;
  }

  // Asks the host to quit as a user's Ctrl-C would; true when it ended with exit code 0 within
  // the bound.
  static ::testing::AssertionResult QuitsCleanly(osctest::BackgroundProcess& host) {
    if (!host.Running()) {
      const int code = host.Wait();
      if (code == 0) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the host ended by itself with " << code << "\n"
                                           << host.Err();
    }
    ::kill(host.Pid(), SIGTERM);
    if (!PollUntil([&] { return !host.Running(); }, kQuitBound)) {
      return ::testing::AssertionFailure() << "the host did not end within 6 s\n" << host.Err();
    }
    const int code = host.Wait();
    if (code != 0) {
      return ::testing::AssertionFailure()
             << "the host ended with " << (code < 0 ? "a signal" : std::to_string(code)) << "\n"
             << host.Err();
    }
    return ::testing::AssertionSuccess();
  }

  testsupport::XvfbServer xvfb_;
  jacktest::JackServer jack_;
  testsupport::TempFolder folder_;
  Display* display_ = nullptr;
};

TEST_P(JalvEditorTest, HostOutlivesTheLossOfTheEditorsWindow) {
  const std::string broke = "the connection to the X server broke";
  for (int run = 0; run < RunsPerCase(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Window editor = 0;
    const auto host = StartHost(run, &editor);
    ASSERT_NE(host, nullptr);
    const std::string id = std::to_string(editor);
    if (GetParam().action == Action::kDestroyWindow) {
      // Quit at once, while the render thread may be amid a frame on the window just gone.
      ASSERT_EQ(testsupport::RunProcess({"xdotool", "windowclose", id}).exitCode, 0);
    } else {
      ASSERT_EQ(testsupport::RunProcess({"xdotool", "windowkill", id}).exitCode, 0);
      // The editor learns of it on the host's next idle call and closes; the host goes on.
      ASSERT_TRUE(PollUntil(
          [&] { return host->Err().find(broke) != std::string::npos || !host->Running(); },
          kStartPatience));
      ASSERT_TRUE(host->Running()) << "the host ended with the editor's connection\n"
                                   << host->Err();
    }
    EXPECT_TRUE(QuitsCleanly(*host));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, JalvEditorTest,
                         ::testing::Values(Case{"jalv.gtk3", Action::kDestroyWindow},
                                           Case{"jalv.gtk3", Action::kKillConnection},
                                           Case{"jalv.qt5", Action::kDestroyWindow},
                                           Case{"jalv.qt5", Action::kKillConnection}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = std::string(info.param.host).substr(5) +
                                              (info.param.action == Action::kDestroyWindow
                                                   ? "_WindowDestroyedThenQuit"
                                                   : "_ConnectionKilled");
                           return name;
                         });

}  // namespace
