// The render thread against a bridge without a window: what runs on which thread, the events it
// wakes on, and a cooperative stop that releases GL. No GL context is ever made here, so the
// thread sanitizer can follow every access.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <oscpack/osc/OscOutboundPacketStream.h>
#include "framework/instance_registry.h"
#include "framework/module_base.h"
#include "framework/osc_helper.h"
#include "gui/core/group.h"
#include "gui/core/manager.h"
#include "gui/displays/calibration_display.h"
#include "gui/displays/curve_display.h"
#include "gui/displays/info_displays.h"
#include "gui/displays/step_editor.h"
#include "gui/widgets/button.h"
#include "gui/widgets/control.h"
#include "gui_test_support.h"
#include "modules/steplfo/steplfo_parameters.h"
#include "platform/prefs/prefs.h"
#include "support/module_host.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using guitest::FakeBridge;
using guitest::LoggingControl;
using guitest::WaitFor;

class RenderLoopTest : public ::testing::Test {
 protected:
  RenderLoopTest() {
    ::setenv("MIRELOCK_CONFIG_DIR", config_.Path().c_str(), 1);
    counters_ = std::make_shared<FakeBridge::Counters>();
    counters_->height = 200;
    manager_ = std::make_unique<QV::Manager>(&instance_.Module());
    manager_->SetBridge(std::make_unique<FakeBridge>(counters_));
    manager_->SetWindowSize(400, 200);
    manager_->ComputeViewGeometry();
    a_ = &manager_->Create<LoggingControl>("A", nullptr, 10, 10, 50, 50, 1);
    b_ = &manager_->Create<LoggingControl>("B", nullptr, 100, 10, 50, 50, 2);
    manager_->Root().Add(*a_);
    manager_->Root().Add(*b_);
    const QV::FontListEntry list[] = {{std::string(QV::kFallbackFontName), 11}};
    manager_->SetLabelFont(QV::LoadFirstAvailableFont(list));
    manager_->SetMainFont(QV::LoadFirstAvailableFont(list));
    texture_ = &manager_->AddTexture(std::make_unique<QV::Texture>("/nonexistent/skin.png"));
  }

  testsupport::TempFolder config_;
  guitest::TestInstance instance_;
  std::shared_ptr<FakeBridge::Counters> counters_;
  std::unique_ptr<QV::Manager> manager_;
  LoggingControl* a_ = nullptr;
  LoggingControl* b_ = nullptr;
  QV::Texture* texture_ = nullptr;
};

TEST_F(RenderLoopTest, ThreadOwnsTheContextDrawsAndReleasesEverythingOnStop) {
  manager_->CreateRenderTask();
  ASSERT_TRUE(manager_->RenderTaskRunning());
  ASSERT_TRUE(WaitFor([&] { return counters_->swaps.load() >= 3; }));
  EXPECT_NE(counters_->context_thread, std::this_thread::get_id());
  EXPECT_EQ(counters_->create_context.load(), 1);
  // GL start: textures loaded, layout once, the layer through the off-screen surface.
  EXPECT_TRUE(texture_->Loaded());
  EXPECT_EQ(a_->layouts.load(), 1);
  EXPECT_EQ(counters_->offscreen.load(), 1);
  EXPECT_EQ(a_->static_draws.load(), 1);
  EXPECT_GE(a_->updates.load(), 3);
  EXPECT_GE(manager_->FramesDrawn(), 3u);
  EXPECT_FALSE(manager_->UsesFramebufferObject());

  // Event 5 draws the background layer again.
  manager_->RedrawLabels();
  EXPECT_TRUE(WaitFor([&] { return a_->static_draws.load() == 2; }));
  EXPECT_EQ(counters_->make_offscreen_current.load(), 2);

  // A resize step wakes the thread to follow the window (event 4).
  manager_->MouseDown({395, 2}, 0, 1, false);
  manager_->MouseDrag({495, 2}, 0);
  manager_->MouseUp({495, 2}, 0);
  EXPECT_TRUE(WaitFor([&] { return counters_->update_context.load() >= 2; }));

  QV::FrameCapture frame;
  ASSERT_TRUE(manager_->CaptureFrame(frame, 30s));
  EXPECT_EQ(frame.width, 500);
  EXPECT_EQ(frame.height, 250);
  EXPECT_EQ(frame.rgba.size(), 500u * 250u * 4u);

  manager_->StopRenderTask();
  EXPECT_FALSE(manager_->RenderTaskRunning());
  EXPECT_EQ(counters_->destroy_context.load(), 1);
  EXPECT_EQ(counters_->destroy_thread, counters_->context_thread);
  EXPECT_FALSE(texture_->Loaded());
  EXPECT_FALSE(manager_->LabelFont()->Loaded());
  EXPECT_EQ(manager_->GetStaticText().ItemCount(), 0u);
  manager_->StopRenderTask();  // a second stop does nothing
  EXPECT_EQ(counters_->destroy_context.load(), 1);
}

