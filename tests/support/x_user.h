// A user at the X display, for tests that work windows as a person does: the X server's test
// input (XTest) on a connection of its own, windows found by their names, clicks and keys in a
// window's pixels, the close button of a window manager, and a window's pixels read back.
// Include it after every other header: Xlib's macros (None, Bool, Status) break C++ headers.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class XUser {
 public:
  // Long enough for a loaded two-core machine; a passing test never waits for it.
  static constexpr std::chrono::seconds kWait{30};

  XUser() : x_(XOpenDisplay(nullptr)) {
    int ignored = 0;
    available_ = x_ != nullptr && XTestQueryExtension(x_, &ignored, &ignored, &ignored, &ignored);
    if (x_ != nullptr) Connections().push_back(x_);
    // The windows it looks at may go at any moment (a dialog closing): errors on its connection
    // are expected; every other connection's go to the handler that was there before.
    const XErrorHandler before = XSetErrorHandler(&IgnoreUserErrors);
    if (before != &IgnoreUserErrors) Previous() = before;
  }
  ~XUser() {
    if (x_ == nullptr) return;
    XSync(x_, False);
    std::erase(Connections(), x_);
    XCloseDisplay(x_);
  }
  XUser(const XUser&) = delete;
  XUser& operator=(const XUser&) = delete;

  bool Available() const { return available_; }
  // The connection, for looking at windows: errors about windows that went are ignored on it.
  Display* Connection() const { return x_; }

  static int IgnoreUserErrors(Display* display, XErrorEvent* event) {
    for (Display* own : Connections()) {
      if (own == display) return 0;
    }
    return Previous() != nullptr ? Previous()(display, event) : 0;
  }

  // A viewable top-level window of that name that has a viewable child (the window that draws
  // is made after its frame, and a click before it is there would be lost); 0 when none. A
  // top-level window is a child of the root, or, under a window manager that frames windows, a
  // child of a frame.
  Window Find(const std::string& name) {
    XSync(x_, False);
    return FindBelow(DefaultRootWindow(x_), name, true);
  }

  // Polls for the window; 0 when it did not come in time.
  Window WaitFor(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const Window window = Find(name)) return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  bool WaitUntilGone(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Find(name) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // A click of the left button at a point of a window, in its pixels (y down). A program grabs
  // the pointer while one of its buttons is down, and every pointer event goes to the grabbing
  // window until it lets go: the click waits until no client holds the pointer and is made while
  // the server serves no one else, so that no grab comes between its events. On return the
  // server has delivered them to the window under the point; false when the pointer stayed
  // grabbed or the point is not in the window.
  bool Click(Window window, int x, int y) {
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    XTranslateCoordinates(x_, window, DefaultRootWindow(x_), x, y, &root_x, &root_y, &child);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      XGrabServer(x_);
      if (PointerIsFree()) break;
      XUngrabServer(x_);
      XSync(x_, False);
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XTestFakeMotionEvent(x_, DefaultScreen(x_), root_x, root_y, CurrentTime);
    const bool there = Inside(WindowUnderPointer(), window);
    if (there) {
      XTestFakeButtonEvent(x_, 1, True, CurrentTime);
      XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    }
    XUngrabServer(x_);
    XSync(x_, False);
    return there;
  }

  // A key pressed and released in a window. Keys go to the window with the keyboard focus, which
  // a program sets when it gets to it (a dialog as it opens, a field as it is clicked), and a key
  // typed while the focus is elsewhere or nowhere is lost: the key waits until the server says
  // that keys go to the window or one inside it. False, typing nothing, when they never did.
  bool Type(Window window, KeySym sym) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!KeysGoTo(window)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, sym), True, CurrentTime);
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, sym), False, CurrentTime);
    XSync(x_, False);
    return true;
  }

  // What a window manager sends when the user closes the window.
  void RequestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, window, False, NoEventMask, &event);
    XSync(x_, False);
  }

  // The window's pixels as RGBA rows, top row first; empty when they cannot be read.
  std::vector<uint8_t> Picture(Window window, int width, int height) {
    XImage* image = XGetImage(x_, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = static_cast<uint8_t>((pixel >> 16) & 0xFF);
        p[1] = static_cast<uint8_t>((pixel >> 8) & 0xFF);
        p[2] = static_cast<uint8_t>(pixel & 0xFF);
        p[3] = 255;
      }
    }
    XDestroyImage(image);
    return rgba;
  }

  // Whether `window` is `ancestor` or lies inside it.
  bool Inside(Window window, Window ancestor) {
    while (window != 0 && window != ancestor) {
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(x_, window, &root, &parent, &children, &count) == 0) return false;
      if (children != nullptr) XFree(children);
      if (window == root) return false;
      window = parent;
    }
    return window != 0;
  }

 private:
  // Whether no client holds the pointer: a grab of our own succeeds (and is let go at once).
  bool PointerIsFree() {
    if (XGrabPointer(x_, DefaultRootWindow(x_), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                     CurrentTime) != GrabSuccess) {
      return false;
    }
    XUngrabPointer(x_, CurrentTime);
    return true;
  }

  // The innermost window under the pointer.
  Window WindowUnderPointer() {
    Window at = DefaultRootWindow(x_);
    for (;;) {
      Window root = 0;
      Window child = 0;
      int root_x = 0, root_y = 0, x = 0, y = 0;
      unsigned mask = 0;
      if (!XQueryPointer(x_, at, &root, &child, &root_x, &root_y, &x, &y, &mask) || child == 0) {
        return at;
      }
      at = child;
    }
  }

  // Whether a key typed now reaches the window or one inside it: the focus is there, or keys
  // follow the pointer (focus PointerRoot, or the pointer inside the focus window) and the
  // pointer is there.
  bool KeysGoTo(Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_, &focus, &revert);
    if (focus == None) return false;
    if (focus != PointerRoot && Inside(focus, window)) return true;
    const Window pointer = WindowUnderPointer();
    return Inside(pointer, window) && (focus == PointerRoot || Inside(pointer, focus));
  }

  bool Viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(x_, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  // A viewable child of `window` of that name with a viewable child; with `frames`, also one in
  // a viewable child without a name (a window manager's frame).
  Window FindBelow(Window window, const std::string& name, bool frames) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(x_, window, &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* title = nullptr;
      if (XFetchName(x_, children[i], &title) != 0 && title != nullptr) {
        if (name == title && Viewable(children[i]) && HasViewableChild(children[i])) {
          found = children[i];
        }
        XFree(title);
      } else if (frames && Viewable(children[i])) {
        found = FindBelow(children[i], name, false);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  bool HasViewableChild(Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool viewable = false;
    if (XQueryTree(x_, window, &root, &parent, &children, &count) == 0) return false;
    for (unsigned i = 0; i < count; ++i) viewable = viewable || Viewable(children[i]);
    if (children != nullptr) XFree(children);
    return viewable;
  }

  Display* x_;
  bool available_ = false;
  static std::vector<Display*>& Connections() {
    static std::vector<Display*> connections;
    return connections;
  }
  static XErrorHandler& Previous() {
    static XErrorHandler previous = nullptr;
    return previous;
  }
};

}  // namespace testsupport
