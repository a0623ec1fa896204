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

#include "platform/lasting.h"

namespace platform::ui {
namespace {

std::atomic<uint64_t> error_count{0};

// A connection opened here; errors on it are ours. After the window it follows is gone, its
// errors are consequences of the loss and are taken quietly. `dead` is the connection object's
// own flag, so it tells the entry apart from a later connection that Xlib opens at the same
// address once this one is closed.
struct OwnConnection {
  Display* display;
  int glx_error_base;  // -1 without GLX
  WindowId follows;
  std::atomic<bool>* dead;
  bool closing;
};

// A window of ours: an error saying it does not exist sets `gone`. A host's window is watched
// only on our own connections, so that the host's errors about it stay the host's.
struct WatchedWindow {
  WindowId window;
  std::atomic<bool>* gone;
  bool host_window;
};

// What the handlers know. Lasting: a render thread let go at a close may close its connection
// while the process ends, after static objects are destroyed.
struct Registry {
  // Taken inside the error handler too: nothing holds it while calling Xlib.
  std::mutex mutex;
  std::vector<OwnConnection> own_connections;
  std::vector<WatchedWindow> watched_windows;
  XErrorHandler previous_handler = nullptr;
  XIOErrorHandler previous_io_handler = nullptr;
  bool handler_installed = false;
};

Registry& TheRegistry() {
  return platform::detail::Lasting<Registry>();
}

std::mutex& RegistryMutex() {
  return TheRegistry().mutex;
}

// A connection being closed keeps its entry until Xlib is done with it, but a live one at the
// same address (opened by another thread once the memory came free) is the one Xlib means.
OwnConnection* FindConnection(Display* display) {
  OwnConnection* closing = nullptr;
  for (OwnConnection& c : TheRegistry().own_connections) {
    if (c.display != display) continue;
    if (!c.closing) return &c;
    closing = &c;
  }
  return closing;
}

WatchedWindow* FindWatch(WindowId window) {
  for (WatchedWindow& w : TheRegistry().watched_windows) {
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
    const OwnConnection* connection = FindConnection(display);
    const bool own_connection = connection != nullptr;
    WatchedWindow* watch = FindWatch(event->resourceid);
    if (watch != nullptr && watch->host_window && !own_connection) watch = nullptr;
    if (!own_connection && watch == nullptr) {
      forward = TheRegistry().previous_handler;
    } else {
      error_count.fetch_add(1);
      const int glx_base = own_connection ? connection->glx_error_base : -1;
      if (watch != nullptr && SaysGone(*event, glx_base)) {
        watch->gone->store(true);
        quiet = true;
      }
      // A followed window no longer watched was closed under a connection that is closing too.
      if (own_connection && connection->follows != 0) {
        const WatchedWindow* followed = FindWatch(connection->follows);
        quiet = quiet || followed == nullptr || followed->gone->load();
      }
      // A broken connection has nothing left to describe its errors with.
      quiet = quiet || (own_connection && connection->dead->load());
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

// True (and the connection marked dead) for a connection of ours.
bool MarkDead(Display* display) {
  std::lock_guard lock(RegistryMutex());
  OwnConnection* connection = FindConnection(display);
  if (connection == nullptr) return false;
  if (!connection->dead->exchange(true)) {
    std::fprintf(stderr, "Mirelock: the connection to the X server broke; the editor closes\n");
  }
  return true;
}

// Xlib calls the process-wide handler first, then the connection's exit handler. A host's
// handler may end the process whatever connection broke, so ours stands in front of it and lets
// it see only the host's own connections.
int HandleIOError(Display* display) {
  XIOErrorHandler forward = nullptr;
  if (!MarkDead(display)) {
    std::lock_guard lock(RegistryMutex());
    forward = TheRegistry().previous_io_handler;
  }
  return forward != nullptr ? forward(display) : 0;
}

// Returning, instead of Xlib's exit, leaves the process to the host; every later call on the
// connection fails at once.
void ConnectionLost(Display* display, void*) {
  MarkDead(display);
}

// While any connection of ours is open, our handlers are installed in front of the ones before
// them; with the last one closed those come back, unless someone installed others since.
void AddConnection(Display* display, std::atomic<bool>* dead) {
  XSetIOErrorExitHandler(display, &ConnectionLost, nullptr);
  int opcode = 0;
  int first_event = 0;
  int first_error = -1;
  if (!XQueryExtension(display, "GLX", &opcode, &first_event, &first_error)) first_error = -1;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.own_connections.push_back({display, first_error, 0, dead, false});
  if (!registry.handler_installed) {
    registry.previous_handler = XSetErrorHandler(&HandleXError);
    registry.previous_io_handler = XSetIOErrorHandler(&HandleIOError);
    registry.handler_installed = true;
  }
}

void MarkClosing(const std::atomic<bool>* dead) {
  std::lock_guard lock(RegistryMutex());
  for (OwnConnection& c : TheRegistry().own_connections) {
    if (c.dead == dead) c.closing = true;
  }
}

// By the connection object's identity: an entry of a newer connection at the same address stays.
void RemoveConnection(const std::atomic<bool>* dead) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.own_connections,
                [dead](const OwnConnection& c) { return c.dead == dead; });
  if (registry.own_connections.empty() && registry.handler_installed) {
    const XErrorHandler current = XSetErrorHandler(registry.previous_handler);
    if (current != &HandleXError) XSetErrorHandler(current);
    const XIOErrorHandler current_io = XSetIOErrorHandler(registry.previous_io_handler);
    if (current_io != &HandleIOError) XSetIOErrorHandler(current_io);
    registry.handler_installed = false;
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
    TheRegistry().watched_windows.push_back({window, gone, host_window});
  }
}

void UnwatchWindow(WindowId window) {
  std::lock_guard lock(RegistryMutex());
  std::erase_if(TheRegistry().watched_windows,
                [window](const WatchedWindow& w) { return w.window == window; });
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
  std::unique_ptr<DisplayConnection> connection(
      new DisplayConnection(display, DisplayString(display)));
  AddConnection(display, &connection->dead_);
  return connection;
}

DisplayConnection::~DisplayConnection() {
  Display* display = static_cast<Display*>(display_);
  // The last errors of this connection, and a break while it closes, arrive while it is still
  // known as ours; a connection opened meanwhile at the same address is found before it.
  MarkClosing(&dead_);
  XCloseDisplay(display);
  RemoveConnection(&dead_);
}

void DisplayConnection::FollowWindow(WindowId window) {
  std::lock_guard lock(RegistryMutex());
  if (OwnConnection* c = FindConnection(static_cast<Display*>(display_))) c->follows = window;
}

int DisplayConnection::ScreenNumber() const {
  return DefaultScreen(static_cast<Display*>(display_));
}

WindowId DisplayConnection::Root() const {
  Display* display = static_cast<Display*>(display_);
  return RootWindow(display, DefaultScreen(display));
}

void DisplayConnection::Flush() {
  if (!Dead()) XFlush(static_cast<Display*>(display_));
}

void DisplayConnection::Sync() {
  if (!Dead()) XSync(static_cast<Display*>(display_), False);
}

}  // namespace platform::ui
