// Makes the windows of a dialog program belong to the window that owns the dialog: transient for
// it (so that window managers keep them above it and group them with it) and centred over it.
// The dialog program is told its owner too, but some of its dialogs (the file choosers) ignore
// it, so this is done from our side, while the caller waits for the program's answer. The
// connection is an XCB one of our own: what it asks about another program's windows may fail at
// any time (a window gone), and such failures come back as answers here instead of reaching the
// process's Xlib error handler, which belongs to the host.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>

#include "platform/ui/x11_display.h"

struct xcb_connection_t;

namespace platform::ui {

// Where a dialog `size` pixels long on one axis starts so that it is centred over its owner
// (starting at `owner_at`, `owner_size` long) and kept on a screen `screen` long where it fits.
int CentredOver(int owner_at, int owner_size, int size, int screen);

class DialogWindowAttacher {
 public:
  // Watches the default display for new top-level windows from now on: make it before the
  // program starts, so that no window of it is missed. Null without an owner or a display.
  static std::unique_ptr<DialogWindowAttacher> Create(WindowId owner);
  ~DialogWindowAttacher();
  DialogWindowAttacher(const DialogWindowAttacher&) = delete;
  DialogWindowAttacher& operator=(const DialogWindowAttacher&) = delete;

  // The process whose windows are attached (its _NET_WM_PID).
  void SetProcess(pid_t pid) { pid_ = pid; }
  // The connection's descriptor: readable when the server has sent something.
  int Descriptor() const;
  // Takes what the server sent, without waiting, and attaches the program's windows.
  void HandleEvents();
  // Windows of the program attached so far.
  int Attached() const { return static_cast<int>(attached_.size()); }

 private:
  DialogWindowAttacher(xcb_connection_t* connection, uint32_t root, int screen_width,
                       int screen_height, uint32_t pid_atom, WindowId owner);
  // A new top-level window, or one whose _NET_WM_PID changed: attached when it is the program's
  // and can be shown (not its input-only group leader).
  void Consider(uint32_t window);
  // Centred over the owner once it is attached and mapped.
  void Place(uint32_t window);

  xcb_connection_t* connection_;
  uint32_t root_;
  int screen_width_;
  int screen_height_;
  uint32_t pid_atom_;
  WindowId owner_;
  pid_t pid_ = 0;
  std::set<uint32_t> attached_;
  std::set<uint32_t> placed_;
};

}  // namespace platform::ui
