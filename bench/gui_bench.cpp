// Editor frame time under Mesa: one editor window of 400 x 200 with sixty controls that each draw
// a quad and a value text changing every frame, labels in the cached background layer, the
// banner and its texts; and the same window with sixty arc knobs drawn by one renderer, idle or
// all turning every frame. Items are frames. Where no display is set, a private Xvfb is started;
// without one the benchmarks are skipped. Text layout and measuring alone need no display.
// The module displays are timed one per window, against the empty window.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/display_block.h"
#include "framework/instance_registry.h"
#include "framework/message_queue.h"
#include "gui/core/gl.h"
#include "gui/core/manager.h"
#include "gui/core/pv_manager.h"
#include "gui/core/x11_bridge.h"
#include "gui/displays/calibration_display.h"
#include "gui/displays/envelope_display.h"
#include "gui/displays/follower_displays.h"
#include "gui/displays/function_displays.h"
#include "gui/displays/info_displays.h"
#include "gui/displays/step_editor.h"
#include "gui/lua/plugin_lua_gui.h"
#include "gui/widgets/knob.h"
#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "modules/module_list.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/png_codec.h"
#include "tests/platform/ui/xvfb_server.h"

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 200;

const QV::FontListEntry kFonts[] = {{"Verdana.ttf", 13}, {"arial.ttf", 13}};

class BenchControl : public QV::ControlBase {
 public:
  BenchControl(QV::Manager& manager, float x, float y) : ControlBase(manager), value_(manager) {
    SetBounds(x, y, 30, 12);
  }
  void Layout() override {
    static constexpr float kGrey[4] = {0.7f, 0.7f, 0.7f, 1};
    manager_.GetStaticText().AddString("Knob", bounds_.minX, bounds_.maxY + 2, kGrey);
  }
  void DrawStatic(QV::Font* label_font) override {
    glColor4f(0.2f, 0.3f, 0.4f, 1);
    glBegin(GL_QUADS);
    glVertex2f(bounds_.minX - 2, bounds_.minY - 2);
    glVertex2f(bounds_.maxX + 2, bounds_.minY - 2);
    glVertex2f(bounds_.maxX + 2, bounds_.maxY + 2);
    glVertex2f(bounds_.minX - 2, bounds_.maxY + 2);
    glEnd();
  }
  void Draw() override {
    glColor4f(0.8f, 0.4f, 0.1f, 1);
    glBegin(GL_QUADS);
    glVertex2f(bounds_.minX, bounds_.minY);
    glVertex2f(bounds_.maxX, bounds_.minY);
    glVertex2f(bounds_.maxX, bounds_.maxY);
    glVertex2f(bounds_.minX, bounds_.maxY);
    glEnd();
    char text[16];
    std::snprintf(text, sizeof text, "%d", frame_++ % 1000);
    static constexpr float kWhite[4] = {1, 1, 1, 1};
    value_.Update(manager_.MainFont(), text, bounds_.minX + 2, bounds_.minY + 2);
    value_.Draw(manager_.MainFont(), kWhite);
  }

 private:
  QV::TextCache value_;
  int frame_ = 0;
};

// A private server and one connection kept open to it, so that the server lives exactly as long
// as the program; the connection closes first.
struct PrivateDisplay {
  testsupport::XvfbServer server;
  std::unique_ptr<platform::ui::DisplayConnection> keeper =
      server.Running() ? platform::ui::DisplayConnection::Open() : nullptr;
};

// The display given, else a private one, for the whole program.
bool EnsureDisplay() {
  static const bool available = [] {
    if (platform::ui::DisplayConnection::Open()) return true;
    static PrivateDisplay display;
    return display.keeper != nullptr;
  }();
  return available;
}

// What the controls of a benchmark window are: plain ones, arc knobs bound to a module, or none
// (the benchmark adds its own elements).
enum class BenchLayout { kControls, kArcKnobs, kEmpty };
using BenchPopulate = std::function<void(QV::Manager&)>;

