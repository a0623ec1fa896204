#include "platform/ui/x11_display.h"

#include <X11/Xlib.h>
#include <X11/Xmd.h>
// After Xmd.h, whose types it uses.
#include <GL/glxproto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform::ui {
namespace {

std::atomic<uint64_t> error_count{0};

// A connection opened here; errors on it are ours. After the window it follows is gone, its
// errors are consequences of the loss and are taken quietly.
struct OwnConnection {
  Display* display;
  int glx_error_base;  // -1 without GLX
  WindowId follows;
};

// A window of ours: an error saying it does not exist sets `gone`. A host's window is watched
// only on our own connections, so that the host's errors about it stay the host's.
struct WatchedWindow {
  WindowId window;
  std::atomic<bool>* gone;
  bool host_window;
};

// Taken inside the error handler too: nothing holds it while calling Xlib.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<OwnConnection> own_connections;
std::vector<WatchedWindow> watched_windows;
XErrorHandler previous_handler = nullptr;
bool handler_installed = false;

WatchedWindow* FindWatch(WindowId window) {
  for (WatchedWindow& w : watched_windows) {
    if (w.window == window) return &w;
  }
  return nullptr;
}

bool SaysGone(const XErrorEvent& event, int glx_error_base) {
  if (event.error_code == BadWindow || event.error_code == BadDrawable) return true;
  if (glx_error_base < 0) return false;
  const int glx = event.error_code - glx_error_base;
  return glx == GLXBadDrawable || glx == GLXBadCurrentWindow || glx == GLXBadCurrentDrawable ||
         glx == GLXBadWindow;
}

int HandleXError(Display* display, XErrorEvent* event) {
  bool quiet = false;
  XErrorHandler forward = nullptr;
  {
    std::lock_guard lock(RegistryMutex());
    const auto connection =
        std::find_if(own_connections.begin(), own_connections.end(),
                     [display](const OwnConnection& c) { return c.display == display; });
    const bool own_connection = connection != own_connections.end();
    WatchedWindow* watch = FindWatch(event->resourceid);
    if (watch != nullptr && watch->host_window && !own_connection) watch = nullptr;
    if (!own_connection && watch == nullptr) {
      forward = previous_handler;
    } else {
      error_count.fetch_add(1);
      const int glx_base = own_connection ? connection->glx_error_base : -1;
      if (watch != nullptr && SaysGone(*event, glx_base)) {
        watch->gone->store(true);
        quiet = true;
      }
      if (own_connection && connection->follows != 0) {
        const WatchedWindow* followed = FindWatch(connection->follows);
        quiet = quiet || (followed != nullptr && followed->gone->load());
      }
    }
  }
  // Someone else's error: the handler that was there before ours decides.
  if (forward != nullptr) return forward(display, event);
  if (quiet) return 0;
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d.%d, resource 0x%lx)\n", text, event->request_code,
               event->minor_code, event->resourceid);
  return 0;
}

// While any connection of ours is open, our handler is installed in front of the one before it;
// with the last one closed the one before comes back, unless someone installed another since.
void AddConnection(Display* display) {
  int opcode = 0;
  int first_event = 0;
  int first_error = -1;
  if (!XQueryExtension(display, "GLX", &opcode, &first_event, &first_error)) first_error = -1;
  std::lock_guard lock(RegistryMutex());
  own_connections.push_back({display, first_error, 0});
  if (!handler_installed) {
    previous_handler = XSetErrorHandler(&HandleXError);
    handler_installed = true;
  }
}

void RemoveConnection(Display* display) {
  std::lock_guard lock(RegistryMutex());
  std::erase_if(own_connections,
                [display](const OwnConnection& c) { return c.display == display; });
  if (own_connections.empty() && handler_installed) {
    const XErrorHandler current = XSetErrorHandler(previous_handler);
    if (current != &HandleXError) XSetErrorHandler(current);
    handler_installed = false;
  }
}

}  // namespace

void InstallXErrorHandler() {
  static std::once_flag once;
  // Threads of the host and our render threads share Xlib's globals.
  std::call_once(once, [] { XInitThreads(); });
}

uint64_t XErrorCount() {
  return error_count.load();
}

void WatchWindow(WindowId window, std::atomic<bool>* gone, bool host_window) {
  std::lock_guard lock(RegistryMutex());
  if (WatchedWindow* watch = FindWatch(window)) {
    *watch = {window, gone, host_window};
  } else {
    watched_windows.push_back({window, gone, host_window});
  }
}

void UnwatchWindow(WindowId window) {
  std::lock_guard lock(RegistryMutex());
  std::erase_if(watched_windows, [window](const WatchedWindow& w) { return w.window == window; });
}

void MarkWindowGone(WindowId window) {
  std::lock_guard lock(RegistryMutex());
  if (WatchedWindow* watch = FindWatch(window)) watch->gone->store(true);
}

bool WindowGone(WindowId window) {
  std::lock_guard lock(RegistryMutex());
  const WatchedWindow* watch = FindWatch(window);
  return watch != nullptr && watch->gone->load();
}

std::unique_ptr<DisplayConnection> DisplayConnection::Open(const std::string& name) {
  InstallXErrorHandler();
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) return nullptr;
  AddConnection(display);
  return std::unique_ptr<DisplayConnection>(new DisplayConnection(display, DisplayString(display)));
}

DisplayConnection::~DisplayConnection() {
  Display* display = static_cast<Display*>(display_);
  // The last errors of this connection arrive while it is still known as ours.
  XSync(display, False);
  RemoveConnection(display);
  XCloseDisplay(display);
}

void DisplayConnection::FollowWindow(WindowId window) {
  std::lock_guard lock(RegistryMutex());
  for (OwnConnection& c : own_connections) {
    if (c.display == display_) c.follows = window;
  }
}

int DisplayConnection::ScreenNumber() const {
  return DefaultScreen(static_cast<Display*>(display_));
}

WindowId DisplayConnection::Root() const {
  Display* display = static_cast<Display*>(display_);
  return RootWindow(display, DefaultScreen(display));
}

void DisplayConnection::Flush() {
  XFlush(static_cast<Display*>(display_));
}

void DisplayConnection::Sync() {
  XSync(static_cast<Display*>(display_), False);
}

}  // namespace platform::ui
