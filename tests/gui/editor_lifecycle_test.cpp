// The editor object over a real LFO in a top-level window under Xvfb, opened and closed as a
// host does: each opening makes one child window, one render thread and its GL context, and each
// closing takes all of them away again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "gui/core/manager.h"
#include "gui/editor.h"
#include "gui/lua/plugin_lua_gui.h"
#include "host/top_level_view_container.h"
#include "platform/ui/glx_surface.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"
#include "support/module_host.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;

size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Children of the window, asked of the server.
unsigned ChildWindows(platform::ui::DisplayConnection& display, platform::ui::WindowId window) {
  auto* x = static_cast<Display*>(display.Native());
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XQueryTree(x, window, &root, &parent, &children, &count);
  if (children != nullptr) XFree(children);
  return count;
}

// The width of the LFO's built-in layout.
constexpr int32_t kLfoWidth = 733;

TEST(EditorLifecycleTest, OpeningAndClosingFiftyTimesLeavesNothingBehind) {
  testsupport::ModuleInstance lfo("lfo", 48000, 512);
  auto display = platform::ui::DisplayConnection::Open();
  ASSERT_NE(display, nullptr);
  auto window = platform::ui::TopLevelWindow::Create(*display, 200, 100, "host");
  ASSERT_NE(window, nullptr);
  host::TopLevelViewContainer container(*display, *window);

  QV::QvrlMirelockView editor;
  ASSERT_EQ(editor.Initialize(&lfo.Module()), hostapi::kResultSuccess);
  // Without a container the size is left as it was.
  float width = -1;
  float height = -1;
  EXPECT_EQ(editor.GetViewSize(&width, &height), hostapi::kResultSuccess);
  EXPECT_EQ(width, -1);

  const size_t threads = ThreadCount();
  const int contexts = platform::ui::LiveGlContexts();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(editor.SetViewContainer(&container), hostapi::kResultSuccess);
    ASSERT_TRUE(editor.IsOpen());
    ASSERT_TRUE(editor.GetManager()->RenderTaskRunning());
    EXPECT_EQ(ChildWindows(*display, window->Id()), 1u);
    EXPECT_EQ(QV::QvrlMirelockView::OpenWindows(), 1);
    if (i % 10 == 0) {
      // Let the render thread come up and draw, so that its context exists before closing.
      hostapi::FrameImage frame;
      ASSERT_TRUE(editor.CaptureFrame(&frame, 60000));
      EXPECT_EQ(frame.width, kLfoWidth);
      EXPECT_EQ(platform::ui::LiveGlContexts(), contexts + 1);
    }
    editor.TimerWakeup();
    ASSERT_EQ(editor.SetViewContainer(nullptr), hostapi::kResultSuccess);
    EXPECT_FALSE(editor.IsOpen());
    EXPECT_EQ(ChildWindows(*display, window->Id()), 0u);
    EXPECT_EQ(QV::QvrlMirelockView::OpenWindows(), 0);
    // A close returns within its bound even when drawing is slow (a loaded machine, a sanitizer);
    // the render thread then ends alone, so its context and thread go a little later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((platform::ui::LiveGlContexts() != contexts || ThreadCount() != threads) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(platform::ui::LiveGlContexts(), contexts);
    EXPECT_EQ(ThreadCount(), threads);
  }
  EXPECT_EQ(container.RequestedWidth(), kLfoWidth);
  // Input after closing goes nowhere and harms nothing.
  EXPECT_EQ(editor.TimerWakeup(), hostapi::kResultSuccess);
}

}  // namespace