// A 128 x 128 opaque atlas for the knobs' cells, written once per program and removed at its end.
const std::string& KnobAtlasPath() {
  struct AtlasFile {
    AtlasFile() : path("/tmp/mirelock-bench-atlas-" + std::to_string(::getpid()) + ".png") {
      std::vector<uint8_t> rgba(128 * 128 * 4, 255);
      for (size_t i = 0; i < rgba.size(); i += 4) rgba[i + 1] = static_cast<uint8_t>(i % 251);
      guitest::WritePngFile(path, 128, 128, rgba);
    }
    ~AtlasFile() { std::remove(path.c_str()); }
    std::string path;
  };
  static const AtlasFile file;
  return file.path;
}

class BenchEditor {
 public:
  explicit BenchEditor(bool force_no_framebuffer_objects,
                       BenchLayout layout = BenchLayout::kControls,
                       const BenchPopulate& populate = {}) {
    display_ = platform::ui::DisplayConnection::Open();
    parent_ = platform::ui::TopLevelWindow::Create(*display_, kWidth, kHeight, "bench");
    child_ = platform::ui::ChildWindow::Create(*display_, parent_->Id(), kWidth, kHeight, nullptr);
    const bool knobs = layout == BenchLayout::kArcKnobs;
    if (knobs) instance_ = std::make_unique<guitest::TestInstance>();
    manager_ = std::make_unique<QV::Manager>(knobs ? &instance_->Module() : nullptr);
    manager_->SetWindowSize(kWidth, kHeight);
    manager_->SetMainFont(QV::LoadFirstAvailableFont(kFonts));
    manager_->SetLabelFont(QV::LoadFirstAvailableFont(kFonts));
    manager_->SetBackgroundColour(0.1f, 0.1f, 0.15f);
    manager_->SetBannerPosition(175);
    manager_->InitMenuCommands();
    QV::ArcKnobRenderer* renderer = nullptr;
    if (knobs) {
      QV::Texture& atlas = manager_->AddTexture(std::make_unique<QV::Texture>(KnobAtlasPath()));
      renderer =
          &manager_->CreateEffect<QV::ArcKnobRenderer>(atlas, 0.0f, 0.0f, 64.0f, 64.0f, 0.0f);
    }
    for (int i = 0; layout != BenchLayout::kEmpty && i < 60; ++i) {
      const float x = static_cast<float>(10 + (i % 10) * 38);
      const float y = static_cast<float>(10 + (i / 10) * 26);
      QV::UIElement* element = nullptr;
      if (knobs) {
        // Half on the Hertz parameter, half on the generic one.
        element = &manager_->Create<QV::ArcKnob>(*renderer, i % 2 == 0 ? 1 : 3, x, y, 24.0f);
      } else {
        element = &manager_->Create<BenchControl>(x, y);
      }
      manager_->Root().Add(*element);
    }
    if (populate) populate(*manager_);
    manager_->SetHoveredId(-3);  // a command text in the banner
    manager_->ComputeViewGeometry();
    QV::X11BridgeOptions options;
    options.force_no_framebuffer_objects = force_no_framebuffer_objects;
    manager_->SetBridge(std::make_unique<QV::ManagerX11Bridge>(*child_, options));
    manager_->CreateRenderTask();
    WaitForFrames(3);
  }
  ~BenchEditor() {
    manager_.reset();
    child_.reset();
    parent_.reset();
  }

  QV::Manager& Manager() { return *manager_; }
  // The module behind the knobs (the knob layout only).
  guitest::TestModule& Module() { return instance_->Module(); }

  void WaitForFrames(uint64_t count) {
    const uint64_t wanted = manager_->FramesDrawn() + count;
    while (manager_->FramesDrawn() < wanted) {
      manager_->RequestFrame();
      std::this_thread::yield();
    }
  }

 private:
  std::unique_ptr<guitest::TestInstance> instance_;  // outlives the manager
  std::unique_ptr<platform::ui::DisplayConnection> display_;
  std::unique_ptr<platform::ui::TopLevelWindow> parent_;
  std::unique_ptr<platform::ui::ChildWindow> child_;
  std::unique_ptr<QV::Manager> manager_;
};

