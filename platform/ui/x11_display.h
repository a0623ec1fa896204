// Connections to the X server. Each thread that talks to X keeps a connection of its own: the
// user-interface thread for the editor's window and its input, each render thread for its GL
// contexts. X protocol errors on our connections or about our windows are reported on stderr and
// counted instead of ending the process, since the process belongs to the host; every other error
// goes to the handler that was installed before ours (the host's), which stays in place of ours
// while no connection of ours is open.
//
// A connection can break (the server ends it, for one with `xdotool windowkill`): Xlib's answer,
// ending the process, is kept from it. The connection is marked dead and fails alone; its owner
// closes what lives on it and calls nothing more through it. The host's own connections keep the
// host's handlers.
//
// A host may destroy the window it gave the editor before it closes the editor. Our windows are
// watched: an error saying a watched window does not exist marks it gone instead of being
// reported, and errors on a connection that follows a window that is gone are its consequences,
// taken quietly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::ui {

// An X resource id (window, pixmap); 0 is none.
using WindowId = unsigned long;

// Makes Xlib safe for threads, once per process; every connection opened here does it.
void InstallXErrorHandler();
// X errors reported since the process started (any connection, any thread).
uint64_t XErrorCount();

// `gone` is set once the window is known not to exist (an X error about it, or MarkWindowGone);
// it must outlive the watch. A host's window counts only for errors on our own connections.
void WatchWindow(WindowId window, std::atomic<bool>* gone, bool host_window = false);
void UnwatchWindow(WindowId window);
void MarkWindowGone(WindowId window);
// False for a window that is not watched.
bool WindowGone(WindowId window);

class DisplayConnection {
 public:
  // Opens the named display, or $DISPLAY when the name is empty. Null when there is none.
  static std::unique_ptr<DisplayConnection> Open(const std::string& name = {});
  ~DisplayConnection();
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;

  // The name the server was reached by; another thread opens its own connection with it.
  const std::string& Name() const { return name_; }
  // The Xlib Display, for code of this layer.
  void* Native() const { return display_; }
  int ScreenNumber() const;
  WindowId Root() const;

  // Errors on this connection after `window` (watched) is gone are taken quietly.
  void FollowWindow(WindowId window);

  void Flush();
  // Waits until the server has handled every request, so that errors have been reported.
  void Sync();

  // True once the connection broke; any thread.
  bool Dead() const { return dead_.load(); }

 private:
  DisplayConnection(void* display, std::string name) : display_(display), name_(std::move(name)) {}

  void* display_;
  std::string name_;
  std::atomic<bool> dead_{false};
};

}  // namespace platform::ui
