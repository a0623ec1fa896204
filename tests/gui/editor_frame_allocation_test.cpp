// Every built-in editor draws its steady frames without allocating on the render thread: opened
// as a host opens it in a window under Xvfb, with a parameter hovered (the banner's name, value
// and unit texts) and the floating tooltip on, its frames after the first few make no operator
// new. A probe effect, drawn once a frame on the render thread, reads that thread's count.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "gui/core/pv_manager.h"
#include "gui/core/x11_bridge.h"
#include "gui/lua/plugin_lua_gui.h"
#include "gui/widgets/control.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"
#include "support/allocation_counter.h"
#include "support/editor_layouts.h"
#include "support/module_host.h"

namespace {

using namespace std::chrono_literals;

// The render thread's operator new count (the GL driver's own heap calls are not ours) at each of
// its first kFrames draws.
class AllocationProbe : public QV::Effect {
 public:
  static constexpr int kFrames = 48;

  void Draw() override {
    const int frame = draws_.load(std::memory_order_relaxed);
    if (frame < kFrames) counts_[static_cast<size_t>(frame)] = testsupport::ThreadNews();
    draws_.store(frame + 1, std::memory_order_release);
  }
  int Draws() const { return draws_.load(std::memory_order_acquire); }
  // Only for a frame below Draws().
  int64_t CountAt(int frame) const { return counts_[static_cast<size_t>(frame)]; }

 private:
  std::array<int64_t, kFrames> counts_{};
  std::atomic<int> draws_{0};
};

// The floating tooltip on for the test's span, as the preference had it after.
class TooltipOn {
 public:
  TooltipOn() : before_(QV::FloatingTooltipEnabled().exchange(true)) {}
  ~TooltipOn() { QV::FloatingTooltipEnabled().store(before_); }

 private:
  bool before_;
};

class EditorFrameAllocationTest : public ::testing::TestWithParam<testsupport::EditorLayout> {};

TEST_P(EditorFrameAllocationTest, SteadyFramesAllocateNothingOnTheRenderThread) {
  const TooltipOn tooltip;
  testsupport::ModuleInstance instance(GetParam().module, 48000, 512);
  auto manager = std::make_unique<PVmanager>(&instance.Module());
  auto gui = std::make_unique<QV::PluginLuaGui>(&instance.Module(), nullptr);
  gui->Setup(*manager);
  ASSERT_TRUE(gui->Errors().empty()) << gui->Errors().front();
  auto& probe = manager->CreateEffect<AllocationProbe>();
  manager->ComputeViewGeometry();

  // The first visible control stands hovered: the banner and the tooltip describe it.
  for (const auto& element : manager->Elements()) {
    auto* control = dynamic_cast<QV::Control*>(element.get());
    if (control == nullptr || !control->Visible() || control->Record().plugin == nullptr) continue;
    manager->SetHoveredId(control->Index());
    manager->SetHoveredElement(control);
    break;
  }
  ASSERT_GE(manager->HoveredId(), 0) << "no control to hover";

  auto display = platform::ui::DisplayConnection::Open();
  ASSERT_NE(display, nullptr);
  const int32_t width = manager->WindowWidth();
  const int32_t height = manager->WindowHeight();
  auto parent = platform::ui::TopLevelWindow::Create(*display, width, height, "host");
  std::string error;
  auto child = platform::ui::ChildWindow::Create(*display, parent->Id(), width, height, &error);
  ASSERT_NE(child, nullptr) << error;
  manager->SetBridge(std::make_unique<QV::ManagerX11Bridge>(*child));
  manager->CreateRenderTask();

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (probe.Draws() < AllocationProbe::kFrames && std::chrono::steady_clock::now() < deadline) {
    manager->RequestFrame();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(probe.Draws(), AllocationProbe::kFrames) << "the editor drew too few frames";
  // The first frames may still grow the text storage, the tooltip and the glyph atlas.
  constexpr int kSettled = 16;
  EXPECT_EQ(probe.CountAt(AllocationProbe::kFrames - 1) - probe.CountAt(kSettled), 0)
      << "allocations over " << AllocationProbe::kFrames - 1 - kSettled << " steady frames";

  gui.reset();
  manager.reset();
}

INSTANTIATE_TEST_SUITE_P(BuiltInEditors, EditorFrameAllocationTest,
                         ::testing::ValuesIn(testsupport::kBuiltInLayouts),
                         [](const auto& info) { return std::string(info.param.module); });

}  // namespace