// CPU nanoseconds so far of this process's threads whose name starts with `prefix`. On a loaded
// machine a frame's real time is mostly waiting for a core; this is the work itself.
double ThreadsCpuNanoseconds(std::string_view prefix) {
  double total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (!name.starts_with(prefix)) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    double running = 0;
    if (schedstat >> running) total += running;
  }
  return total;
}

// Argument: 0 the background layer through a framebuffer object, 1 through the off-screen surface.
// Counters: CPU milliseconds a frame of the render thread and of Mesa's rasteriser threads.
void BM_EditorFrame(benchmark::State& state) {
  if (!EnsureDisplay()) {
    state.SkipWithError("no X display and no Xvfb");
    return;
  }
  BenchEditor editor(state.range(0) != 0);
  const double render_before = ThreadsCpuNanoseconds("mirelock-render");
  const double raster_before = ThreadsCpuNanoseconds("llvmpipe");
  for (auto _ : state) editor.WaitForFrames(1);
  const double frames = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["render_cpu_ms"] =
      (ThreadsCpuNanoseconds("mirelock-render") - render_before) / frames / 1e6;
  state.counters["raster_cpu_ms"] =
      (ThreadsCpuNanoseconds("llvmpipe") - raster_before) / frames / 1e6;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EditorFrame)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Sixty arc knobs in one renderer. Argument: 0 idle (nothing is built again), 1 every knob's
