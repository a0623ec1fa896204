// The loader's headers replace GLX's own, so this file stays apart from glx_surface.cpp.
#include <GL/glew.h>
#include <GL/glxew.h>

#include <mutex>
#include <string>

#include "platform/ui/glx_surface.h"

namespace platform::ui {

bool InitGlExtensions(std::string* error) {
  static std::mutex mutex;
  static bool initialised = false;
  std::lock_guard lock(mutex);
  if (initialised) return true;
  const GLenum gl = glewInit();
  if (gl != GLEW_OK) {
    if (error) *error = reinterpret_cast<const char*>(glewGetErrorString(gl));
    return false;
  }
  const GLenum glx = glxewInit();
  if (glx != GLEW_OK) {
    if (error) *error = reinterpret_cast<const char*>(glewGetErrorString(glx));
    return false;
  }
  initialised = true;
  return true;
}

}  // namespace platform::ui