TEST_F(RenderLoopTest, TheConstantRedrawPreferenceSetsThePaceOfEditorsOpenedLater) {
  EXPECT_EQ(manager_->FrameWait(), QV::kFrameWait);
  platform::WritePrefDWORD(platform::kPrefEnableConstantRedraw, 0);
  auto counters = std::make_shared<FakeBridge::Counters>();
  counters->height = 200;
  QV::Manager quiet(&instance_.Module());
  quiet.SetBridge(std::make_unique<FakeBridge>(counters));
  quiet.SetWindowSize(400, 200);
  quiet.ComputeViewGeometry();
  EXPECT_EQ(quiet.FrameWait(), QV::kIdleFrameWait);
  quiet.CreateRenderTask();
  ASSERT_TRUE(WaitFor([&] { return quiet.FramesDrawn() >= 1; }));
  // A request brings a frame without waiting for the idle pace.
  for (int i = 0; i < 3; ++i) {
    const uint64_t before = quiet.FramesDrawn();
    quiet.RequestFrame();
    EXPECT_TRUE(WaitFor([&] { return quiet.FramesDrawn() > before; }));
  }
  quiet.StopRenderTask();
  platform::WritePrefDWORD(platform::kPrefEnableConstantRedraw, 1);
  QV::Manager constant(&instance_.Module());
  EXPECT_EQ(constant.FrameWait(), QV::kFrameWait);
}

// Input requests a frame with each event, faster than frames are drawn; a label redraw and a
// context update asked for meanwhile still happen.
TEST_F(RenderLoopTest, AStreamOfFrameRequestsDelaysNoOtherEvent) {
  counters_->swap_microseconds = 2000;  // requests come much faster than frames
  manager_->CreateRenderTask();
  ASSERT_TRUE(WaitFor([&] { return a_->static_draws.load() == 1; }));
  std::atomic<bool> requesting{true};
  std::thread input([&] {
    while (requesting.load()) manager_->RequestFrame();
  });
  ASSERT_TRUE(WaitFor([&] { return manager_->FramesDrawn() >= 5; }));
  // Each is served at the wake that finds it set: within two frames, not after a lull in the
  // requests.
  int asked = counters_->swaps.load();
  manager_->RedrawLabels();
  ASSERT_TRUE(WaitFor([&] { return a_->static_draws.load() == 2; }));
  EXPECT_LE(counters_->swaps_at_offscreen.load(), asked + 2);
  const int contexts = counters_->update_context.load();
  asked = counters_->swaps.load();
  manager_->MouseDown({395, 2}, 0, 1, false);
  manager_->MouseDrag({495, 2}, 0);
  manager_->MouseUp({495, 2}, 0);
  ASSERT_TRUE(WaitFor([&] { return counters_->update_context.load() > contexts; }));
  EXPECT_LE(counters_->swaps_at_update_context.load(), asked + 2);
  requesting.store(false);
  input.join();
  manager_->StopRenderTask();
}

