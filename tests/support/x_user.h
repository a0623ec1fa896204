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
  // After a click, time for the program's input loop to take it before the next one comes (a
  // key right after a click can be lost without it: not yet understood).
  static constexpr std::chrono::milliseconds kSettle{60};
  static constexpr std::chrono::milliseconds kKeySettle{20};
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

  static int IgnoreUserErrors(Display* display, XErrorEvent* event) {
    for (Display* own : Connections()) {
      if (own == display) return 0;
    }
    return Previous() != nullptr ? Previous()(display, event) : 0;
  }

  // A viewable top-level window of that name that has a viewable child (the window that draws
  // is made after its frame, and a click before it is there would be lost); 0 when none.
  Window Find(const std::string& name) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    XSync(x_, False);
    if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* title = nullptr;
      if (XFetchName(x_, children[i], &title) == 0 || title == nullptr) continue;
      if (name == title && Viewable(children[i]) && HasViewableChild(children[i])) {
        found = children[i];
      }
      XFree(title);
    }
    if (children != nullptr) XFree(children);
    return found;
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

  // A click of the left button at a point of a window, in its pixels (y down).
  void Click(Window window, int x, int y) {
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    XTranslateCoordinates(x_, window, DefaultRootWindow(x_), x, y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(x_, DefaultScreen(x_), root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XSync(x_, False);
    std::this_thread::sleep_for(kSettle);
  }

  // A key pressed and released; it goes to the window with the keyboard focus.
  void Type(KeySym sym) {
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, sym), True, CurrentTime);
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, sym), False, CurrentTime);
    XSync(x_, False);
    std::this_thread::sleep_for(kKeySettle);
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

 private:
  bool Viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(x_, window, &attributes) != 0 && attributes.map_state == IsViewable;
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
