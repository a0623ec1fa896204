/*
 * Chooses GLX framebuffer configurations and builds the render thread's GL side of the editor
 * window. CreateForWindow opens a connection of its own, finds the window's configuration by id,
 * creates the window context and makes it current; CreateOffscreen can later add a pbuffer with a
 * second context that shares with the first. Each context made is counted in a process-wide
 * atomic, and the destructor decrements the count as it destroys contexts. Drawing calls first ask
 * WindowLost, which combines this connection's DestroyNotify events with the shared watch flag of
 * x11_display, so nothing is bound to or swapped on a destroyed window.
 */
#include "platform/ui/glx_surface.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>

#include "platform/ui/glx_config.h"

namespace platform::ui {
namespace {
// Incremented right after each successful glXCreateNewContext and decremented by the destructor
// per context it destroys; the destructor returns before that when the connection is dead.
std::atomic<int> g_live_contexts{0};
}  // namespace

// ---- configurations ---------------------------------------------------------------------------

GLXFBConfig ChooseWindowConfig(Display* display, int screen, int preferred_depth) {
  // Key/value pairs ended by None; GLX_X_RENDERABLE limits the matches to configurations that have
  // an X visual, which the window is then created with.
  const int attributes[] = {GLX_X_RENDERABLE,
                            True,
                            GLX_DRAWABLE_TYPE,
                            GLX_WINDOW_BIT,
                            GLX_RENDER_TYPE,
                            GLX_RGBA_BIT,
                            GLX_RED_SIZE,
                            8,
                            GLX_GREEN_SIZE,
                            8,
                            GLX_BLUE_SIZE,
                            8,
                            GLX_ALPHA_SIZE,
                            8,
                            GLX_DEPTH_SIZE,
                            16,
                            GLX_DOUBLEBUFFER,
                            True,
                            None};
  int count = 0;
  // The matches come back in GLX's own preference order; null when there are none, and the array
  // must be freed with XFree.
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
  if (configs == nullptr) return nullptr;
  GLXFBConfig chosen = nullptr;
  GLXFBConfig first_with_visual = nullptr;
  // Example: parent depth 24 and matches whose visuals have depths 32 then 24: the first is kept
  // as fallback, the second is chosen and ends the loop.
  for (int i = 0; i < count && chosen == nullptr; ++i) {
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, configs[i]);
    if (visual == nullptr) continue;
    if (first_with_visual == nullptr) first_with_visual = configs[i];
    if (visual->depth == preferred_depth) chosen = configs[i];
    XFree(visual);
  }
  XFree(configs);
  return chosen != nullptr ? chosen : first_with_visual;
}

