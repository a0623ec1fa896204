// What the GUI manager and its render thread need of the window system: the GL contexts of the
// editor window (made, used and destroyed on the render thread), an off-screen surface for
// drivers without framebuffer objects, and the window itself (focus, size; user-interface
// thread). The manager owns its bridge.
#pragma once

#include <cstdint>

namespace QV {

class ManagerPlatformBridge {
 public:
  // Size of the off-screen surface and of the cached background layer.
  static constexpr int32_t kLayerWidth = 1024;
  static constexpr int32_t kLayerHeight = 512;

  ManagerPlatformBridge() = default;
  // Frees no GL or window resource: that is DestroyContext, on the render thread.
  virtual ~ManagerPlatformBridge() = default;
  ManagerPlatformBridge(const ManagerPlatformBridge&) = delete;
  ManagerPlatformBridge& operator=(const ManagerPlatformBridge&) = delete;

  // ---- render thread ----
  // After a resize of the window.
  virtual void UpdateContext() {}
  // Makes the window's context and makes it current; false (reported to the user) when there is
  // none.
  virtual bool CreateContext() = 0;
  // The GL extension loader for the current context.
  virtual bool InitExtensions() = 0;
  virtual bool FinishContextSetup() { return true; }
  // The kLayerWidth x kLayerHeight off-screen surface; the window's context stays current.
  virtual bool CreateOffscreenContext(int32_t width, int32_t height) = 0;
  // False skips the frame.
  virtual bool MakeCurrent() = 0;
  // False (reported to the user) leaves the window's context current.
  virtual bool MakeOffscreenCurrent() = 0;
  // The off-screen picture once drawn (off-screen context current): RGB rows of kLayerWidth
  // pixels, bottom row first, kLayerHeight of them; null without an off-screen surface.
  virtual const uint8_t* ReadOffscreenPixels() = 0;
  virtual void DestroyContext() = 0;
  virtual void SwapBuffers() = 0;
  // The pixel size of a drawing surface of the given window size (on screens that scale).
  virtual void ConvertToBackingSize(int32_t* width, int32_t* height) {}
  // True when drawing must take the path without framebuffer objects even where the driver has
  // them (tests, and drivers whose framebuffer objects misbehave).
  virtual bool ForceNoFramebufferObjects() const { return false; }

  // ---- user-interface thread ----
  virtual void SetFocus() = 0;
  // Resizes the window and the host's window around it by the same amounts.
  virtual void SetWindowSize(int32_t width, int32_t height) = 0;
  virtual int32_t GetWindowHeight() = 0;
};

}  // namespace QV