TEST_F(RenderLoopTest, SecondStartIsRefusedWithAMessage) {
  ::testing::internal::CaptureStdout();
  manager_->CreateRenderTask();
  manager_->CreateRenderTask();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "double call to CreateRenderTask()\n");
  ASSERT_TRUE(WaitFor([&] { return counters_->swaps.load() >= 1; }));
  EXPECT_EQ(counters_->create_context.load(), 1);
}

TEST_F(RenderLoopTest, FramesThatCannotBeMadeCurrentAreSkippedAndStopStillWorks) {
  counters_->make_current_answer = false;
  manager_->CreateRenderTask();
  ASSERT_TRUE(WaitFor([&] { return a_->updates.load() >= 3; }));
  EXPECT_EQ(counters_->swaps.load(), 0);
  QV::FrameCapture frame;
  EXPECT_FALSE(manager_->CaptureFrame(frame, 100ms));
  manager_->StopRenderTask();
  EXPECT_EQ(counters_->destroy_context.load(), 1);
}

TEST_F(RenderLoopTest, WithoutTheExtensionLoaderTheLoopStillRuns) {
  counters_->extensions = false;
  manager_->CreateRenderTask();
  ASSERT_TRUE(WaitFor([&] { return counters_->swaps.load() >= 2; }));
  EXPECT_EQ(a_->layouts.load(), 0);
  EXPECT_FALSE(texture_->Loaded());
  manager_->StopRenderTask();
  EXPECT_EQ(counters_->destroy_context.load(), 1);
}

// The user-interface thread moves, presses and hovers while frames read that state.
TEST_F(RenderLoopTest, InputOnTheUserInterfaceThreadWhileFramesAreDrawn) {
  QV::FloatingTooltipEnabled() = true;
  manager_->CreateRenderTask();
  ASSERT_TRUE(WaitFor([&] { return counters_->swaps.load() >= 1; }));
  const uint64_t start = manager_->FramesDrawn();
  // Bounded by time, not by a count of events: how many events fit in 20 frames depends on the
  // machine.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (int i = 0;
       manager_->FramesDrawn() < start + 20 && std::chrono::steady_clock::now() < deadline; ++i) {
    const float x = static_cast<float>(i % 200);
    manager_->MouseMoved({x, 30});
    if (i % 50 == 0) {
      manager_->MouseDown({x, 30}, 0, 1, false);
      manager_->MouseDrag({x + 1, 31}, 0);
      manager_->MouseUp({x + 1, 31}, 0);
    }
    if (i % 100 == 0) manager_->RedrawLabels();
  }
  manager_->MouseMoved({300, 190});
  manager_->StopRenderTask();
  QV::FloatingTooltipEnabled() = false;
  EXPECT_EQ(manager_->HoveredId(), QV::kHoverNone);
  EXPECT_EQ(manager_->TouchedParameter(), -1);
  EXPECT_GE(manager_->FramesDrawn(), start + 20);
}

// A named group answers for its margin once the render thread has laid it out; the pointer moves
// over that margin while the thread lays the group out, at every opening.
TEST_F(RenderLoopTest, HoverOverANamedGroupWhileItIsLaidOut) {
  auto& group = manager_->Create<QV::NamedGroup>("G");
  auto& inside = manager_->Create<LoggingControl>("C", nullptr, 200, 100, 40, 40);
  group.Add(inside);
  manager_->Root().Add(group);
  const QV::Point margin{195, 95};  // the children's union widened by 10
  const QV::Point away{300, 180};
  for (int opening = 1; opening <= 3; ++opening) {
    manager_->CreateRenderTask();
    const uint64_t start = manager_->FramesDrawn();
    while (manager_->FramesDrawn() < start + 3) {
      manager_->MouseMoved(margin);
      manager_->MouseMoved(away);
    }
    manager_->MouseMoved(margin);
    manager_->StopRenderTask();
    EXPECT_EQ(group.OwnBox().minX, 190) << opening;
    EXPECT_EQ(group.TargetColour(), QV::GroupActiveColour()) << opening;
    manager_->MouseMoved(away);
    EXPECT_EQ(group.TargetColour(), QV::GroupInactiveColour()) << opening;
  }
}

