// What the widget tests build on: a module with one parameter of every kind the widgets treat
// apart (a string and a one-byte property too), in the in-process host; an automation recorder
// between the parameter objects and the host, so that a test sees every touch, set and release in
// the order the host receives them; and an editor host that turns the manager's gestures into
// touches and releases of the host parameter, as the editor object does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/cf_types.h"
#include "framework/module_base.h"
#include "gui/core/manager.h"
#include "gui_test_support.h"
#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "support/temp_folder.h"

namespace guitest {

enum WidgetParameter : int32_t {
  kPortOffset = 0,
  kCutoff,
  kMode,
  kSwitch,
  kTranspose,
  kSteps,
  kLevel,
  kGain,
  kUnnamed,
  kNote,
  kToggle,
  kWidgetParameterCount
};

inline const ParameterDescription kWidgetTable[] = {
    {"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0},
    {"Cutoff", kParameterUnitHertz, 20, 20000, 1000},
    {"Mode", kParameterUnitIndexed, 0, 2, 1},
    {"Switch", kParameterUnitBoolean, 0, 1, 0},
    {"Transpose", kParameterUnitRelativeSemitones, -5, 5, 0},
    {"Steps", kParameterUnitIndexed, -5, 5, 2},
    {"Level", kParameterUnitGeneric, -1, 1, 0.25f},
    {"Gain", kParameterUnitDecibels, -60, 12, 0},
    {"Unnamed", kParameterUnitIndexed, 0, 3, 0},
    {"Note", kParameterUnitMIDINoteNumber, 0, 127, 60},
    {"Toggle", kParameterUnitIndexed, 0, 1, 0},
};
static_assert(std::size(kWidgetTable) == kWidgetParameterCount);

inline constexpr const char* kModeNames[] = {"Sine", "Square", "Saw"};

// A text the module keeps, and one byte.
inline constexpr uint32_t kTextProperty = 65001;
inline constexpr uint32_t kByteProperty = 65002;

class WidgetTestModule : public QvrlMirelockBase {
 public:
  WidgetTestModule()
      : QvrlMirelockBase(ModuleLayout{2, 2, 0, 0, 0, -1}, nullptr, kWidgetParameterCount,
                         kWidgetTable) {
    Reset();
    Share().ShowFlag(kByteProperty, byte_shown_);
  }
  uint32_t GetParameterFlags(uint32_t) override { return 0; }
  bool GetParameterStringFromValue(ParameterStringFromValue*) override { return false; }
  const char* GetModuleName() const override { return "Widget Test"; }
  const char* GetGUIScriptName() const override { return "widget_test.lua"; }

  int32_t GetParameterValueStrings(uint32_t, uint32_t parameter, CFArray** out) override {
    if (parameter != kMode || out == nullptr) return kErrorInvalidParameter;
    const CFString* names[3];
    for (int i = 0; i < 3; ++i) names[i] = CFStringMakeConstantString(kModeNames[i]);
    *out = CFArrayCreateWithStrings(names, 3);
    return 0;
  }
  int32_t GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                          uint8_t* writable) override {
    if (id != kTextProperty && id != kByteProperty) {
      return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
    }
    std::lock_guard lock(mutex_);
    if (size != nullptr) *size = id == kTextProperty ? static_cast<uint32_t>(text_.size()) : 1;
    if (writable != nullptr) *writable = 1;
    return 0;
  }
  int32_t GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                      uint32_t size) override {
    std::lock_guard lock(mutex_);
    if (id == kTextProperty) {
      const size_t n = std::min<size_t>(size, text_.size());
      std::memcpy(out, text_.data(), n);
      return 0;
    }
    if (id == kByteProperty) {
      if (size < 1) return kErrorInvalidProperty;
      *static_cast<uint8_t*>(out) = byte_;
      return 0;
    }
    return QvrlMirelockBase::GetProperty(id, scope, element, out, size);
  }
  int32_t SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                      uint32_t size) override {
    std::lock_guard lock(mutex_);
    if (id == kTextProperty) {
      // Sent with its terminator.
      text_.assign(static_cast<const char*>(data), size);
      if (!text_.empty() && text_.back() == '\0') text_.pop_back();
      property_writes.push_back("text " + text_ + " (" + std::to_string(size) + ")");
      return 0;
    }
    if (id == kByteProperty) {
      if (size != 1) return kErrorInvalidProperty;
      byte_ = *static_cast<const uint8_t*>(data);
      byte_shown_ = byte_ != 0;
      property_writes.push_back("byte " + std::to_string(byte_));
      return 0;
    }
    return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
  }

  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void SetByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    byte_ = value;
    byte_shown_ = value != 0;
  }

  std::vector<std::string> property_writes;

 private:
  std::mutex mutex_;
  std::string text_ = "out 1";
  uint8_t byte_ = 0;
  // What editors show of the byte; kept by the share, which may outlive the module.
  std::atomic<bool>& byte_shown_ = Share().Keep(std::make_shared<std::atomic<bool>>(false));
};