// value moves before each frame (every knob's geometry is built again).
void BM_ArcKnobFrame(benchmark::State& state) {
  if (!EnsureDisplay()) {
    state.SkipWithError("no X display and no Xvfb");
    return;
  }
  BenchEditor editor(false, BenchLayout::kArcKnobs);
  const bool turning = state.range(0) != 0;
  float value = 0;
  for (auto _ : state) {
    if (turning) {
      value = value > 0.9f ? -0.9f : value + 0.01f;
      editor.Module().SetParameterValue(1, 20 + (value + 1) * 1000);
      editor.Module().SetParameterValue(3, value);
    }
    editor.WaitForFrames(1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArcKnobFrame)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The static layer drawn again (Lua "redrawLabels"), then one frame.
void BM_BackgroundLayer(benchmark::State& state) {
  if (!EnsureDisplay()) {
    state.SkipWithError("no X display and no Xvfb");
    return;
  }
  BenchEditor editor(state.range(0) != 0);
  for (auto _ : state) {
    editor.Manager().RedrawLabels();
    editor.WaitForFrames(2);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BackgroundLayer)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Laying out a value text into quads (a text cache that changed), without GL.
void BM_BuildTextQuads(benchmark::State& state) {
  auto font = QV::LoadFirstAvailableFont(kFonts);
  std::vector<QV::TextVertex> vertices;
  vertices.reserve(256);
  float end = 0;
  for (auto _ : state) {
    vertices.clear();
    benchmark::DoNotOptimize(font->BuildTextQuads(vertices, "Cutoff 632.5 Hz", 10, 20, &end));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildTextQuads);

void BM_MeasureText(benchmark::State& state) {
  auto font = QV::LoadFirstAvailableFont(kFonts);
  float width = 0;
  float height = 0;
  for (auto _ : state) {
    font->MeasureText("Transfer from Voice Controller", &width, &height);
    benchmark::DoNotOptimize(width);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeasureText);

// The step editor's curve over all 96 steps, linear and gated (rebuilt when a step or a setting
// changes, so at worst once a frame while the randomiser runs), without GL.
void BM_StepCurveStrip(benchmark::State& state) {
  std::vector<float> steps(96);
  for (size_t i = 0; i < steps.size(); ++i) steps[i] = static_cast<float>(i % 7) / 7.0f - 0.4f;
  QvrlMirelockStepLFO::StepCurveShape shape;
  shape.length = 95;
  shape.asymmetry = 0.6f;
  shape.gate = 0.7f;
  shape.linear = true;
  for (auto _ : state) benchmark::DoNotOptimize(QV::StepCurveStrip(shape, steps.data()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StepCurveStrip);

// One module display in an otherwise empty window, its data changing before every frame (a new
// frequency, envelope, byte or note), against the empty window (-1). The Learner's display
// describes a touched parameter and five controller messages every frame.
enum ModuleDisplayKind : int64_t {
  kNoDisplay = -1,
  kFollowerInfo,
  kFollowerEnv,
  kFollowerPitch,
  kHardwareBytes,
  kLearnerInfo,
  kQuantizerInfo,
};

void BM_ModuleDisplayFrame(benchmark::State& state) {
  if (!EnsureDisplay()) {
    state.SkipWithError("no X display and no Xvfb");
    return;
  }
  const auto kind = static_cast<ModuleDisplayKind>(state.range(0));
  ModuleDisplayBlock block;
  guitest::TestInstance touched;
  InstanceRegistry::SetLastTouchedParameter(&touched.Module(), 1);
  QV::MessageQueue queue(QV::QueueWriters::kSingle);
  for (uint8_t i = 0; i < 5; ++i) {
    queue.WriteMIDI(0xB0, i, 7, 100, 0);
    InstanceRegistry::RouteMIDIMessage(*queue.Read(), &touched.Module());
  }
  const BenchPopulate populate = [&](QV::Manager& manager) {
    QV::UIElement* element = nullptr;
    switch (kind) {
      case kNoDisplay:
        return;
      case kFollowerInfo:
        element = &manager.Create<QV::FollowerInfoDisplay>(&block, 20.0f, 100.0f, 300.0f, 40.0f);
        break;
      case kFollowerEnv:
        element = &manager.Create<QV::FollowerEnvDisplay>(&block, 20.0f, 20.0f, 360.0f, 150.0f);
        break;
      case kFollowerPitch:
        element = &manager.Create<QV::FollowerPitchDisplay>(&block, 20.0f, 20.0f, 360.0f, 150.0f);
        break;
      case kHardwareBytes:
        element = &manager.Create<QV::InfoDisplay>(&block, 6, 20.0f, 100.0f, 200.0f, 20.0f);
        break;
      case kLearnerInfo:
        element = &manager.Create<QV::LearnerInfoDisplay>(0.0f, 0.0f, 400.0f, 170.0f);
        break;
      case kQuantizerInfo:
        element =
            &manager.Create<QV::QuantizerInfoDisplay>(&block, 0, 20.0f, 100.0f, 140.0f, 40.0f);
        break;
    }
    manager.Root().Add(*element);
  };
  BenchEditor editor(false, BenchLayout::kEmpty, populate);
  uint32_t frame = 0;
  for (auto _ : state) {
    ++frame;
    const auto cycle = static_cast<float>(frame % 100);
    block.StoreF32(QV::follower_block::kFrequency, 100 + cycle * 10);
    block.StoreF32(QV::follower_block::kEnvelope, 0.5f + cycle / 200);
    block.StoreF32(QV::follower_block::kPeak, 0.9f);
    block.StoreF32(QV::follower_block::kVoltage, cycle / 100);
    block.StoreU8(QV::kInfoBytesOffset + frame % 6, static_cast<uint8_t>(frame));
    block.StoreU32(QV::kQuantizerNoteOffset, 48 + frame % 24);
    editor.WaitForFrames(1);
  }
  InstanceRegistry::SetLastTouchedParameter(nullptr, -1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModuleDisplayFrame)
    ->DenseRange(kNoDisplay, kQuantizerInfo)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- module curve displays: the per-frame work on the render thread without GL ----

// One instance of a real module in the in-process host.
struct BenchModule {
  explicit BenchModule(std::string_view id) {
    for (const ModuleDescription& row : ModuleTable()) {
      if (std::string_view(row.moduleID) == id) DescribeModule(collection, row);
    }
    instance = std::make_unique<host::HostInstance>(collection.Effects().at(0), 48000.0, 512);
  }
  QvrlMirelockBase& Module() { return static_cast<QvrlMirelockBase&>(instance->Instance()); }

  host::HostCollection collection;
  std::unique_ptr<host::HostInstance> instance;
};

// Arguments: the display (0 function, 1 waveform, 2 envelope), and whether a parameter changes
// before every frame (1: the curve is computed again) or not (0: one snapshot and compare).
void BM_CurveDisplayUpdate(benchmark::State& state) {
  static constexpr const char* kModules[] = {"Function", "lfo", "trigger"};
  static constexpr const char* kChanging[] = {"Output Offset L", "Asymmetry L", "Env 1 Time A2"};
  const auto kind = static_cast<size_t>(state.range(0));
  const bool changing = state.range(1) != 0;
  BenchModule module(kModules[kind]);
  QV::Manager manager(&module.Module());
  QV::UIElement* display = nullptr;
  modules::EnvelopeLayout layout{};
  module.Module().GetProperty(kPropertyEnvelopeLayout, 0, 0, &layout, sizeof layout);
  switch (kind) {
    case 0:
      display = &manager.Create<QV::FunctionDisplay>(0, 0.0f, 0.0f, 200.0f, 100.0f);
      break;
    case 1:
      display = &manager.Create<QV::WaveformDisplay>(0, 0.0f, 0.0f, 200.0f, 100.0f);
      break;
    default:
      display = &manager.Create<QV::EnvDisplay>(0, &layout, 0.0f, 0.0f, 200.0f, 100.0f);
      break;
  }
  display->Update();
  const auto* record = manager.Record(module.instance->FindParameter(kChanging[kind])->index - 1);
  float value = 0;
  for (auto _ : state) {
    if (changing) {
      value = value > 0.4f ? 0.0f : value + 0.01f;
      module.Module().SetParameterValue(record->index, value);
    }
    display->Update();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurveDisplayUpdate)
    ->ArgNames({"display", "changing"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1});

// The calibration display reads its table every frame: the 128 drawn points.
void BM_CalibrationCurve(benchmark::State& state) {
  modules::CalibrationTable table;
  modules::BuildDefaultCalibration(modules::DefaultCalibration::kPellow, table);
  std::array<QV::CurvePoint, QV::kCalibrationDrawnPoints> points;
  for (auto _ : state) {
    QV::ComputeCalibrationCurve(table.points.data(), points);
    benchmark::DoNotOptimize(points.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalibrationCurve);

// A window of 400 x 200 over a real module with one of its displays filling most of it, drawn a
// frame at a time. Argument: 0 function, 1 waveform, 2 envelope, 3 calibration (Voice
// Controller). The module does not run: the markers stay, the curves are computed once.
void BM_CurveDisplayFrame(benchmark::State& state) {
  if (!EnsureDisplay()) {
    state.SkipWithError("no X display and no Xvfb");
    return;
  }
  static constexpr const char* kModules[] = {"Function", "lfo", "trigger", "voicecontroller"};
  const auto kind = static_cast<size_t>(state.range(0));
  BenchModule module(kModules[kind]);
  auto display = platform::ui::DisplayConnection::Open();
  auto parent = platform::ui::TopLevelWindow::Create(*display, kWidth, kHeight, "bench");
  auto child = platform::ui::ChildWindow::Create(*display, parent->Id(), kWidth, kHeight, nullptr);
  auto manager = std::make_unique<QV::Manager>(&module.Module());
  manager->SetWindowSize(kWidth, kHeight);
  manager->SetBackgroundColour(0.1f, 0.1f, 0.15f);
  modules::EnvelopeLayout layout{};
  module.Module().GetProperty(kPropertyEnvelopeLayout, 0, 0, &layout, sizeof layout);
  modules::CalibrationTableHandover* table = nullptr;
  module.Module().GetProperty(kPropertyCalibrationHandover, 0, 0, &table, sizeof table);
  QV::UIElement* element = nullptr;
  switch (kind) {
    case 0:
      element = &manager->Create<QV::FunctionDisplay>(0, 10.0f, 10.0f, 380.0f, 180.0f);
      break;
    case 1:
      element = &manager->Create<QV::WaveformDisplay>(0, 10.0f, 10.0f, 380.0f, 180.0f);
      break;
    case 2:
      element = &manager->Create<QV::EnvDisplay>(0, &layout, 10.0f, 10.0f, 380.0f, 180.0f);
      break;
    default:
      element = &manager->Create<QV::CalibrationDisplay>(table, 10.0f, 10.0f, 380.0f, 180.0f);
      break;
  }
  manager->Root().Add(*element);
  manager->ComputeViewGeometry();
  manager->SetBridge(std::make_unique<QV::ManagerX11Bridge>(*child, QV::X11BridgeOptions{}));
  manager->CreateRenderTask();
  const auto frames = [&](uint64_t count) {
    const uint64_t wanted = manager->FramesDrawn() + count;
    while (manager->FramesDrawn() < wanted) {
      manager->RequestFrame();
      std::this_thread::yield();
    }
  };
  frames(3);
  for (auto _ : state) frames(1);
  state.SetItemsProcessed(state.iterations());
  manager.reset();
}
BENCHMARK(BM_CurveDisplayFrame)
    ->ArgName("display")
    ->DenseRange(0, 3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The largest built-in editors as a host opens them: the Step LFO's (argument 0) and the Voice
// Controller's (argument 1) scripts build the layout, then frames are drawn. Second argument: 0
// idle, 1 two knobs' values move before each frame.
void BM_BuiltInEditorFrame(benchmark::State& state) {
  if (!EnsureDisplay()) {
    state.SkipWithError("no X display and no Xvfb");
    return;
  }
  const bool voices = state.range(0) != 0;
  host::HostCollection collection;
  GetEffectDescriptions(&collection);
  host::HostInstance instance(*collection.FindEffect(voices ? "com.quorvel.mirelock.voicecontroller"
                                                            : "com.quorvel.mirelock.steplfo"),
                              48000, 512);
  auto& module = dynamic_cast<QvrlMirelockBase&>(instance.Instance());
  auto manager = std::make_unique<PVmanager>(&module);
  auto lua_gui = std::make_unique<QV::PluginLuaGui>(&module, nullptr);
  lua_gui->Setup(*manager);
  manager->ComputeViewGeometry();
  const int width = manager->WindowWidth();
  const int height = manager->WindowHeight();
  auto display = platform::ui::DisplayConnection::Open();
  auto parent = platform::ui::TopLevelWindow::Create(*display, width, height, "bench");
  auto child = platform::ui::ChildWindow::Create(*display, parent->Id(), width, height, nullptr);
  manager->SetBridge(std::make_unique<QV::ManagerX11Bridge>(*child));
  manager->CreateRenderTask();
  const auto wait_for_frames = [&](uint64_t count) {
    const uint64_t wanted = manager->FramesDrawn() + count;
    while (manager->FramesDrawn() < wanted) {
      manager->RequestFrame();
      std::this_thread::yield();
    }
  };
  wait_for_frames(3);
  struct Moving {
    const char* name;
    double min;
    double max;
  };
  const Moving moving[] = {voices ? Moving{"Portamento Time", 0, 10} : Moving{"Phase L", 0, 360},
                           voices ? Moving{"Detune", -100, 100} : Moving{"Offset R", -1, 1}};
  const bool turning = state.range(1) != 0;
  double step = 0;
  for (auto _ : state) {
    if (turning) {
      step = step >= 1 ? 0 : step + 0.01;
      for (const Moving& m : moving) instance.SetParameter(m.name, m.min + step * (m.max - m.min));
    }
    wait_for_frames(1);
  }
  state.SetItemsProcessed(state.iterations());
  lua_gui.reset();
  manager.reset();
}
BENCHMARK(BM_BuiltInEditorFrame)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
