// The editor's window: an X11 child window inside a parent window that the host gives (a
// top-level window stands in for the host's in tests and the reference host). Its visual comes
// from the GL framebuffer configuration, chosen before the window is made because X fixes a
// window's visual at creation. All calls belong to the user-interface thread and its connection;
// the render thread reaches the same window through a connection of its own (glx_surface.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/x11_display.h"

namespace platform::ui {

// Modifier bits of input events, as the editor's elements receive them.
inline constexpr uint32_t kModifierAlt = 0x100;
inline constexpr uint32_t kModifierShift = 0x200;
inline constexpr uint32_t kModifierControl = 0x800;

// Two presses of one button closer than this (and a few pixels) make a double click.
inline constexpr uint32_t kDoubleClickMilliseconds = 400;

// WM_CLASS of the editor's window (instance name, class name).
inline constexpr const char* kEditorWindowInstanceName = "mirelock-editor";
inline constexpr const char* kEditorWindowClassName = "Mirelock";

// Keys the editor treats apart from the characters they type.
enum class NamedKey : uint8_t { kNone, kLeft, kRight, kUp, kDown, kDelete, kMinus, kPeriod };

struct WindowEvent {
  enum class Kind : uint8_t {
    kButtonPress,
    kButtonRelease,
    kMotion,
    kWheel,
    kKey,
    kFocusOut,
    kPointerLeft,  // the pointer went out of the window (not into a window inside it)
    kResized,
  };
  Kind kind = Kind::kMotion;
  // Window position in pixels, x to the right and y down from the top edge.
  float x = 0;
  float y = 0;
  int button = 0;  // 1 left, 2 middle, 3 right
  int click_count = 1;
  uint32_t modifiers = 0;
  float wheel_notches = 0;  // positive away from the user
  NamedKey key = NamedKey::kNone;
  char character = 0;  // the character the key types; 0 for none
  int width = 0;       // kResized
  int height = 0;
};

// A plain top-level window, mapped at creation: the parent of an editor where no host window
// exists.
class TopLevelWindow {
 public:
  // With an owner the window is a dialog of it: transient for the owner, marked modal and of a
  // fixed size, so that window managers keep it above the owner and do not offer to resize it,
  // and centred over the owner (kept on the screen), with or without a window manager.
  static std::unique_ptr<TopLevelWindow> Create(DisplayConnection& display, int width, int height,
                                                const std::string& title, WindowId owner = 0);
  ~TopLevelWindow();
  TopLevelWindow(const TopLevelWindow&) = delete;
  TopLevelWindow& operator=(const TopLevelWindow&) = delete;

  WindowId Id() const { return window_; }
  // The current size, asked of the server.
  int Width() const;
  int Height() const;
  void Resize(int width, int height);
  // Keyboard focus that lands on this window itself goes on to `inner`, a window inside it, once
  // ServeFocus sees it: a window manager focuses the window it manages, and keys typed with the
  // pointer outside `inner` would stop at this one.
  void PassFocusTo(WindowId inner);
  // Takes the window's focus changes from the queue without waiting, passing the focus on.
  void ServeFocus();
  // True once the window manager (or anyone) asked the window to close, another client destroyed
  // it, or its connection broke; takes the request from the queue without waiting.
  bool CloseRequested();

 private:
  TopLevelWindow(DisplayConnection& display, WindowId window)
      : display_(display), window_(window) {}

  DisplayConnection& display_;
  WindowId window_;
  unsigned long delete_atom_ = 0;
  bool close_requested_ = false;
  WindowId focus_inner_ = 0;
  bool destroyed_ = false;  // by another client
};

class ChildWindow {
 public:
  // Chooses the framebuffer configuration (RGBA 8 bits each, depth 16, double-buffered), then
  // creates and maps a child of `parent` at (0, 0) with its visual. Sizes below 1 become 1. Null
  // with the reason in `error` when no configuration fits or X refuses the window.
  static std::unique_ptr<ChildWindow> Create(DisplayConnection& display, WindowId parent, int width,
                                             int height, std::string* error);
  ~ChildWindow();
  ChildWindow(const ChildWindow&) = delete;
  ChildWindow& operator=(const ChildWindow&) = delete;

  WindowId Id() const { return window_; }
  WindowId Parent() const { return parent_; }
  // True once the window is known to be destroyed (the host destroyed it, or its parent, or its
  // connection broke): from its DestroyNotify, or an X error about it or its parent. Any thread.
  // After a break no call here reaches the connection.
  bool Gone() const { return gone_.load(); }
  // Waits until the server has handled every request, then takes a DestroyNotify of the window
  // from the queue: whether the host destroyed it before asking us to close.
  bool CheckGone();
  const std::string& DisplayName() const { return display_.Name(); }
  // GLX_FBCONFIG_ID of the chosen configuration: the render thread's connection finds the same
  // configuration by it.
  int FramebufferConfigId() const { return fb_config_id_; }

  // Keyboard focus to this window (ignored while it is not viewable).
  void SetFocus();
  // The host's top-level window that holds this one: the highest ancestor a window manager
  // manages (one with WM_STATE), else the highest below the root. Asked of the server.
  WindowId TopLevelId() const;
  // The current height, asked of the server.
  int GetHeight() const;
  // Resizes the window and the parent by the same difference in each direction, so that the
  // host's window follows the editor's size.
  void Resize(int width, int height);
  // Keeps the pointer's events while a button is held outside the window.
  void CapturePointer();
  void ReleasePointer();

  // The next pending event of this window, without waiting; false when there is none. Events of
  // other windows on the same connection stay queued.
  bool NextEvent(WindowEvent& event);
  // Takes every event the server has sent this window up to now, as NextEvent would, and drops
  // them: input made while a dialog stood over it was meant for no one.
  void DropEventsSoFar();

 private:
  ChildWindow(DisplayConnection& display, WindowId parent) : display_(display), parent_(parent) {}
  bool Translate(const void* x_event, WindowEvent& event);
  void Destroyed();

  DisplayConnection& display_;
  WindowId parent_;
  WindowId window_ = 0;
  unsigned long colormap_ = 0;
  int fb_config_id_ = 0;
  std::atomic<bool> gone_{false};

  // Double-click detection: the last press that counted as a single click.
  int last_button_ = 0;
  unsigned long last_press_time_ = 0;
  int last_press_x_ = 0;
  int last_press_y_ = 0;
  bool last_was_double_ = false;
};

}  // namespace platform::ui
