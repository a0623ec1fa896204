// Pieces the editor tests build windows from: a small module to edit, a bridge and an editor
// host that record what the manager asks of them, and elements that log what they receive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/module_base.h"
#include "gui/core/bridge.h"
#include "gui/core/manager.h"
#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "tests/support/stereo_test_effect.h"

namespace guitest {

// Waits for a condition another thread brings about. Generous: the machine may be busy; the
// answer usually comes within a frame or two.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline const ParameterDescription kTestTable[] = {
    {"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0},
    {"Cutoff", kParameterUnitHertz, 20, 20000, 1000},
    {"Mode", kParameterUnitIndexed, 0, 2, 1},
    {"A parameter name far too long to fit the fifty-five characters of a record", 0, -1, 1, 0},
};
inline constexpr uint32_t kTestParameterCount = 4;

class TestModule : public QvrlMirelockBase {
 public:
  TestModule()
      : QvrlMirelockBase(ModuleLayout{2, 2, 0, 0, 0, -1}, nullptr, kTestParameterCount,
                         kTestTable) {
    Reset();
  }
  uint32_t GetParameterFlags(uint32_t) override { return 0; }
  bool GetParameterStringFromValue(ParameterStringFromValue*) override { return false; }
  const char* GetModuleName() const override { return "GUI Test"; }
  const char* GetGUIScriptName() const override { return "gui_test.lua"; }
};

// One registered instance of TestModule in the in-process host.
class TestInstance {
 public:
  TestInstance()
      : effect_("com.quorvel.mirelock.guitest",
                []() -> hostapi::IEffectParameters* { return new TestModule; }),
        host_(std::make_unique<host::HostInstance>(effect_.Effect(), 48000.0, 512)) {}
  TestModule& Module() { return static_cast<TestModule&>(host_->Instance()); }
  host::HostInstance& Host() { return *host_; }

 private:
  testsupport::StereoTestEffect effect_;
  std::unique_ptr<host::HostInstance> host_;
};

// A bridge without a window: counts the calls and where they were made.
class FakeBridge : public QV::ManagerPlatformBridge {
 public:
  struct Counters {
    std::atomic<int> create_context{0};
    std::atomic<int> update_context{0};
    std::atomic<int> offscreen{0};
    std::atomic<int> make_offscreen_current{0};
    std::atomic<int> destroy_context{0};
    std::atomic<int> swaps{0};
    std::atomic<bool> make_current_answer{true};
    std::atomic<bool> extensions{true};
    std::atomic<int> swap_microseconds{0};  // how long a frame's swap takes
    // The frames swapped when the context last followed the window and the layer was last drawn.
    std::atomic<int> swaps_at_update_context{0};
    std::atomic<int> swaps_at_offscreen{0};
    std::thread::id context_thread;
    std::thread::id destroy_thread;
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> sizes;  // SetWindowSize calls
    int32_t height = 0;
  };

  explicit FakeBridge(std::shared_ptr<Counters> counters) : counters_(std::move(counters)) {
    pixels_.assign(size_t{kLayerWidth} * kLayerHeight * 3, 0);
  }

