// The Step LFO's built-in editor with its render thread running while this thread, as the
// user-interface thread, moves the pointer over the whole window, opens and works its drop-downs
// and draws into its bar editors, and OSC messages from a UDP client change the module's
// parameters through its server. The frames, the hit tests and the server share the editor's
// state: with no GL context made, the thread sanitizer follows every access.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/osc/osc_test_support.h"
#include "gui/core/pv_manager.h"
#include "gui/displays/calibration_display.h"
#include "gui/displays/step_editor.h"
#include "gui/lua/plugin_lua_gui.h"
#include "gui/widgets/drop_down.h"
#include "gui_test_support.h"
#include "support/module_host.h"

namespace {

constexpr int kOpenings = 3;
constexpr uint64_t kFramesPerOpening = 12;
// Grid step of the pointer's sweep over the window, in design pixels.
constexpr float kSweepStep = 7;

template <class T>
std::vector<T*> Made(const QV::Manager& manager) {
  std::vector<T*> out;
  for (const auto& element : manager.Elements()) {
    if (auto* made = dynamic_cast<T*>(element.get())) out.push_back(made);
  }
  return out;
}

QV::Point Centre(QV::UIElement& element) {
  QV::Box box;
  element.GetWindowBounds(box);
  return {box.CentreX(), box.CentreY()};
}

TEST(EditorThreads, PointerAndOSCWhileFramesAreDrawn) {
  testsupport::ModuleInstance steplfo("steplfo", 48000, 512);
  QvrlMirelockBase& module = steplfo.Module();
  module.OSC().ListenOnAnyFreePort(true);
  steplfo.Host().SetParameter("OSC Port Offset", 1);
  ASSERT_TRUE(osctest::WaitFor([&] { return module.OSC().ListeningPort() != 0; }));
  const int port = static_cast<int>(module.OSC().ListeningPort());
  const std::optional<host::HostParameter> osc_offset =
      steplfo.Host().FindParameter("OSC Port Offset");
  ASSERT_TRUE(osc_offset);
  const int32_t osc_offset_index = static_cast<int32_t>(osc_offset->index) - 1;

  PVmanager manager(&module);
  auto gui = std::make_unique<QV::PluginLuaGui>(&module, nullptr);
  gui->Setup(manager);
  ASSERT_TRUE(gui->Errors().empty());
  const std::vector<QV::DropDown*> drop_downs = Made<QV::DropDown>(manager);
  const std::vector<QV::BarEditor*> bar_editors = Made<QV::BarEditor>(manager);
  ASSERT_FALSE(drop_downs.empty());
  ASSERT_FALSE(bar_editors.empty());
  ASSERT_FALSE(Made<QV::NamedGroup>(manager).empty());
  auto counters = std::make_shared<guitest::FakeBridge::Counters>();
  counters->height = manager.DesignHeight();
  manager.SetBridge(std::make_unique<guitest::FakeBridge>(counters));

  // Every parameter but the server's own port, turn by turn, between its ends.
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread osc([&] {
    osctest::UdpClient client;
    uint32_t count = 0;
    module.GetProperty(kPropertyParameterCount, 0, 0, &count, sizeof count);
    for (int i = 0; !stop.load(); ++i) {
      const int32_t index = i % static_cast<int32_t>(count);
      if (index == osc_offset_index) continue;
      osctest::Packet packet("/set");
      packet << index << (i % 3 == 0 ? 1.0f : 0.0f);
      client.SendTo(port, packet.Bytes());
      sent.fetch_add(1);
      std::this_thread::yield();
    }
  });

  const float width = static_cast<float>(manager.DesignWidth());
  const float height = static_cast<float>(manager.DesignHeight());
  const auto sweep = [&](int round) {
    for (float y = 1; y < height; y += kSweepStep) {
      manager.MouseMoved({std::fmod(static_cast<float>(round) * 3, kSweepStep) + 1, y});
      for (float x = 1; x < width; x += kSweepStep * 5) manager.MouseMoved({x, y});
    }
  };
  // Each opening lays the editor out on the render thread while the pointer already moves.
  for (int opening = 0; opening < kOpenings; ++opening) {
    manager.CreateRenderTask();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; manager.FramesDrawn() < kFramesPerOpening * (opening + 1) &&
                        std::chrono::steady_clock::now() < deadline;
         ++round) {
      sweep(round);
      // A list held open while frames draw it, then a choice.
      QV::DropDown& drop_down = *drop_downs[static_cast<size_t>(round) % drop_downs.size()];
      const QV::Point at = Centre(drop_down);
      manager.MouseDown(at, 0, 1, false);
      const uint64_t opened = manager.FramesDrawn();
      EXPECT_TRUE(guitest::WaitFor([&] { return manager.FramesDrawn() >= opened + 2; }));
      manager.MouseDrag({at.x, at.y - 3}, 0);
      manager.MouseUp({at.x, at.y - 3}, 0);
      QV::BarEditor& bars = *bar_editors[static_cast<size_t>(round) % bar_editors.size()];
      const QV::Point middle = Centre(bars);
      manager.MouseMoved(middle);
      manager.MouseDown(middle, 0, 1, false);
      manager.MouseDrag({middle.x + 5, middle.y + 5}, 0);
      manager.MouseUp({middle.x + 5, middle.y + 5}, 0);
    }
    EXPECT_GE(manager.FramesDrawn(), kFramesPerOpening * (opening + 1));
    manager.StopRenderTask();
  }
  stop.store(true);
  osc.join();
  EXPECT_GT(sent.load(), 0);
  gui.reset();  // before the manager, as in the editor
}

