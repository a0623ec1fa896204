// Framebuffer configurations of the editor's drawing surfaces; private to this layer.
#pragma once

#include <GL/glx.h>

namespace platform::ui {

// The window's: RGBA 8 bits each, depth at least 16, double-buffered, drawable into a window.
// Among the fitting ones, the first whose visual has `preferred_depth` (the parent's), else the
// first with any visual. Null when none fits.
GLXFBConfig ChooseWindowConfig(Display* display, int screen, int preferred_depth);

// The configuration with this GLX_FBCONFIG_ID on another connection to the same server.
GLXFBConfig FindConfigById(Display* display, int screen, int id);

// The off-screen surface's: RGB 8 bits each, drawable into a pbuffer, no depth buffer needed.
GLXFBConfig ChooseOffscreenConfig(Display* display, int screen);

}  // namespace platform::ui