  bool CreateContext() override {
    counters_->context_thread = std::this_thread::get_id();
    ++counters_->create_context;
    return true;
  }
  bool InitExtensions() override { return counters_->extensions.load(); }
  void UpdateContext() override {
    counters_->swaps_at_update_context = counters_->swaps.load();
    ++counters_->update_context;
  }
  bool CreateOffscreenContext(int32_t, int32_t) override {
    ++counters_->offscreen;
    return true;
  }
  bool MakeCurrent() override { return counters_->make_current_answer.load(); }
  bool MakeOffscreenCurrent() override {
    counters_->swaps_at_offscreen = counters_->swaps.load();
    ++counters_->make_offscreen_current;
    return true;
  }
  const uint8_t* ReadOffscreenPixels() override { return pixels_.data(); }
  void DestroyContext() override {
    counters_->destroy_thread = std::this_thread::get_id();
    ++counters_->destroy_context;
  }
  void SwapBuffers() override {
    if (const int us = counters_->swap_microseconds.load(); us > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
    ++counters_->swaps;
  }
  void SetFocus() override {}
  void SetWindowSize(int32_t width, int32_t height) override {
    std::lock_guard lock(counters_->mutex);
    counters_->sizes.emplace_back(width, height);
    counters_->height = height;
  }
  int32_t GetWindowHeight() override {
    std::lock_guard lock(counters_->mutex);
    return counters_->height;
  }

 private:
  std::shared_ptr<Counters> counters_;
  std::vector<uint8_t> pixels_;
};

// The editor's side of the manager, as a log of calls.
class FakeHost : public QV::ManagerHost {
 public:
  void BeginParameterGesture(int32_t index) override {
    log.push_back("begin " + std::to_string(index));
  }
  void EndParameterGesture(int32_t index) override {
    log.push_back("end " + std::to_string(index));
  }
  void CaptureMouse() override { log.push_back("capture"); }
  void ReleaseMouse() override { log.push_back("release"); }
  uint32_t GetHostModifiers() override { return host_modifiers; }
  void HandleParameterMouseDown(int32_t host_index, uint32_t modifiers) override {
    log.push_back("host click " + std::to_string(host_index) + " " + std::to_string(modifiers));
  }

  uint32_t host_modifiers = 0;
  std::vector<std::string> log;
};

// A control that logs what it receives into a shared log; bound to a parameter it starts a
// gesture when pressed and names the parameter while hovered, as the product's controls do.
class LoggingControl : public QV::ControlBase {
 public:
  LoggingControl(QV::Manager& manager, std::string name, std::vector<std::string>* log, float x,
                 float y, float width, float height, int32_t parameter = -1)
      : ControlBase(manager), name_(std::move(name)), log_(log), parameter_(parameter) {
    SetBounds(x, y, width, height);
  }

  void MouseDown(QV::Point p, uint32_t modifiers, int32_t clicks) override {
    Log("down " + Xy(p) + " m" + std::to_string(modifiers) + " c" + std::to_string(clicks));
    if (parameter_ >= 0) manager_.SetTouchedParameter(parameter_);
  }
  void MouseDragged(QV::Point p, uint32_t modifiers) override {
    Log("drag " + Xy(p) + " m" + std::to_string(modifiers));
  }
  void MouseUp(QV::Point p, uint32_t modifiers) override {
    Log("up " + Xy(p) + " m" + std::to_string(modifiers));
  }
  void MouseEntered() override {
    Log("enter");
    if (parameter_ >= 0) {
      manager_.SetHoveredId(parameter_);
      manager_.SetHoveredElement(this);
    }
  }
  void MouseExited() override {
    Log("exit");
    if (parameter_ >= 0 && manager_.HoveredId() == parameter_) manager_.SetHoveredId(-1);
  }
  void LoseFocus(UIElement* next) override {
    Log(std::string("lose focus to ") + (next != nullptr ? "element" : "none"));
  }
  int32_t HostParameterIndex() const override { return parameter_; }
  void Update() override { ++updates; }
  void DrawStatic(QV::Font*) override { ++static_draws; }
  void Layout() override { ++layouts; }
  void LeaveInstance() override { ++left_instance; }

  std::atomic<int> updates{0};
  std::atomic<int> left_instance{0};
  std::atomic<int> static_draws{0};
  std::atomic<int> layouts{0};

 private:
  static std::string Xy(QV::Point p) {
    char text[48];
    std::snprintf(text, sizeof text, "%g,%g", p.x, p.y);
    return text;
  }
  void Log(const std::string& what) {
    if (log_ != nullptr) log_->push_back(name_ + " " + what);
  }

  std::string name_;
  std::vector<std::string>* log_;
  int32_t parameter_;
};

}  // namespace guitest
