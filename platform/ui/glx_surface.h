// The GL side of the editor window, used only on the render thread: a connection of its own to
// the window's X server, the window's GLX context and an optional 1024 x 512 off-screen surface
// (a pbuffer) for drivers without framebuffer objects. The off-screen context shares textures
// with the window context, so glyphs and images made in one can be drawn in the other.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/x11_display.h"

namespace platform::ui {

inline constexpr int kOffscreenWidth = 1024;
inline constexpr int kOffscreenHeight = 512;

class GlSurface {
 public:
  // Opens a connection to `display_name`, finds the window's framebuffer configuration by its id,
  // creates the context and makes it current on the calling thread. Null with the reason in
  // `error` when any step fails.
  static std::unique_ptr<GlSurface> CreateForWindow(const std::string& display_name,
                                                    WindowId window, int fb_config_id,
                                                    std::string* error);
  // Releases the current context, destroys both contexts and the pbuffer, closes the connection.
  ~GlSurface();
  GlSurface(const GlSurface&) = delete;
  GlSurface& operator=(const GlSurface&) = delete;

  // False, and nothing drawn, once the window is gone (x11_display.h).
  bool MakeCurrent();
  void SwapBuffers();

  // The off-screen surface; false with the reason when the server cannot make it.
  bool CreateOffscreen(std::string* error);
  bool HasOffscreen() const { return pbuffer_ != 0; }
  bool MakeOffscreenCurrent();

 private:
  GlSurface() = default;
  // Takes the window's structure events from this connection; true once the window is gone.
  bool WindowLost();

  std::unique_ptr<DisplayConnection> display_;
  WindowId window_ = 0;
  bool window_gone_ = false;
  void* config_ = nullptr;   // GLXFBConfig
  void* context_ = nullptr;  // GLXContext
  WindowId pbuffer_ = 0;
  void* offscreen_context_ = nullptr;
};

// GL contexts made here and not yet destroyed, in the whole process (any thread).
int LiveGlContexts();

// Initialises the extension loader (GLEW: GL, then GLX) for the current context. The loader's
// tables are process-wide, so the first success is kept and later calls only answer it; calls
// from several render threads are serialised.
bool InitGlExtensions(std::string* error);

}  // namespace platform::ui
