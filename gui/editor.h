// The editor of a module instance, as the host creates it through the module's description: it
// owns the Lua GUI layer and the GUI manager, opens a child window inside the host's view
// container, hands the window to the manager through the X11 bridge, starts and stops the render
// thread, feeds the window's input to the manager and turns the manager's parameter gestures into
// host touches and releases. Host user-interface thread.
//
// Closing takes things apart in an order that leaves nothing pointing at freed objects: the Lua
// layer first (its state closed), then the manager (whose render thread stops before anything is
// freed), then the window and the connection it lives on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "gui/core/manager.h"
#include "platform/hostapi/interfaces.h"

class QvrlMirelockBase;

namespace platform::ui {
class DisplayConnection;
class ChildWindow;
}  // namespace platform::ui

namespace QV {

class PluginLuaGui;
class WindowInputPump;

class QvrlMirelockView final : public hostapi::IEffectGUI, public ManagerHost {
 public:
  // The procedure every module's description gives the host.
  static hostapi::IEffectGUI* Create();

  QvrlMirelockView();
  ~QvrlMirelockView() override;
  QvrlMirelockView(const QvrlMirelockView&) = delete;
  QvrlMirelockView& operator=(const QvrlMirelockView&) = delete;

  // ---- host interface ----
  hostapi::Result Initialize(hostapi::IEffectParameters* instance) override;
  hostapi::Result SetViewContainer(hostapi::IViewContainer* container) override;
  hostapi::Result GetViewSize(float* width, float* height) const override;
  hostapi::Result TimerWakeup() override;
  bool CaptureFrame(hostapi::FrameImage* out, int32_t timeoutMilliseconds) override;
  uint64_t FramesDrawn() const override;

  // ---- manager host ----
  void BeginParameterGesture(int32_t index) override;
  void EndParameterGesture(int32_t index) override;
  void CaptureMouse() override;
  void ReleaseMouse() override;
  uint32_t GetHostModifiers() override { return 0; }
  void HandleParameterMouseDown(int32_t host_index, uint32_t host_modifiers) override {}

  bool IsOpen() const { return manager_ != nullptr; }
  Manager* GetManager() const { return manager_.get(); }
  PluginLuaGui* GetLuaGui() const { return lua_gui_.get(); }
  // Editors alive in this process, and editors with a window open.
  static int LiveEditors();
  static int OpenWindows();

 private:
  void Open(hostapi::IViewContainer& container);
  void Close();
  // The About and Preferences dialog, modal over the editor's window.
  void ShowPreferences();

  QvrlMirelockBase* plugin_ = nullptr;
  std::unique_ptr<PluginLuaGui> lua_gui_;
  std::unique_ptr<Manager> manager_;
  std::unique_ptr<platform::ui::DisplayConnection> display_;
  std::unique_ptr<platform::ui::ChildWindow> window_;
  std::unique_ptr<WindowInputPump> pump_;
};

}  // namespace QV
