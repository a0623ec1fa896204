// An editor closed while its render thread is held past the close's bound, in a process that then
// ends: the thread, let go, releases GL and frees the editor while the process's static objects
// are already destroyed, and must find nothing of ours freed under it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "gui/core/manager.h"
#include "gui/core/x11_bridge.h"
#include "gui_test_support.h"
#include "platform/threads/event.h"
#include "platform/threads/thread.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"
#include "support/run_process.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 400;
constexpr int kHeight = 200;
// Set for this binary run again as the process that ends.
constexpr const char* kEndWithAThreadLetGo = "MIRELOCK_TEST_END_WITH_A_THREAD_LET_GO";
constexpr auto kPatience = 60s;

// Shared by the held swap and the exit hook; never destroyed, as both run while the process ends.
struct HeldSwap {
  std::atomic<bool> armed{false};
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
};
HeldSwap& Swap() {
  static HeldSwap* const swap = new HeldSwap;
  return *swap;
}

bool Poll(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A swap that the X server holds (one that stopped answering) until the process is ending.
class HeldX11Bridge : public QV::ManagerX11Bridge {
 public:
  using ManagerX11Bridge::ManagerX11Bridge;
  void SwapBuffers() override {
    ManagerX11Bridge::SwapBuffers();
    if (!Swap().hold.exchange(false)) return;
    Swap().held.store(true);
    while (!Swap().release.load()) std::this_thread::sleep_for(1ms);
  }
};

// At exit, once every static object of the binary is destroyed (the hook is registered before any
// of them is made): the held thread goes on, and the process waits for it to end before the
// shared libraries (the GL driver among them) are torn down, so that what the thread finds is
// ours alone.
void GoOnOnceTheStaticsAreGone() {
  if (!Swap().armed.load()) return;
  Swap().release.store(true);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (platform::Thread::Abandoned() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
}

struct ExitHook {
  ExitHook() { std::atexit(&GoOnOnceTheStaticsAreGone); }
};
__attribute__((init_priority(101))) ExitHook exit_hook;

// The editor of a host that quits: opened, closed with the render thread held in a swap, the
// instance and windows freed, then the process ends.
[[noreturn]] void CloseHeldThenEnd() {
  auto display = platform::ui::DisplayConnection::Open();
  if (!display) std::_Exit(2);
  auto parent = platform::ui::TopLevelWindow::Create(*display, kWidth, kHeight, "host");
  std::string error;
  auto child = platform::ui::ChildWindow::Create(*display, parent->Id(), kWidth, kHeight, &error);
  if (!child) std::_Exit(3);
  auto instance = std::make_unique<guitest::TestInstance>();
  auto manager = std::make_unique<QV::Manager>(&instance->Module());
  manager->SetWindowSize(kWidth, kHeight);
  const QV::FontListEntry fonts[] = {{std::string(QV::kFallbackFontName), 11}};
  manager->SetMainFont(QV::LoadFirstAvailableFont(fonts));
  manager->SetLabelFont(QV::LoadFirstAvailableFont(fonts));
  manager->Root().Add(manager->Create<guitest::LoggingControl>("knob", nullptr, 10, 10, 50, 50, 1));
  manager->ComputeViewGeometry();
  manager->SetBridge(std::make_unique<HeldX11Bridge>(*child));
  manager->CreateRenderTask();
  if (!guitest::WaitFor([&] { return manager->FramesDrawn() >= 2; }, kPatience)) std::_Exit(4);

  Swap().armed.store(true);
  Swap().hold.store(true);
  if (!Poll(Swap().held)) std::_Exit(5);
  QV::Manager::Dispose(std::move(manager), 50ms);
  if (platform::Thread::Abandoned() != 1) std::_Exit(6);
  instance.reset();
  child.reset();
  parent.reset();
  display.reset();
  std::exit(0);
}

TEST(ExitTest, ARenderThreadLetGoAtCloseOutlivesTheProcessStatics) {
  if (std::getenv(kEndWithAThreadLetGo) != nullptr) CloseHeldThenEnd();
  ::setenv(kEndWithAThreadLetGo, "1", 1);
  const testsupport::ProcessResult result = testsupport::RunProcess(
      {"/proc/self/exe",
       "--gtest_filter=ExitTest.ARenderThreadLetGoAtCloseOutlivesTheProcessStatics"});
  ::unsetenv(kEndWithAThreadLetGo);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
}

}  // namespace
