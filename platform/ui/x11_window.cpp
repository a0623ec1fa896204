/*
 * Creates and drives the editor's X windows on the user-interface thread's connection: a top-level
 * window, standalone or as a dialog centred over an owner, and a child window inside a host's
 * window, made with the visual of a GLX configuration so that a render thread can draw into it.
 * The child and its parent are registered with the watch list of x11_display, so errors about
 * either mark the child gone. Events are polled without blocking: CloseRequested, ServeFocus and
 * NextEvent each take only their own event types for their window from the queue, and Translate
 * turns raw events into WindowEvents, keeping double-click state across presses. Most methods do
 * nothing once the connection is dead.
 */
#include "platform/ui/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ui/dialog_attach.h"
#include "platform/ui/glx_config.h"

namespace platform::ui {
namespace {

// Selected when the child is created and drained by NextEvent with the same mask;
// StructureNotifyMask brings ConfigureNotify and DestroyNotify.
constexpr long kChildEventMask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                 LeaveWindowMask | KeyPressMask | FocusChangeMask |
                                 StructureNotifyMask;
// How many pixels each coordinate of a second press may differ from the first and still make a
// double click.
constexpr int kDoubleClickSlop = 4;

Display* Native(const DisplayConnection& display) {
  return static_cast<Display*>(display.Native());
}

struct Geometry {
  int width = 0;
  int height = 0;
  int depth = 0;
};

// All zero when XGetGeometry fails, as for an id that names no window; ChildWindow::Create reads
// depth 0 that way.
Geometry GetGeometry(Display* display, Window window) {
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  Geometry g;
  if (XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth)) {
    g.width = static_cast<int>(width);
    g.height = static_cast<int>(height);
    g.depth = static_cast<int>(depth);
  }
  return g;
}

// Only Shift, Control and Mod1 (taken as Alt) are passed on; other bits, such as Num Lock's, are
// dropped.
uint32_t Modifiers(unsigned state) {
  uint32_t bits = 0;
  if (state & ShiftMask) bits |= kModifierShift;
  if (state & ControlMask) bits |= kModifierControl;
  if (state & Mod1Mask) bits |= kModifierAlt;
  return bits;
}

// Keypad keys map to the same names as their main-keyboard keys; any other keysym is kNone, and
// the key then counts only if it gave a character.
NamedKey NameOf(KeySym sym) {
  switch (sym) {
    case XK_Left:
    case XK_KP_Left:
      return NamedKey::kLeft;
    case XK_Right:
    case XK_KP_Right:
      return NamedKey::kRight;
    case XK_Up:
    case XK_KP_Up:
      return NamedKey::kUp;
    case XK_Down:
    case XK_KP_Down:
      return NamedKey::kDown;
    case XK_Delete:
    case XK_KP_Delete:
      return NamedKey::kDelete;
    case XK_minus:
    case XK_KP_Subtract:
      return NamedKey::kMinus;
    case XK_period:
    case XK_KP_Decimal:
      return NamedKey::kPeriod;
    default:
      return NamedKey::kNone;
  }
}

// Where a dialog of that size goes: centred over its owner, on the screen.
void PositionOver(Display* x, int screen, Window owner, int width, int height, int* at_x,
                  int* at_y) {
  // When either query fails, the position stays as the caller set it (0, 0 from
  // TopLevelWindow::Create). XGetGeometry's x and y are relative to the owner's parent, so
  // XTranslateCoordinates supplies the origin in root coordinates.
  Window root = 0;
  int ignored_x = 0;
  int ignored_y = 0;
  unsigned owner_width = 0;
  unsigned owner_height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  int owner_x = 0;
  int owner_y = 0;
  Window child = 0;
  if (!XGetGeometry(x, owner, &root, &ignored_x, &ignored_y, &owner_width, &owner_height, &border,
                    &depth) ||
      !XTranslateCoordinates(x, owner, root, 0, 0, &owner_x, &owner_y, &child)) {
    return;
  }
  *at_x = CentredOver(owner_x, static_cast<int>(owner_width), width, DisplayWidth(x, screen));
  *at_y = CentredOver(owner_y, static_cast<int>(owner_height), height, DisplayHeight(x, screen));
}

// Before the window is mapped: window managers read these hints when they take the window.
void MarkAsDialog(Display* x, Window window, Window owner, int width, int height) {
  // The transient-for hint ties the dialog to its owner; the two _NET_WM properties mark it as a
  // modal dialog for window managers that follow EWMH.
  XSetTransientForHint(x, window, owner);
  const Atom type = XInternAtom(x, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(x, window, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dialog), 1);
  const Atom state = XInternAtom(x, "_NET_WM_STATE", False);
  const Atom modal = XInternAtom(x, "_NET_WM_STATE_MODAL", False);
  XChangeProperty(x, window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&modal), 1);
  XSizeHints* hints = XAllocSizeHints();
  if (hints != nullptr) {
    // The position it was made at is ours, and is where the window itself goes, whatever frame a
    // window manager puts around it: centred over the owner with or without one.
    hints->flags = PPosition | PMinSize | PMaxSize | PWinGravity;
    // Minimum equal to maximum fixes the size; std::max turns zero or negative sizes into 1.
    hints->min_width = hints->max_width = std::max(width, 1);
    hints->min_height = hints->max_height = std::max(height, 1);
    hints->win_gravity = StaticGravity;
    XSetWMNormalHints(x, window, hints);
    XFree(hints);
  }
  // The window takes the keyboard when it is given the focus (see PassFocusTo).
  XWMHints* wm_hints = XAllocWMHints();
  if (wm_hints != nullptr) {
    wm_hints->flags = InputHint;
    wm_hints->input = True;
    XSetWMHints(x, window, wm_hints);
    XFree(wm_hints);
  }
}

