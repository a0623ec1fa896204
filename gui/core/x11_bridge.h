// The manager's bridge to an X11 child window and its GLX contexts (platform/ui).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gui/core/bridge.h"

namespace platform::ui {
class ChildWindow;
class GlSurface;
}  // namespace platform::ui

namespace QV {

// True when the environment variable MIRELOCK_GL_NO_FBO is "1".
bool ForceNoFramebufferObjectsFromEnvironment();

struct X11BridgeOptions {
  bool force_no_framebuffer_objects = ForceNoFramebufferObjectsFromEnvironment();
};

class ManagerX11Bridge : public ManagerPlatformBridge {
 public:
  using Options = X11BridgeOptions;

  // The window must outlive the bridge's use on the user-interface thread; the render thread
  // takes only what it was told of the window here, so a render thread left to finish alone
  // never reads a window the editor has freed.
  explicit ManagerX11Bridge(platform::ui::ChildWindow& window, Options options = {});
  ~ManagerX11Bridge() override;

  bool CreateContext() override;
  bool InitExtensions() override;
  bool CreateOffscreenContext(int32_t width, int32_t height) override;
  bool MakeCurrent() override;
  bool MakeOffscreenCurrent() override;
  const uint8_t* ReadOffscreenPixels() override;
  void DestroyContext() override;
  void SwapBuffers() override;
  bool ForceNoFramebufferObjects() const override { return options_.force_no_framebuffer_objects; }

  void SetFocus() override;
  void SetWindowSize(int32_t width, int32_t height) override;
  int32_t GetWindowHeight() override;

 private:
  platform::ui::ChildWindow& window_;  // user-interface thread
  const std::string display_name_;
  const unsigned long window_id_;
  const int fb_config_id_;
  Options options_;
  std::unique_ptr<platform::ui::GlSurface> surface_;  // render thread only
  std::vector<uint8_t> offscreen_pixels_;
};

}  // namespace QV
