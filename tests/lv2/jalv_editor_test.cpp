// The editor inside jalv's GTK and Qt front ends, under Xvfb with a private JACK server, when
// something outside the host takes its window away: destroyed by another client, after which the
// user quits the host, or its connection to the X server killed. The host lives on and quits
// cleanly, within the time a user waits for a closing window, and never with a crash.
//
// MIRELOCK_JALV_RUNS sets the runs of each case (default 5); a stress run sets it high.
// Without jalv and xdotool (scripts/install-deps.sh --test) the test is skipped, except in CI,
// where it fails. A host that ends before its editor shows is started again only when it crashed
// wholly in its own code (support/crash_backtrace.h reads the backtrace).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "framework/osc/background_process.h"
#include "platform/ui/xvfb_server.h"
#include "support/crash_backtrace.h"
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
// Starts of a host that crashed wholly in its own code before the editor showed: jalv 1.6.6 ends
// every failed start (no JACK server to join, no display) with a SIGSEGV in its exit path.
constexpr int kStartAttempts = 3;

using jacktest::PollUntil;

// The program's path on PATH; empty when it is not installed.
std::string Which(const std::string& program) {
  const testsupport::ProcessResult found =
      testsupport::RunProcess({"sh", "-c", "command -v \"$0\"", program});
  if (found.exitCode != 0) return {};
  return found.out.substr(0, found.out.find('\n'));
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

// True once the window shows a picture of more than one colour: the editor has drawn into it.
bool HasDrawn(Display* x, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x, window, &attributes) == 0 || attributes.map_state != IsViewable)
    return false;
  XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (int y = 0; y < attributes.height && !varied; y += 3) {
    for (int x0 = 0; x0 < attributes.width && !varied; x0 += 3)
      varied = XGetPixel(image, x0, y) != first;
  }
  XDestroyImage(image);
  return varied;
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

// A host started for one run, and the folder where a crash of it leaves its backtrace.
struct Host {
  std::unique_ptr<osctest::BackgroundProcess> process;
  fs::path folder;

  // How it ended, as the backtrace reader counts it: 128 + N for a signal N.
  int EndCode() const {
    const int code = process->Wait();
    return process->Signal() != 0 ? 128 + process->Signal() : code;
  }
};

class JalvEditorTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    for (const char* program : {GetParam().host, "xdotool", "jackd"}) {
      if (!Which(program).empty()) continue;
      MIRELOCK_SKIP() << program << " is not installed";
    }
    hostPath_ = Which(GetParam().host);
    ASSERT_TRUE(xvfb_.Running()) << xvfb_.Error();
    ASSERT_TRUE(jack_.Failure().empty()) << jack_.Failure();
    // Only this bundle in the host's view (MIRELOCK_TEST_PLUGIN_FILE may put a test build of the
    // plug-in file in it), no user settings, and a HOME of the test's own.
    examiner_ = std::make_unique<crashtrace::Examiner>(
        crashtrace::ChooseCapture(), GetParam().host,
        crashtrace::LinkBundle(MIRELOCK_LV2_BUNDLE, folder_.Path() / "lv2" / "mirelock.lv2"));
    fs::create_directories(folder_.Path() / "home");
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

  // Starts the host on the LFO until its editor's window shows. A start that ends first is made
  // again only when the host crashed wholly in its own code; a crash that passes through a
  // Mirelock binary or left no backtrace, and a plain exit, fail at once.
  std::unique_ptr<Host> StartHost(int run, Window* editor) {
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
      const std::string name = "run" + std::to_string(run) + "-" + std::to_string(attempt);
      auto host = std::make_unique<Host>();
      host->folder = folder_.Path() / name;
      std::vector<std::string> argv = {"env", "HOME=" + (folder_.Path() / "home").string()};
      for (std::string& word :
           examiner_->Launch(host->folder, {hostPath_, "urn:com.quorvel.mirelock.lfo"}))
        argv.push_back(std::move(word));
      host->process = std::make_unique<osctest::BackgroundProcess>(
          argv, folder_.File(name + ".out"), folder_.File(name + ".err"));
      *editor = 0;
      PollUntil(
          [&] {
            *editor = FindEditor(display_, DefaultRootWindow(display_));
            return *editor != 0 || !host->process->Running();
          },
          kStartPatience);
      if (*editor != 0) return host;
      const std::string err = host->process->Err();
      if (host->process->Running()) {
        ADD_FAILURE() << "the editor did not show:\n" << err;
        return nullptr;
      }
      const int code = host->EndCode();
      const std::string what =
          "start, attempt " + std::to_string(attempt) + ": " + GetParam().host + " ";
      if (code < 128) {
        ADD_FAILURE() << what << "ended with exit code " << code
                      << " before its editor showed, without a crash\n"
                      << err;
        return nullptr;
      }
      std::string why;
      const crashtrace::Verdict verdict = examiner_->Examine(host->folder, code, &why);
      if (verdict == crashtrace::Verdict::kMirelock) {
        ADD_FAILURE() << "start crashed in Mirelock (attempt " << attempt << ")\n"
                      << what << why << err;
        return nullptr;
      }
      if (verdict == crashtrace::Verdict::kUnknown || attempt == kStartAttempts) {
        ADD_FAILURE() << "start failed (attempt " << attempt << ")\n" << what << why << err;
        return nullptr;
      }
      std::cout << "---- " << what << why << "---- starting it again\n" << std::flush;
    }
    return nullptr;
  }

  // Asks the host to quit as a user's Ctrl-C would; true when it ended with exit code 0 within
  // the bound.
  ::testing::AssertionResult QuitsCleanly(Host& host) const {
    osctest::BackgroundProcess& process = *host.process;
    const bool byItself = !process.Running();
    if (!byItself) {
      const pid_t tool = examiner_->ToolPid(process.Pid());
      if (tool <= 0) return ::testing::AssertionFailure() << "the host's process is gone";
      ::kill(tool, SIGTERM);
      if (!PollUntil([&] { return !process.Running(); }, kQuitBound)) {
        return ::testing::AssertionFailure() << "the host did not end within 6 s\n"
                                             << process.Err();
      }
    }
    if (host.EndCode() == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the host " << (byItself ? "(by itself) " : "") << HowItEnded(host) << process.Err();
  }

  // An ended host's exit code, or where it crashed.
  std::string HowItEnded(Host& host) const {
    const int code = host.EndCode();
    std::string why = "ended with exit code " + std::to_string(code) + "\n";
    if (code > 128) examiner_->Examine(host.folder, code, &why);
    return why;
  }

  testsupport::XvfbServer xvfb_;
  jacktest::JackServer jack_;
  testsupport::TempFolder folder_;
  std::unique_ptr<crashtrace::Examiner> examiner_;
  std::string hostPath_;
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
    // What the user takes away is an editor that has shown itself: one whose window goes while it
    // opens is another case (it closes itself, the host going on).
    ASSERT_TRUE(PollUntil([&] { return HasDrawn(display_, editor); }, kStartPatience))
        << "the editor drew nothing\n"
        << host->process->Err();
    if (GetParam().action == Action::kDestroyWindow) {
      // Quit at once, while the render thread may be amid a frame on the window just gone.
      ASSERT_EQ(testsupport::RunProcess({"xdotool", "windowclose", id}).exitCode, 0);
    } else {
      ASSERT_EQ(testsupport::RunProcess({"xdotool", "windowkill", id}).exitCode, 0);
      // The editor learns of it on the host's next idle call and closes; the host goes on.
      ASSERT_TRUE(PollUntil(
          [&] {
            return host->process->Err().find(broke) != std::string::npos ||
                   !host->process->Running();
          },
          kStartPatience));
      ASSERT_TRUE(host->process->Running())
          << "the host ended with the editor's connection: " << HowItEnded(*host)
          << host->process->Err();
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