// Whether the window is mapped and all its ancestors are: focusing one that is not is a protocol
// error.
bool Viewable(Display* x, Window window) {
  // Zero-initialised; the query fails for a window that no longer exists, which gives false.
  XWindowAttributes attributes{};
  return XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

// ---- TopLevelWindow ---------------------------------------------------------------------------

std::unique_ptr<TopLevelWindow> TopLevelWindow::Create(DisplayConnection& display, int width,
                                                       int height, const std::string& title,
                                                       WindowId owner) {
  Display* x = Native(display);
  const int screen = display.ScreenNumber();
  int at_x = 0;
  int at_y = 0;
  if (owner != 0) PositionOver(x, screen, owner, width, height, &at_x, &at_y);
  // Sizes below 1 become 1, since X refuses windows of width or height 0.
  Window window = XCreateSimpleWindow(
      x, RootWindow(x, screen), at_x, at_y, static_cast<unsigned>(std::max(width, 1)),
      static_cast<unsigned>(std::max(height, 1)), 0, BlackPixel(x, screen), BlackPixel(x, screen));
  if (window == 0) return nullptr;
  XStoreName(x, window, title.c_str());
  // With WM_DELETE_WINDOW listed, a window manager sends a ClientMessage when the user closes the
  // window instead of destroying it; CloseRequested looks for that message.
  Atom delete_atom = XInternAtom(x, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(x, window, &delete_atom, 1);
  if (owner != 0) MarkAsDialog(x, window, owner, width, height);
  // Another client may destroy the window: that closes it too.
  XSelectInput(x, window, StructureNotifyMask);
  XMapWindow(x, window);
  // The round trip makes the server handle the creation, the properties and the map request before
  // the object is returned.
  XSync(x, False);
  std::unique_ptr<TopLevelWindow> made(new TopLevelWindow(display, window));
  made->delete_atom_ = delete_atom;
  return made;
}

void TopLevelWindow::Resize(int width, int height) {
  Display* x = Native(display_);
  // Sizes below 1 become 1; XFlush sends the request without waiting for the server.
  XResizeWindow(x, window_, static_cast<unsigned>(std::max(width, 1)),
                static_cast<unsigned>(std::max(height, 1)));
  XFlush(x);
}

void TopLevelWindow::PassFocusTo(WindowId inner) {
  if (display_.Dead()) return;
  Display* x = Native(display_);
  XWindowAttributes attributes{};
  // XSelectInput replaces the whole mask, so the current one is read back and FocusChangeMask
  // added to it; if the read fails nothing changes and no focus is ever passed.
  if (!XGetWindowAttributes(x, window_, &attributes)) return;
  XSelectInput(x, window_, attributes.your_event_mask | FocusChangeMask);
  XFlush(x);
  // ServeFocus does the moving later, when a FocusIn arrives.
  focus_inner_ = inner;
}

void TopLevelWindow::ServeFocus() {
  if (display_.Dead() || focus_inner_ == 0) return;
  Display* x = Native(display_);
  XEvent event;
  bool focused = false;
  // Every queued focus event is drained; one FocusIn among them is enough.
  while (XCheckWindowEvent(x, window_, FocusChangeMask, &event)) {
    focused = focused || event.type == FocusIn;
  }
  if (!focused) return;
  // Only focus that is on this window now moves on: never the focus of another program, nor one
  // already inside.
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  if (focus != window_ || !Viewable(x, focus_inner_)) return;
  // RevertToParent: if the inner window goes away, the focus falls back to its parent rather than
  // to none.
  XSetInputFocus(x, focus_inner_, RevertToParent, CurrentTime);
  XFlush(x);
}

bool TopLevelWindow::CloseRequested() {
  // Without its connection the window is gone already.
  if (display_.Dead()) return true;
  Display* x = Native(display_);
  XEvent event;
  while (XCheckTypedWindowEvent(x, window_, ClientMessage, &event)) {
    // Only the WM_DELETE_WINDOW message counts; other client messages for this window are taken
    // and ignored. close_requested_ stays true once set.
    if (static_cast<unsigned long>(event.xclient.data.l[0]) == delete_atom_) {
      close_requested_ = true;
    }
  }
  // The window's other notices (size, mapping) are taken too, so that none piles up.
  while (XCheckWindowEvent(x, window_, StructureNotifyMask, &event)) {
    // destroyed_ keeps the destructor from destroying a window another client already destroyed.
    if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
      destroyed_ = true;
      close_requested_ = true;
    }
  }
  return close_requested_;
}

TopLevelWindow::~TopLevelWindow() {
  if (display_.Dead() || destroyed_) return;
  XDestroyWindow(Native(display_), window_);
  // The round trip makes the server carry out the destroy, and report any error, before the
  // destructor returns.
  XSync(Native(display_), False);
}

int TopLevelWindow::Width() const {
  // One round trip per call; 0 when the window cannot be queried.
  return GetGeometry(Native(display_), window_).width;
}

int TopLevelWindow::Height() const {
  return GetGeometry(Native(display_), window_).height;
}

// ---- ChildWindow ------------------------------------------------------------------------------

std::unique_ptr<ChildWindow> ChildWindow::Create(DisplayConnection& display, WindowId parent,
                                                 int width, int height, std::string* error) {
  Display* x = Native(display);
  const int screen = display.ScreenNumber();
  // Depth 0 means XGetGeometry failed: the parent id names no window.
  const Geometry parent_geometry = GetGeometry(x, parent);
  if (parent_geometry.depth == 0) {
    if (error) *error = "the parent window does not exist";
    return nullptr;
  }
  // Example: a parent of depth 24 gets a configuration whose visual has depth 24 when one fits,
  // else the first fitting one with any visual.
  GLXFBConfig config = ChooseWindowConfig(x, screen, parent_geometry.depth);
  if (config == nullptr) {
    if (error) *error = "no framebuffer configuration with RGBA 8, depth 16 and double buffering";
    return nullptr;
  }
  XVisualInfo* visual = glXGetVisualFromFBConfig(x, config);
  if (visual == nullptr) {
    if (error) *error = "the framebuffer configuration has no visual";
    return nullptr;
  }

  // Made before the window so that the failure return below leaves the destructor to free the
  // colormap and window.
  std::unique_ptr<ChildWindow> child(new ChildWindow(display, parent));
  // Stored so that a render thread's own connection can find the same configuration by id
  // (FindConfigById).
  glXGetFBConfigAttrib(x, config, GLX_FBCONFIG_ID, &child->fb_config_id_);
  // The window gets a colormap of its own visual, since inheriting the parent's fails with
  // BadMatch when the two visuals differ.
  child->colormap_ = XCreateColormap(x, RootWindow(x, screen), visual->visual, AllocNone);

  XSetWindowAttributes attributes{};
  attributes.colormap = child->colormap_;
  attributes.border_pixel = 0;
  // No background: the render thread covers every pixel, so the server never clears it first.
  attributes.background_pixmap = None;
  attributes.event_mask = kChildEventMask;
  // Errors from the create, the class hint or the map arrive only at the XSync below; a change in
  // the counter reveals them.
  const uint64_t errors_before = XErrorCount();
  child->window_ = XCreateWindow(
      x, parent, 0, 0, static_cast<unsigned>(std::max(width, 1)),
      static_cast<unsigned>(std::max(height, 1)), 0, visual->depth, InputOutput, visual->visual,
      CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
  XFree(visual);
  // Tools and tests find the editor inside a host's window by its class.
  XClassHint class_hint{const_cast<char*>(kEditorWindowInstanceName),
                        const_cast<char*>(kEditorWindowClassName)};
  XSetClassHint(x, child->window_, &class_hint);
  XMapWindow(x, child->window_);
  XSync(x, False);
  if (XErrorCount() != errors_before) {
    if (error) *error = "the X server refused the editor window";
    return nullptr;  // the destructor frees what was made
  }
  // The host may destroy its window, and ours with it, before it closes the editor.
  WatchWindow(child->window_, &child->gone_);
  // Both watches point to the one gone_ flag, and the parent's counts only for errors on our own
  // connections.
  WatchWindow(parent, &child->gone_, true);
  // As the flag is shared, losing the parent also makes this connection's later errors quiet.
  display.FollowWindow(child->window_);
  return child;
}

ChildWindow::~ChildWindow() {
  Display* x = Native(display_);
  // A broken connection took the window and the colormap with it.
  if (!display_.Dead()) {
    // CheckGone makes a round trip first, so a window already destroyed with its parent is not
    // destroyed again.
    if (window_ != 0 && !CheckGone()) XDestroyWindow(x, window_);
    if (colormap_ != 0) XFreeColormap(x, colormap_);
    XSync(x, False);
  }
  // Unwatched even on a dead connection: the registry holds a pointer to gone_, a member of this
  // object, and must drop it before the object ends.
  if (window_ != 0) {
    UnwatchWindow(window_);
    UnwatchWindow(parent_);
  }
}

bool ChildWindow::CheckGone() {
  // A dead connection counts as gone.
  if (display_.Dead()) Destroyed();
  if (Gone()) return true;
  Display* x = Native(display_);
  // The round trip makes the server report any error about the window, which the handler turns
  // into gone_, and delivers a pending DestroyNotify, taken from the queue below.
  XSync(x, False);
  XEvent event;
  if (XCheckTypedWindowEvent(x, window_, DestroyNotify, &event)) Destroyed();
  return Gone();
}

void ChildWindow::Destroyed() {
  // MarkWindowGone reaches the flag through the registry; for the child's own watch that is this
  // same gone_.
  gone_.store(true);
  MarkWindowGone(window_);
}

void ChildWindow::SetFocus() {
  if (display_.Dead()) return;
  Display* x = Native(display_);
  // Does nothing until the window and every ancestor are mapped.
  if (!Viewable(x, window_)) return;
  XSetInputFocus(x, window_, RevertToParent, CurrentTime);
  XFlush(x);
}

// 0 on a dead connection. Walks up the parents from XQueryTree and returns the highest ancestor
// carrying WM_STATE, the property window managers set on the client windows they manage; without
// one, the child of the root on the path, or this window itself when its parent is the root.
WindowId ChildWindow::TopLevelId() const {
  if (display_.Dead()) return 0;
  Display* x = Native(display_);
  const Atom wm_state = XInternAtom(x, "WM_STATE", False);
  Window highest = window_;
  Window managed = 0;
  for (Window at = window_;;) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, at, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    // Stops below the root, so the root is never returned.
    if (parent == 0 || parent == root) break;
    at = parent;
    highest = at;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Zero bytes are read: only the property's presence matters, and a missing property gives type
    // 0.
    if (XGetWindowProperty(x, at, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        type != 0) {
      managed = at;
    }
    if (data != nullptr) XFree(data);
  }
  return managed != 0 ? managed : highest;
}

int ChildWindow::GetHeight() const {
  if (display_.Dead()) return 0;
  return GetGeometry(Native(display_), window_).height;
}

void ChildWindow::Resize(int width, int height) {
  if (display_.Dead()) return;
  Display* x = Native(display_);
  width = std::max(width, 1);
  height = std::max(height, 1);
  const Geometry child = GetGeometry(x, window_);
  // Both sizes are read before the resize. The parent changes by the child's difference, keeping
  // the host's margin; e.g. child 800x600 in parent 820x640 resized to 1000x600 gives parent
  // 1020x640.
  const Geometry parent = GetGeometry(x, parent_);
  XResizeWindow(x, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  const int parent_width = std::max(parent.width + width - child.width, 1);
  const int parent_height = std::max(parent.height + height - child.height, 1);
  XResizeWindow(x, parent_, static_cast<unsigned>(parent_width),
                static_cast<unsigned>(parent_height));
  XFlush(x);
}

void ChildWindow::CapturePointer() {
  if (display_.Dead()) return;
  Display* x = Native(display_);
  // owner_events False: while grabbed, every pointer event is reported to this window, even over
  // another window.
  XGrabPointer(x, window_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
               GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  XFlush(x);
}

void ChildWindow::ReleasePointer() {
  if (display_.Dead()) return;
  Display* x = Native(display_);
  XUngrabPointer(x, CurrentTime);
  XFlush(x);
}

bool ChildWindow::NextEvent(WindowEvent& event) {
  Display* x = Native(display_);
  XEvent x_event;
  // Events that Translate rejects are consumed and skipped; false once none of this window's
  // selected events is left, or when the connection is dead.
  while (!display_.Dead() && XCheckWindowEvent(x, window_, kChildEventMask, &x_event)) {
    if (Translate(&x_event, event)) return true;
  }
  return false;
}

void ChildWindow::DropEventsSoFar() {
  // Every event made before the round trip is in the queue after it.
  if (!display_.Dead()) XSync(Native(display_), False);
  WindowEvent ignored;
  // Draining goes through Translate, so a DestroyNotify among the dropped events still marks the
  // window gone.
  while (NextEvent(ignored)) {
  }
}

bool ChildWindow::Translate(const void* raw, WindowEvent& event) {
  XEvent x_event = *static_cast<const XEvent*>(raw);
  // Reset first so that no field of a previous event carries over.
  event = WindowEvent{};
  switch (x_event.type) {
    case ButtonPress: {
      const XButtonEvent& b = x_event.xbutton;
      event.x = static_cast<float>(b.x);
      event.y = static_cast<float>(b.y);
      event.modifiers = Modifiers(b.state);
      // Buttons 4 and 5 are the wheel's notches, up as +1 and down as -1; they leave the
      // double-click state untouched.
      if (b.button == Button4 || b.button == Button5) {
        event.kind = WindowEvent::Kind::kWheel;
        event.wheel_notches = b.button == Button4 ? 1.0f : -1.0f;
        return true;
      }
      // Buttons beyond 5 are dropped.
      if (b.button < Button1 || b.button > Button3) return false;
      event.kind = WindowEvent::Kind::kButtonPress;
      event.button = static_cast<int>(b.button);
      // A double click is the second press of a pair; a third press starts a new pair.
      const bool is_double = !last_was_double_ && last_button_ == event.button &&
                             b.time - last_press_time_ <= kDoubleClickMilliseconds &&
                             std::abs(b.x - last_press_x_) <= kDoubleClickSlop &&
                             std::abs(b.y - last_press_y_) <= kDoubleClickSlop;
      // Example with kDoubleClickMilliseconds at least 200: presses at 0, 200 and 400 ms, same
      // button and place, count 1, 2 and 1; the third is 1 because last_was_double_ is set, and a
      // fourth at 600 ms would count 2.
      event.click_count = is_double ? 2 : 1;
      last_was_double_ = is_double;
      last_button_ = event.button;
      last_press_time_ = b.time;
      last_press_x_ = b.x;
      last_press_y_ = b.y;
      return true;
    }
    case ButtonRelease: {
      const XButtonEvent& b = x_event.xbutton;
      if (b.button < Button1 || b.button > Button3) return false;
      event.kind = WindowEvent::Kind::kButtonRelease;
      event.button = static_cast<int>(b.button);
      event.x = static_cast<float>(b.x);
      event.y = static_cast<float>(b.y);
      event.modifiers = Modifiers(b.state);
      return true;
    }
    case MotionNotify: {
      const XMotionEvent& m = x_event.xmotion;
      event.kind = WindowEvent::Kind::kMotion;
      event.x = static_cast<float>(m.x);
      event.y = static_cast<float>(m.y);
      event.modifiers = Modifiers(m.state);
      return true;
    }
    case KeyPress: {
      XKeyEvent key = x_event.xkey;
      char text[8] = {};
      KeySym sym = NoSymbol;
      // XLookupString applies the keyboard mapping and Shift; only a one-byte result becomes the
      // character.
      const int length = XLookupString(&key, text, sizeof text, &sym, nullptr);
      event.kind = WindowEvent::Kind::kKey;
      event.key = NameOf(sym);
      event.character = length == 1 ? text[0] : 0;
      event.modifiers = Modifiers(key.state);
      // Keys that give neither a named key nor a character, such as bare modifiers, are skipped.
      return event.key != NamedKey::kNone || event.character != 0;
    }
    case FocusOut:
      // A keyboard grab takes the keys for a moment only; the focus stays where it was.
      if (x_event.xfocus.mode == NotifyGrab || x_event.xfocus.mode == NotifyUngrab) return false;
      // Focus that moves into a child of this window (NotifyInferior) stays within the editor;
      // NotifyPointer notices are skipped too.
      if (x_event.xfocus.detail == NotifyInferior || x_event.xfocus.detail == NotifyPointer) {
        return false;
      }
      event.kind = WindowEvent::Kind::kFocusOut;
      return true;
    case LeaveNotify:
      // A grab taking the pointer leaves it where it is; the grab's end outside does leave.
      if (x_event.xcrossing.mode == NotifyGrab || x_event.xcrossing.detail == NotifyInferior) {
        return false;
      }
      event.kind = WindowEvent::Kind::kPointerLeft;
      return true;
    case DestroyNotify:
      // Gives no event to the caller; the loss is seen through gone_.
      Destroyed();
      return false;
    case ConfigureNotify:
      // ConfigureNotify also arrives for moves and restacking, so a kResized may carry an
      // unchanged size.
      event.kind = WindowEvent::Kind::kResized;
      event.width = x_event.xconfigure.width;
      event.height = x_event.xconfigure.height;
      return true;
    default:
      return false;
  }
}

}  // namespace platform::ui
