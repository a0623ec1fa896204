#include "gui/editor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "framework/module_base.h"
#include "gui/core/pv_manager.h"
#include "gui/core/window_input.h"
#include "gui/core/x11_bridge.h"
#include "gui/dialogs/preferences_window.h"
#include "gui/lua/plugin_lua_gui.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"

namespace QV {
namespace {

std::atomic<int> g_live_editors{0};
std::atomic<int> g_open_windows{0};

}  // namespace

hostapi::IEffectGUI* QvrlMirelockView::Create() {
  return new QvrlMirelockView();
}

QvrlMirelockView::QvrlMirelockView() {
  ++g_live_editors;
}

QvrlMirelockView::~QvrlMirelockView() {
  Close();
  --g_live_editors;
}

int QvrlMirelockView::LiveEditors() {
  return g_live_editors.load();
}

int QvrlMirelockView::OpenWindows() {
  return g_open_windows.load();
}

hostapi::Result QvrlMirelockView::Initialize(hostapi::IEffectParameters* instance) {
  plugin_ = dynamic_cast<QvrlMirelockBase*>(instance);
  return plugin_ != nullptr ? hostapi::kResultSuccess : hostapi::kResultNullArgument;
}

hostapi::Result QvrlMirelockView::SetViewContainer(hostapi::IViewContainer* container) {
  Close();
  if (container == nullptr) return hostapi::kResultSuccess;
  if (plugin_ == nullptr) return hostapi::kResultNullObject;
  Open(*container);
  return hostapi::kResultSuccess;
}

hostapi::Result QvrlMirelockView::GetViewSize(float* width, float* height) const {
  if (manager_ && width != nullptr && height != nullptr) {
    *width = static_cast<float>(manager_->WindowWidth());
    *height = static_cast<float>(manager_->WindowHeight());
  }
  return hostapi::kResultSuccess;
}

hostapi::Result QvrlMirelockView::TimerWakeup() {
  // A broken connection (the server ended it) takes the editor's window with it: the editor
  // closes and stays closed until the host opens it again.
  if (display_ && display_->Dead()) Close();
  if (pump_) pump_->Pump();
  return hostapi::kResultSuccess;
}

uint64_t QvrlMirelockView::FramesDrawn() const {
  return manager_ ? manager_->FramesDrawn() : 0;
}

bool QvrlMirelockView::CaptureFrame(hostapi::FrameImage* out, int32_t timeoutMilliseconds) {
  if (out == nullptr || !manager_ || !manager_->RenderTaskRunning()) return false;
  FrameCapture frame;
  if (!manager_->CaptureFrame(frame, std::chrono::milliseconds(timeoutMilliseconds))) return false;
  out->width = frame.width;
  out->height = frame.height;
  const size_t row = static_cast<size_t>(frame.width) * 4;
  out->rgba.resize(row * static_cast<size_t>(frame.height));
  // Read back bottom row first; pictures go top row first.
  for (int32_t y = 0; y < frame.height; ++y) {
    std::copy_n(frame.rgba.begin() + static_cast<std::ptrdiff_t>(row * y), row,
                out->rgba.begin() +
                    static_cast<std::ptrdiff_t>(row * static_cast<size_t>(frame.height - 1 - y)));
  }
  return true;
}

void QvrlMirelockView::Open(hostapi::IViewContainer& container) {
  lua_gui_ = std::make_unique<PluginLuaGui>(plugin_, [this] { ShowPreferences(); });
  manager_ = std::make_unique<PVmanager>(plugin_);
  manager_->SetHost(this);
  lua_gui_->Setup(*manager_);
  manager_->ComputeViewGeometry();

  if (container.GetType() != hostapi::ViewContainerType::kX11Window ||
      container.GetNativeWindow() == 0) {
    std::fprintf(stderr, "Mirelock editor: the host gave no window to open in\n");
    return;
  }
  display_ = platform::ui::DisplayConnection::Open(container.GetDisplayName());
  if (!display_) {
    std::fprintf(stderr, "Mirelock editor: cannot reach the display '%s'\n",
                 container.GetDisplayName().c_str());
    return;
  }
  std::string error;
  window_ =
      platform::ui::ChildWindow::Create(*display_, container.GetNativeWindow(),
                                        manager_->WindowWidth(), manager_->WindowHeight(), &error);
  if (!window_) {
    // Without a window there is nothing to draw into: no render task.
    std::fprintf(stderr, "Mirelock editor: no window: %s\n", error.c_str());
    display_.reset();
    return;
  }
  ++g_open_windows;
  container.SetViewSize(manager_->WindowWidth(), manager_->WindowHeight());
  manager_->SetBridge(std::make_unique<ManagerX11Bridge>(*window_));
  pump_ = std::make_unique<WindowInputPump>(*window_, *manager_);
  manager_->CreateRenderTask();
}

void QvrlMirelockView::Close() {
  pump_.reset();
  // A host may have destroyed its window, and ours with it, before closing the editor: the render
  // thread learns of it before it draws again and before anything is freed.
  if (window_) window_->CheckGone();
  lua_gui_.reset();
  // The render thread stops before the manager is freed, or, held past the bound, frees it
  // itself; the bridge goes with the manager and never touches the window once drawing began.
  Manager::Dispose(std::move(manager_));
  if (window_) {
    window_.reset();
    --g_open_windows;
  }
  display_.reset();
}

void QvrlMirelockView::ShowPreferences() {
  const std::string display_name = window_ ? window_->DisplayName() : std::string();
  const platform::ui::WindowId owner = window_ ? window_->TopLevelId() : 0;
  // What reached the editor's window while the dialog was up was meant for no one; a click
  // made once the dialog is gone is the user's next.
  ShowPreferencesDialog(plugin_, display_name, owner, [this] {
    if (window_) window_->DropEventsSoFar();
  });
}

void QvrlMirelockView::BeginParameterGesture(int32_t index) {
  if (plugin_ == nullptr) return;
  if (hostapi::FloatParameter* parameter = plugin_->ParameterObject(index)) parameter->Touch();
}

void QvrlMirelockView::EndParameterGesture(int32_t index) {
  if (plugin_ == nullptr) return;
  if (hostapi::FloatParameter* parameter = plugin_->ParameterObject(index)) parameter->Release();
}

void QvrlMirelockView::CaptureMouse() {
  if (window_) window_->CapturePointer();
}

void QvrlMirelockView::ReleaseMouse() {
  if (window_) window_->ReleasePointer();
}

}  // namespace QV
