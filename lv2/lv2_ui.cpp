// The module's editor as an LV2 X11 UI: it opens as a child of the window the host passes
// (ui:parent) on the plug-in instance itself (instance-access), is driven by the host's idle
// calls, asks the host to fit its size, and tells the host of every parameter value that changed
// outside the host's controls (editor, OSC, Lua), with the editor's gestures as touches.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include "lv2/lv2_plugin.h"
#include "lv2/port_layout.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>

namespace lv2bridge {
namespace {

// The newest child of `parent`: the window the editor opened into it.
Window NewestChild(const std::string& displayName, Window parent) {
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display == nullptr) return 0;
  Window root = 0;
  Window parentOfParent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window newest = 0;
  if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) != 0 && count > 0) {
    newest = children[count - 1];  // stacking order: the last is on top, the newest
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(display);
  return newest;
}

class PluginUI final : public hostapi::IViewContainer {
 public:
  PluginUI(Plugin& plugin, Window parent, LV2UI_Write_Function write, LV2UI_Controller controller,
           const LV2UI_Resize* resize, const LV2UI_Touch* touch)
      : plugin_(plugin),
        parent_(parent),
        write_(write),
        controller_(controller),
        resize_(resize),
        touch_(touch) {
    const char* display = std::getenv("DISPLAY");
    displayName_ = display != nullptr ? display : "";
    for (const PortDescription& port : plugin.Ports()) {
      if (port.type != PortType::kControl) continue;
      // Nothing seen yet: the first idle compares the instance with what the host tells as the
      // editor opens.
      Control control{port.index,
                      port.parameterID,
                      port.info.minValue,
                      port.info.maxValue,
                      port.enabled,
                      0.0f,
                      std::numeric_limits<float>::quiet_NaN()};
      control.known = PortValue(control);
      controls_.push_back(control);
    }
  }
  ~PluginUI() override {
    CloseEditor();
    if (placeholderDisplay_ != nullptr) {
      XDestroyWindow(placeholderDisplay_, placeholder_);
      XCloseDisplay(placeholderDisplay_);
    }
  }
  PluginUI(const PluginUI&) = delete;
  PluginUI& operator=(const PluginUI&) = delete;

  // Opens the editor into the parent; the editor's own window, or 0 when it did not open.
  Window Open() {
    const host::HostEffect& effect = plugin_.Host().Effect();
    if (effect.descriptor->createGUI == nullptr) return 0;
    editor_.reset(effect.descriptor->createGUI());
    if (!editor_ || editor_->Initialize(&plugin_.Host().Instance()) != hostapi::kResultSuccess ||
        editor_->SetViewContainer(this) != hostapi::kResultSuccess) {
      return 0;
    }
    plugin_.Host().SetGestureObserver(
        [this](const char* id, bool touching) { Gesture(id, touching); });
    float width = 0;
    float height = 0;
    if (editor_->GetViewSize(&width, &height) == hostapi::kResultSuccess) {
      width_ = static_cast<int32_t>(std::lround(width));
      height_ = static_cast<int32_t>(std::lround(height));
      SetViewSize(width_, height_);
    }
    return NewestChild(displayName_, parent_);
  }

  // For an editor whose window went before the host got it (another client destroyed it as it
  // opened): hosts do not all survive a failed instantiation, so the editor closes itself and the
  // host gets an empty window of the editor's size in its place. 0 when even that cannot be made
  // (the host's window has gone too).
  Window OpenPlaceholder() {
    CloseEditor();
    placeholderDisplay_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (placeholderDisplay_ == nullptr) return 0;
    XWindowAttributes parent{};
    if (XGetWindowAttributes(placeholderDisplay_, parent_, &parent) == 0) {
      XCloseDisplay(placeholderDisplay_);
      placeholderDisplay_ = nullptr;
      return 0;
    }
    placeholder_ = XCreateSimpleWindow(placeholderDisplay_, parent_, 0, 0,
                                       static_cast<unsigned>(std::max(width_, 1)),
                                       static_cast<unsigned>(std::max(height_, 1)), 0, 0, 0);
    XMapWindow(placeholderDisplay_, placeholder_);
    XSync(placeholderDisplay_, False);
    std::fprintf(stderr, "Mirelock: the editor's window went as it opened; the editor closed\n");
    return placeholder_;
  }

  int Idle() {
    if (editor_) editor_->TimerWakeup();
    Sync();
    return 0;
  }