// Between the parameter objects and the host: logs, then passes the request on.
class RecordingAutomation : public hostapi::IAutomationDelegate {
 public:
  RecordingAutomation(hostapi::IAutomationDelegate& host, QvrlMirelockBase& module)
      : host_(host), module_(module) {}

  // Every module parameter's requests pass through the recorder from now on.
  void Attach() {
    for (uint32_t i = 0; i < module_.ParameterCount(); ++i) {
      module_.ParameterObject(static_cast<int32_t>(i))->SetAutomationDelegate(this);
    }
  }

  hostapi::Result RegisterParameter(const char* id) override { return host_.RegisterParameter(id); }
  hostapi::Result PostSetValueRequest(const char* id, double normalized) override {
    Add("set " + std::string(id));
    return host_.PostSetValueRequest(id, normalized);
  }
  hostapi::Result PostTouchRequest(const char* id) override {
    Add("touch " + std::string(id));
    return host_.PostTouchRequest(id);
  }
  hostapi::Result PostReleaseRequest(const char* id) override {
    Add("release " + std::string(id));
    return host_.PostReleaseRequest(id);
  }

  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }

 private:
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
  }

  hostapi::IAutomationDelegate& host_;
  QvrlMirelockBase& module_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// The editor's side: gestures touch and release the host parameter.
class GestureHost : public QV::ManagerHost {
 public:
  explicit GestureHost(QvrlMirelockBase& module) : module_(module) {}
  void BeginParameterGesture(int32_t index) override {
    if (auto* p = module_.ParameterObject(index)) p->Touch();
  }
  void EndParameterGesture(int32_t index) override {
    if (auto* p = module_.ParameterObject(index)) p->Release();
  }
  void CaptureMouse() override {}
  void ReleaseMouse() override {}
  uint32_t GetHostModifiers() override { return 0; }
  void HandleParameterMouseDown(int32_t, uint32_t) override {}

 private:
  QvrlMirelockBase& module_;
};

// An instance of the widget test module in the in-process host.
class WidgetInstance {
 public:
  WidgetInstance() {
    descriptor_.createParameters = []() -> hostapi::IEffectParameters* {
      return new WidgetTestModule;
    };
    hostapi::ComponentDescription component;
    component.inputStemFormat = hostapi::kStemFormatStereo;
    component.outputStemFormat = hostapi::kStemFormatStereo;
    component.process = &hostapi::InstrumentParameters::StaticRender;
    descriptor_.components.push_back(component);
    effect_.id = "com.quorvel.mirelock.widgettest";
    effect_.descriptor = &descriptor_;
    host_ = std::make_unique<host::HostInstance>(effect_, 48000.0, 512);
  }
  WidgetTestModule& Module() { return static_cast<WidgetTestModule&>(host_->Instance()); }
  host::HostInstance& Host() { return *host_; }

 private:
  host::HostEffectDescriptor descriptor_;
  host::HostEffect effect_;
  std::unique_ptr<host::HostInstance> host_;
};

// A manager without a window over the widget test module, its requests recorded.
class WidgetTest : public ::testing::Test {
 protected:
  WidgetTest() {
    ::setenv("MIRELOCK_CONFIG_DIR", config_.Path().c_str(), 1);
    automation_.Attach();
    manager_ = std::make_unique<QV::Manager>(&instance_.Module());
    manager_->SetHost(&host_);
    manager_->SetWindowSize(400, 200);
    manager_->ComputeViewGeometry();
    QV::SetTouchedParameterSink(&IgnoreTouched);
  }
  ~WidgetTest() override {
    manager_.reset();
    QV::SetTouchedParameterSink(nullptr);
  }

  static void IgnoreTouched(QvrlMirelockBase*, int32_t) {}

  WidgetTestModule& Module() { return instance_.Module(); }
  float Value(int32_t index) { return Module().GetParameterValue(index); }
  // Set as another source would (automation, OSC), outside the recorder's log.
  void SetValue(int32_t index, float value) {
    Module().SetParameterValue(index, value);
    automation_.Take();
  }
  std::vector<std::string> Requests() { return automation_.Take(); }

  template <class T, class... Args>
  T& Add(Args&&... args) {
    T& element = manager_->Create<T>(std::forward<Args>(args)...);
    manager_->Root().Add(element);
    return element;
  }

  testsupport::TempFolder config_;
  WidgetInstance instance_;
  RecordingAutomation automation_{instance_.Host(), instance_.Module()};
  GestureHost host_{instance_.Module()};
  std::unique_ptr<QV::Manager> manager_;
};

}  // namespace guitest