// Deleting the manager stops its thread before any element goes.
TEST_F(RenderLoopTest, DestroyingTheManagerStopsTheThreadFirst) {
  manager_->CreateRenderTask();
  ASSERT_TRUE(WaitFor([&] { return counters_->swaps.load() >= 1; }));
  manager_.reset();
  EXPECT_EQ(counters_->destroy_context.load(), 1);
}

// A swap that the window system holds (a server that does not answer) until the test lets it go.
class HeldBridge : public FakeBridge {
 public:
  struct Gate {
    std::atomic<bool> hold{false};
    platform::AutoResetEvent held;
    platform::AutoResetEvent release;
    std::atomic<std::thread::id> freed_on{};
  };
  HeldBridge(std::shared_ptr<Counters> counters, std::shared_ptr<Gate> gate)
      : FakeBridge(std::move(counters)), gate_(std::move(gate)) {}
  ~HeldBridge() override { gate_->freed_on = std::this_thread::get_id(); }
  void SwapBuffers() override {
    FakeBridge::SwapBuffers();
    if (!gate_->hold.exchange(false)) return;
    gate_->held.Set();
    gate_->release.Wait(30s);
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// Closing never waits past its bound for a held render thread, and frees nothing the thread still
// reads: the thread finishes its frame, releases GL and frees the manager itself.
TEST_F(RenderLoopTest, AHeldRenderThreadIsLeftToFreeTheManagerItself) {
  auto gate = std::make_shared<HeldBridge::Gate>();
  manager_->SetBridge(std::make_unique<HeldBridge>(counters_, gate));
  manager_->CreateRenderTask();
  ASSERT_TRUE(WaitFor([&] { return counters_->swaps.load() >= 1; }));
  gate->hold = true;
  ASSERT_TRUE(gate->held.Wait(30s));

  QV::Manager::Dispose(std::move(manager_), 50ms);
  EXPECT_EQ(platform::Thread::Abandoned(), 1);
  // The instance, which the host may free now, calls none of the elements any more.
  EXPECT_EQ(a_->left_instance.load(), 1);
  EXPECT_EQ(b_->left_instance.load(), 1);
  EXPECT_EQ(gate->freed_on.load(), std::thread::id{}) << "freed under the render thread";
  EXPECT_EQ(counters_->destroy_context.load(), 0);

  gate->release.Set();
  ASSERT_TRUE(WaitFor([&] { return gate->freed_on.load() != std::thread::id{}; }));
  EXPECT_EQ(gate->freed_on.load(), counters_->context_thread);
  EXPECT_EQ(counters_->destroy_context.load(), 1) << "GL is released before the manager goes";
  EXPECT_TRUE(WaitFor([] { return platform::Thread::Abandoned() == 0; }));
}

// A control that the test holds where the editor reads the instance's values: in the frame's
// update (the gate held, as a control follows its parameter) or in its drawing (as a driver call
// waiting for the X server would). Once it goes on it reads the value, a display's snapshot of
// it and the display block, as the controls and displays do.
class HeldReader : public QV::Control {
 public:
  enum class HoldIn { kUpdate, kDraw };
  struct Gate {
    HoldIn where = HoldIn::kUpdate;
    std::atomic<bool> hold{false};
    platform::AutoResetEvent held;
    platform::AutoResetEvent release;
    platform::AutoResetEvent resumed;  // the held reads went on to their end
    std::atomic<float> value{0};
    std::atomic<float> snapshot{0};
    std::atomic<float> block{0};
    std::atomic<bool> freed{false};
  };
  static constexpr int32_t kIndex = 1;
  HeldReader(QV::Manager& manager, std::shared_ptr<Gate> gate)
      : Control(manager, kIndex),
        gate_(std::move(gate)),
        snapshot_(manager, std::span(&kIndex, 1), {}),
        block_(manager.DisplayBlock()) {
    SetBounds(10, 10, 50, 50);
  }
  ~HeldReader() override { gate_->freed = true; }
  void Update() override {
    if (gate_->where == HoldIn::kUpdate) HoldThenRead();
  }
  void Draw() override {
    if (gate_->where == HoldIn::kDraw) HoldThenRead();
  }

 private:
  void HoldThenRead() {
    const bool held = gate_->hold.exchange(false);
    if (held) {
      gate_->held.Set();
      gate_->release.Wait(30s);
    }
    gate_->value = QV::GetParameterValue(Record());
    snapshot_.Poll();
    gate_->snapshot = snapshot_.Values()[0];
    gate_->block = block_->LoadF32(0);
    if (held) gate_->resumed.Set();
  }

  std::shared_ptr<Gate> gate_;
  QV::ParameterSnapshot snapshot_;
  const ModuleDisplayBlock* block_;
};

// Wherever the drawing thread is held, the close returns within its one bound, the host frees
// the instance, and what the thread reads when it goes on is still there (the sanitizer build
// reports any read of freed memory) and still holds the values it had.
TEST_F(RenderLoopTest, AThreadHeldWhereItReadsTheValuesReadsNothingFreedOnceTheInstanceIsGone) {
  constexpr auto kBound = 2s;
  for (const HeldReader::HoldIn where : {HeldReader::HoldIn::kUpdate, HeldReader::HoldIn::kDraw}) {
    SCOPED_TRACE(where == HeldReader::HoldIn::kUpdate ? "held in the update" : "held in drawing");
    auto instance = std::make_unique<guitest::TestInstance>();
    instance->Module().SetParameterValue(HeldReader::kIndex, 440.0f);
    instance->Module().GetDisplayBlock()->StoreF32(0, 1.25f);
    auto gate = std::make_shared<HeldReader::Gate>();
    gate->where = where;
    auto manager = std::make_unique<QV::Manager>(&instance->Module());
    manager->SetBridge(std::make_unique<FakeBridge>(counters_));
    manager->SetWindowSize(400, 200);
    manager->ComputeViewGeometry();
    auto& reader = manager->Create<HeldReader>(gate);
    manager->Root().Add(reader);
    const int swaps = counters_->swaps.load();
    manager->CreateRenderTask();
    ASSERT_TRUE(WaitFor([&] { return counters_->swaps.load() > swaps; }));
    gate->hold = true;
    ASSERT_TRUE(gate->held.Wait(30s));

    const auto closing = std::chrono::steady_clock::now();
    QV::Manager::Dispose(std::move(manager), kBound);
    const auto took = std::chrono::steady_clock::now() - closing;
    // Waiting a second time (for the gate the held update keeps) would take another bound.
    EXPECT_LT(took, kBound + 2s) << "the close waited past its bound";
    instance.reset();

    gate->release.Set();
    ASSERT_TRUE(gate->resumed.Wait(30s));
    EXPECT_EQ(gate->value.load(), 440.0f);
    EXPECT_EQ(gate->snapshot.load(), 440.0f);
    EXPECT_EQ(gate->block.load(), 1.25f);
    ASSERT_TRUE(WaitFor([&] { return gate->freed.load(); }));
    EXPECT_TRUE(WaitFor([] { return platform::Thread::Abandoned() == 0; }));
  }
}

// Holds the drawing thread, in the frame's update or in its drawing, until the test lets it go;
// the display placed after it then reads what it reads, and a mark after that takes down what
// the display took in, on the drawing thread, before the thread frees the manager.
struct DisplayHold {
  HeldReader::HoldIn where = HeldReader::HoldIn::kUpdate;
  std::atomic<bool> hold{false};
  std::atomic<bool> released{false};
  platform::AutoResetEvent held;
  platform::AutoResetEvent release;
  platform::AutoResetEvent passed;  // the display after the hold has read, once let go
  std::function<std::string()> probe;
  std::string seen;  // the probe's answer; handed over by `passed`
};

class HoldPoint : public QV::UIElement {
 public:
  HoldPoint(QV::Manager& manager, std::shared_ptr<DisplayHold> hold)
      : UIElement(manager), hold_(std::move(hold)) {}
  void Update() override {
    if (hold_->where == HeldReader::HoldIn::kUpdate) Hold();
  }
  void Draw() override {
    if (hold_->where == HeldReader::HoldIn::kDraw) Hold();
  }

 private:
  void Hold() {
    if (!hold_->hold.exchange(false)) return;
    hold_->held.Set();
    hold_->release.Wait(30s);
    hold_->released = true;
  }
  std::shared_ptr<DisplayHold> hold_;
};

class PassMark : public QV::UIElement {
 public:
  PassMark(QV::Manager& manager, std::shared_ptr<DisplayHold> hold)
      : UIElement(manager), hold_(std::move(hold)) {}
  void Update() override {
    if (hold_->where == HeldReader::HoldIn::kUpdate) Mark();
  }
  void Draw() override {
    if (hold_->where == HeldReader::HoldIn::kDraw) Mark();
  }

 private:
  void Mark() {
    if (!hold_->released.exchange(false)) return;
    hold_->seen = hold_->probe();
    hold_->passed.Set();
  }
  std::shared_ptr<DisplayHold> hold_;
};

// A display over a real module, what changes in the module after the close and before the host
// frees it, and what the display then shows.
struct HeldDisplayCase {
  const char* name;
  const char* module;
  HeldReader::HoldIn where;
  // Makes the display (user-interface thread, the instance alive) and answers its probe.
  std::function<std::function<std::string()>(QV::Manager&, QvrlMirelockBase&)> make;
  std::function<void(QvrlMirelockBase&)> change;
  std::string expected;
};

modules::CalibrationTableHandover* CalibrationOf(QvrlMirelockBase& module) {
  modules::CalibrationTableHandover* table = nullptr;
  module.GetProperty(kPropertyCalibrationHandover, 0, 0, &table, sizeof table);
  return table;
}

// Held inside a display that reads what the instance hands its editors (a calibration table, the
// Step LFO's live steps, the OSC history, the flags its buttons show), the close returns within its
// one bound, the host frees the instance, and the display reads live memory when it goes on (the
// sanitizer build reports any read of freed memory), showing what changed last.
TEST_F(RenderLoopTest, ADisplayHeldPastTheCloseReadsWhatTheInstanceSharedWithIt) {
  constexpr auto kBound = 2s;
  const int32_t step = static_cast<int32_t>(QvrlMirelockStepLFO::StepParameter(0, 5));
  const HeldDisplayCase cases[] = {
      {"calibration display, held in drawing", "voicecontroller", HeldReader::HoldIn::kDraw,
       [](QV::Manager& manager, QvrlMirelockBase& module) -> std::function<std::string()> {
         auto& display = manager.Create<QV::CalibrationDisplay>(CalibrationOf(module), 0.0f, 0.0f,
                                                                100.0f, 100.0f);
         manager.Root().Add(display);
         return [&display] { return std::to_string(display.Drawn().points[60].value); };
       },
       [](QvrlMirelockBase& module) {
         CalibrationOf(module)->Write([](modules::CalibrationTable& table) {
           table.points[60].value = 0.5f;
           return true;
         });
       },
       std::to_string(0.5f)},
      {"step editor, held in the update", "steplfo", HeldReader::HoldIn::kUpdate,
       [](QV::Manager& manager, QvrlMirelockBase&) -> std::function<std::string()> {
         auto& editor = manager.Create<QV::StepEditor>(0, 0.0f, 0.0f, 100.0f, 100.0f);
         manager.Root().Add(editor);
         return [&editor] { return std::to_string(editor.TakenEntry(5)); };
       },
       [step](QvrlMirelockBase& module) { module.SetParameterValue(step, 0.75f); },
       std::to_string(0.75f)},
      {"learner display, held in drawing", "learner", HeldReader::HoldIn::kDraw,
       [](QV::Manager& manager, QvrlMirelockBase&) -> std::function<std::string()> {
         auto& display = manager.Create<QV::LearnerInfoDisplay>(0.0f, 0.0f, 400.0f, 200.0f);
         manager.Root().Add(display);
         return [&display] { return display.Info().osc[0]; };
       },
       [](QvrlMirelockBase& module) {
         char buffer[128];
         osc::OutboundPacketStream packet(buffer, sizeof buffer);
         packet << osc::BeginMessage("/held/after") << 2.5f << osc::EndMessage;
         module.OSC().HandlePacket(packet.Data(), packet.Size(), IpEndpointName(127, 0, 0, 1, 1));
       },
       "[/held/after float32:2.5]"},
      // The learn switch belongs to the process: the button shows it switched on after its
      // instance has gone.
      {"learn button, held in the update", "learner", HeldReader::HoldIn::kUpdate,
       [](QV::Manager& manager, QvrlMirelockBase&) -> std::function<std::string()> {
         auto& button = manager.Create<QV::ZarnPropertyButton>("Learn Active", kPropertyLearnActive,
                                                               0.0f, 0.0f, 100.0f, 20.0f, -1,
                                                               QV::PropertyButton::kToggle);
         manager.Root().Add(button);
         return [&button] { return std::to_string(button.State()); };
       },
       [](QvrlMirelockBase&) { InstanceRegistry::SetLearnActive(true); }, "1"},
      {"logic indicator, held in the update", "sync", HeldReader::HoldIn::kUpdate,
       [](QV::Manager& manager, QvrlMirelockBase&) -> std::function<std::string()> {
         auto& button = manager.Create<QV::ZarnPropertyButton>("Logic", kPropertyIsLogicMode, 0.0f,
                                                               0.0f, 60.0f, 16.0f, -1,
                                                               QV::PropertyButton::kIndicator);
         manager.Root().Add(button);
         return [&button] { return std::to_string(button.State()); };
       },
       [](QvrlMirelockBase&) {}, "0"},
  };
  for (const HeldDisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto instance = std::make_unique<testsupport::ModuleInstance>(c.module, 48000, 512);
    QvrlMirelockBase& module = instance->Module();
    auto hold = std::make_shared<DisplayHold>();
    hold->where = c.where;
    auto manager = std::make_unique<QV::Manager>(&module);
    manager->SetBridge(std::make_unique<FakeBridge>(counters_));
    manager->SetWindowSize(400, 200);
    manager->ComputeViewGeometry();
    const QV::FontListEntry list[] = {{std::string(QV::kFallbackFontName), 11}};
    manager->SetMainFont(QV::LoadFirstAvailableFont(list));
    manager->Root().Add(manager->Create<HoldPoint>(hold));
    hold->probe = c.make(*manager, module);
    manager->Root().Add(manager->Create<PassMark>(hold));
    const int swaps = counters_->swaps.load();
    manager->CreateRenderTask();
    ASSERT_TRUE(WaitFor([&] { return counters_->swaps.load() > swaps; }));
    hold->hold = true;
    ASSERT_TRUE(hold->held.Wait(30s));

    const auto closing = std::chrono::steady_clock::now();
    QV::Manager::Dispose(std::move(manager), kBound);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, kBound + 2s)
        << "the close waited past its bound";
    c.change(module);
    instance.reset();

    hold->release.Set();
    ASSERT_TRUE(hold->passed.Wait(30s));
    EXPECT_EQ(hold->seen, c.expected);
    EXPECT_TRUE(WaitFor([] { return platform::Thread::Abandoned() == 0; }));
  }
  InstanceRegistry::SetLearnActive(false);
}

}  // namespace