  void PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    if (format != 0 || size != sizeof(float)) return;
    for (Control& control : controls_) {
      if (control.port == port) std::memcpy(&control.known, buffer, sizeof(float));
    }
  }

  // The host asks the editor to take a size: it keeps the one its layout has.
  int Resize(int width, int height) const { return width == width_ && height == height_ ? 0 : 1; }

  // hostapi::IViewContainer
  hostapi::ViewContainerType GetType() const override {
    return hostapi::ViewContainerType::kX11Window;
  }
  uint64_t GetNativeWindow() const override { return parent_; }
  std::string GetDisplayName() const override { return displayName_; }
  hostapi::Result SetViewSize(int32_t width, int32_t height) override {
    width_ = width;
    height_ = height;
    if (resize_ != nullptr) resize_->ui_resize(resize_->handle, width, height);
    return hostapi::kResultSuccess;
  }

 private:
  struct Control {
    uint32_t port;
    std::string id;
    double min;
    double max;
    bool enabled;
    float known;  // the value the host has for the port
    float seen;   // the instance's value when last looked at
  };

  // The instance's value as the port shows it.
  float PortValue(const Control& control) const {
    double normalized = 0;
    plugin_.Host().Instance().GetParameterNormalizedValue(control.id.c_str(), &normalized);
    if (control.enabled) return normalized != 0 ? 0.0f : 1.0f;
    return static_cast<float>(control.min + normalized * (control.max - control.min));
  }

  // Every value that changed in the instance and that the host does not know yet goes to it
  // through the write function, and on the first idle every value the host holds from before the
  // editor opened. Later, a value the host's own controls set and the instance has not taken yet
  // (no run since) is left alone rather than overwritten with the older one.
  void Sync() {
    for (Control& control : controls_) {
      const float value = PortValue(control);
      const double tolerance = 1e-6 * std::max(1.0, control.max - control.min);
      if (std::fabs(static_cast<double>(value) - control.seen) <= tolerance) continue;
      control.seen = value;
      if (std::fabs(static_cast<double>(value) - control.known) <= tolerance) continue;
      control.known = value;
      write_(controller_, control.port, sizeof(float), 0, &value);
    }
  }

  void Gesture(const char* id, bool touching) {
    for (const Control& control : controls_) {
      if (control.id != id) continue;
      // The value a gesture ends on reaches the host before the gesture's end.
      if (!touching) Sync();
      if (touch_ != nullptr) touch_->touch(touch_->handle, control.port, touching);
    }
  }

  void CloseEditor() {
    plugin_.Host().SetGestureObserver({});
    if (editor_) editor_->SetViewContainer(nullptr);
    editor_.reset();
  }

  Plugin& plugin_;
  Window parent_;
  Display* placeholderDisplay_ = nullptr;
  Window placeholder_ = 0;
  LV2UI_Write_Function write_;
  LV2UI_Controller controller_;
  const LV2UI_Resize* resize_;
  const LV2UI_Touch* touch_;
  std::string displayName_;
  std::vector<Control> controls_;
  std::unique_ptr<hostapi::IEffectGUI> editor_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char*, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
  auto* plugin =
      static_cast<Plugin*>(const_cast<void*>(FindFeature(features, LV2_INSTANCE_ACCESS_URI)));
  const void* parent = FindFeature(features, LV2_UI__parent);
  if (plugin == nullptr || parent == nullptr || write == nullptr) {
    std::fprintf(stderr, "Mirelock: the editor needs the host's window and the instance\n");
    return nullptr;
  }
  try {
    auto ui = std::make_unique<PluginUI>(
        *plugin, static_cast<Window>(reinterpret_cast<uintptr_t>(parent)), write, controller,
        static_cast<const LV2UI_Resize*>(FindFeature(features, LV2_UI__resize)),
        static_cast<const LV2UI_Touch*>(FindFeature(features, LV2_UI__touch)));
    Window window = ui->Open();
    if (window == 0) window = ui->OpenPlaceholder();
    if (window == 0) {
      std::fprintf(stderr, "Mirelock: the editor did not open\n");
      return nullptr;
    }
    *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(window));
    return ui.release();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Mirelock: the editor did not open: %s\n", e.what());
  }
  return nullptr;
}

void Cleanup(LV2UI_Handle ui) {
  delete static_cast<PluginUI*>(ui);
}

void PortEvent(LV2UI_Handle ui, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  static_cast<PluginUI*>(ui)->PortEvent(port, size, format, buffer);
}

int Idle(LV2UI_Handle ui) {
  return static_cast<PluginUI*>(ui)->Idle();
}

int Resize(LV2UI_Feature_Handle ui, int width, int height) {
  return static_cast<PluginUI*>(ui)->Resize(width, height);
}

const void* ExtensionData(const char* uri) {
  static const LV2UI_Idle_Interface idle = {Idle};
  static const LV2UI_Resize resize = {nullptr, Resize};
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idle;
  if (std::strcmp(uri, LV2_UI__resize) == 0) return &resize;
  return nullptr;
}

const LV2UI_Descriptor kDescriptor = {kUiURI, Instantiate, Cleanup, PortEvent, ExtensionData};

}  // namespace
}  // namespace lv2bridge

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &lv2bridge::kDescriptor : nullptr;
}