// Two editors of calibrating modules opened and closed at once, again and again, each close
// letting its render thread go unless it ended at once (a bound of 0 on every other close), and
// each instance freed as soon as its close returns, as a host does. The address sanitizer must
// see no read of a freed instance, the thread sanitizer no race between a close and its frames.
TEST(EditorThreads, TwoEditorsOpenAndCloseAtOnce) {
  constexpr int kClosings = 12;
  // The test host sets the process's environment when it makes its first instance, which no other
  // thread may read meanwhile: each thread's instances are made from one made before they start.
  const testsupport::ModuleInstance voiceController("voicecontroller", 48000, 512);
  const testsupport::ModuleInstance follower("follower", 48000, 512);
  const auto openAndClose = [](const testsupport::ModuleInstance* made, const char* id) {
    for (int i = 0; i < kClosings; ++i) {
      std::unique_ptr<host::HostInstance> instance = made->NewInstance(48000, 512);
      auto& module = dynamic_cast<QvrlMirelockBase&>(instance->Instance());
      auto manager = std::make_unique<PVmanager>(&module);
      auto gui = std::make_unique<QV::PluginLuaGui>(&module, nullptr);
      gui->Setup(*manager);
      EXPECT_TRUE(gui->Errors().empty()) << id;
      EXPECT_FALSE(Made<QV::CalibrationDisplay>(*manager).empty()) << id;
      auto counters = std::make_shared<guitest::FakeBridge::Counters>();
      counters->height = manager->DesignHeight();
      manager->SetBridge(std::make_unique<guitest::FakeBridge>(counters));
      manager->CreateRenderTask();
      const uint64_t frames = 1 + static_cast<uint64_t>(i % 3);
      EXPECT_TRUE(guitest::WaitFor([&] { return manager->FramesDrawn() >= frames; })) << id;
      gui.reset();
      QV::Manager::Dispose(std::move(manager), i % 2 == 0 ? std::chrono::milliseconds::zero()
                                                          : QV::Manager::kRenderStopBound);
      instance.reset();
    }
  };
  std::thread first(openAndClose, &voiceController, "voicecontroller");
  std::thread second(openAndClose, &follower, "follower");
  first.join();
  second.join();
  EXPECT_TRUE(guitest::WaitFor([] { return platform::Thread::Abandoned() == 0; }));
}

}  // namespace