// Configuration ids belong to the server, so an id read on one connection names the same
// configuration here; null when no configuration has it.
GLXFBConfig FindConfigById(Display* display, int screen, int id) {
  const int attributes[] = {GLX_FBCONFIG_ID, id, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
  if (configs == nullptr) return nullptr;
  GLXFBConfig found = count > 0 ? configs[0] : nullptr;
  XFree(configs);
  return found;
}

// No visual is checked and no depth buffer asked for, since a pbuffer is not an X window; the
// first match is taken.
GLXFBConfig ChooseOffscreenConfig(Display* display, int screen) {
  const int attributes[] = {GLX_DRAWABLE_TYPE,
                            GLX_PBUFFER_BIT,
                            GLX_RENDER_TYPE,
                            GLX_RGBA_BIT,
                            GLX_RED_SIZE,
                            8,
                            GLX_GREEN_SIZE,
                            8,
                            GLX_BLUE_SIZE,
                            8,
                            None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
  if (configs == nullptr) return nullptr;
  GLXFBConfig found = count > 0 ? configs[0] : nullptr;
  XFree(configs);
  return found;
}

// ---- GlSurface --------------------------------------------------------------------------------

std::unique_ptr<GlSurface> GlSurface::CreateForWindow(const std::string& display_name,
                                                      WindowId window, int fb_config_id,
                                                      std::string* error) {
  // Built before any resource so that every early return hands the partly made surface to the
  // destructor, which releases only the fields already set.
  std::unique_ptr<GlSurface> surface(new GlSurface);
  surface->display_ = DisplayConnection::Open(display_name);
  if (!surface->display_) {
    if (error) *error = "cannot open display '" + display_name + "'";
    return nullptr;
  }
  Display* x = static_cast<Display*>(surface->display_->Native());
  const int screen = surface->display_->ScreenNumber();
  // The id is one read with GLX_FBCONFIG_ID on another connection, as ChildWindow::Create does.
  GLXFBConfig config = FindConfigById(x, screen, fb_config_id);
  if (config == nullptr) {
    if (error)
      *error = "the window's framebuffer configuration is unknown to the render connection";
    return nullptr;
  }
  surface->config_ = config;
  surface->window_ = window;
  // This thread learns of the window's end itself, between two frames, and the errors of a frame
  // drawn as it went are taken quietly.
  surface->display_->FollowWindow(window);
  // Without this selection, this connection never receives the window's DestroyNotify, and
  // WindowLost would rely on the watch flag alone.
  XSelectInput(x, window, StructureNotifyMask);
  // Direct rendering, no share list; the off-screen context later names this one as its share
  // list.
  GLXContext context = glXCreateNewContext(x, config, GLX_RGBA_TYPE, nullptr, True);
  if (context == nullptr) {
    if (error) *error = "cannot create the window's GL context";
    return nullptr;
  }
  surface->context_ = context;
  // Counted at once: if MakeCurrent fails below, the destructor still destroys this context and
  // decrements the count.
  ++g_live_contexts;
  if (!surface->MakeCurrent()) {
    if (error) *error = "cannot make the window's GL context current";
    return nullptr;
  }
  return surface;
}

int LiveGlContexts() {
  return g_live_contexts.load();
}

GlSurface::~GlSurface() {
  // A broken connection took the server's side of the contexts; Xlib frees the rest on close.
  if (!display_ || display_->Dead()) return;
  Display* x = static_cast<Display*>(display_->Native());
  // Unbinding first lets glXDestroyContext take effect at once instead of waiting until the
  // context stops being current.
  glXMakeContextCurrent(x, None, None, nullptr);
  if (offscreen_context_ != nullptr) {
    glXDestroyContext(x, static_cast<GLXContext>(offscreen_context_));
    --g_live_contexts;
  }
  if (pbuffer_ != 0) glXDestroyPbuffer(x, pbuffer_);
  if (context_ != nullptr) {
    glXDestroyContext(x, static_cast<GLXContext>(context_));
    --g_live_contexts;
  }
  // The round trip makes the server handle the destroys, and report any error, while the
  // connection is still registered; the connection itself closes after this body, when display_ is
  // destroyed.
  XSync(x, False);
}

// Once true, window_gone_ stays true; a DestroyNotify seen here is also passed to the shared watch
// through MarkWindowGone.
bool GlSurface::WindowLost() {
  if (window_gone_ || display_->Dead()) return true;
  Display* x = static_cast<Display*>(display_->Native());
  XEvent event;
  // Only this window's structure events are removed; other events stay queued.
  while (XCheckWindowEvent(x, window_, StructureNotifyMask, &event)) {
    if (event.type == DestroyNotify) {
      window_gone_ = true;
      MarkWindowGone(window_);
    }
  }
  // Kept here too: the editor stops watching its window when it closes, while a render thread
  // it left alone may still be releasing its contexts.
  window_gone_ = window_gone_ || WindowGone(window_);
  return window_gone_;
}

bool GlSurface::MakeCurrent() {
  if (WindowLost()) return false;
  Display* x = static_cast<Display*>(display_->Native());
  return glXMakeContextCurrent(x, window_, window_, static_cast<GLXContext>(context_)) == True;
}

void GlSurface::SwapBuffers() {
  if (WindowLost()) return;
  glXSwapBuffers(static_cast<Display*>(display_->Native()), window_);
}

bool GlSurface::CreateOffscreen(std::string* error) {
  // A second call with a pbuffer already made returns true without any request.
  if (pbuffer_ != 0) return true;
  if (display_->Dead()) {
    if (error) *error = "the connection to the X server broke";
    return false;
  }
  Display* x = static_cast<Display*>(display_->Native());
  GLXFBConfig config = ChooseOffscreenConfig(x, display_->ScreenNumber());
  if (config == nullptr) {
    if (error) *error = "no framebuffer configuration for an off-screen surface";
    return false;
  }
  const int attributes[] = {GLX_PBUFFER_WIDTH,
                            kOffscreenWidth,
                            GLX_PBUFFER_HEIGHT,
                            kOffscreenHeight,
                            GLX_PRESERVED_CONTENTS,
                            True,
                            GLX_LARGEST_PBUFFER,
                            False,
                            None};
  // Creation errors arrive only after a round trip, so XSync follows the request and a change in
  // the process-wide error count counts as failure.
  const uint64_t errors_before = XErrorCount();
  GLXPbuffer pbuffer = glXCreatePbuffer(x, config, attributes);
  XSync(x, False);
  if (pbuffer == 0 || XErrorCount() != errors_before) {
    if (error) *error = "cannot create the off-screen surface";
    return false;
  }
  GLXContext context =
      glXCreateNewContext(x, config, GLX_RGBA_TYPE, static_cast<GLXContext>(context_), True);
  if (context == nullptr) {
    // Destroyed here because pbuffer_ is not yet set, so the destructor would not see it.
    glXDestroyPbuffer(x, pbuffer);
    if (error) *error = "cannot create the off-screen GL context";
    return false;
  }
  pbuffer_ = pbuffer;
  offscreen_context_ = context;
  ++g_live_contexts;
  return true;
}

bool GlSurface::MakeOffscreenCurrent() {
  // False before CreateOffscreen succeeded; the window is not checked, since the pbuffer does not
  // depend on it.
  if (pbuffer_ == 0 || display_->Dead()) return false;
  Display* x = static_cast<Display*>(display_->Native());
  return glXMakeContextCurrent(x, pbuffer_, pbuffer_,
                               static_cast<GLXContext>(offscreen_context_)) == True;
}

}  // namespace platform::ui
