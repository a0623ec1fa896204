#include "platform/ui/x11_display.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform::ui {
namespace {

std::atomic<uint64_t> error_count{0};

int ReportXError(Display* display, XErrorEvent* event) {
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  error_count.fetch_add(1);
  std::fprintf(stderr, "X error: %s (request %d.%d, resource 0x%lx)\n", text, event->request_code,
               event->minor_code, event->resourceid);
  return 0;
}

}  // namespace

void InstallXErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Threads of the host and our render threads share Xlib's globals.
    XInitThreads();
    XSetErrorHandler(&ReportXError);
  });
}

uint64_t XErrorCount() {
  return error_count.load();
}

std::unique_ptr<DisplayConnection> DisplayConnection::Open(const std::string& name) {
  InstallXErrorHandler();
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) return nullptr;
  return std::unique_ptr<DisplayConnection>(new DisplayConnection(display, DisplayString(display)));
}

DisplayConnection::~DisplayConnection() {
  XCloseDisplay(static_cast<Display*>(display_));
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
