// The X server's test input (XTest) for the editor tests: presses, moves and keys sent to a
// window through a connection of its own, in the window's pixels (y down).
#pragma once

#include "platform/ui/x11_window.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace guitest {

// The X server's test input, on a connection of its own, in the editor window's pixels (y down).
class FakeInput {
 public:
  FakeInput(platform::ui::ChildWindow& window) : x_(XOpenDisplay(nullptr)) {
    if (x_ == nullptr) return;
    int ignored = 0;
    int major = 0;
    int minor = 0;
    available_ = XTestQueryExtension(x_, &ignored, &ignored, &major, &minor);
    Window child = 0;
    XTranslateCoordinates(x_, window.Id(), DefaultRootWindow(x_), 0, 0, &origin_x_, &origin_y_,
                          &child);
  }
  ~FakeInput() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  FakeInput(const FakeInput&) = delete;
  FakeInput& operator=(const FakeInput&) = delete;

  bool Available() const { return x_ != nullptr && available_; }
  void MoveTo(int x, int y) {
    XTestFakeMotionEvent(x_, DefaultScreen(x_), origin_x_ + x, origin_y_ + y, CurrentTime);
    XSync(x_, False);
  }
  // Button 1 is the left, 2 the middle, 3 the right one.
  void Button(bool press, unsigned int button = 1) {
    XTestFakeButtonEvent(x_, button, press ? True : False, CurrentTime);
    XSync(x_, False);
  }
  // The keyboard to another window, as when the user turns to another one.
  void FocusTo(Window window) {
    XSetInputFocus(x_, window, RevertToParent, CurrentTime);
    XSync(x_, False);
  }
  void Key(KeySym sym, bool press) {
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, sym), press ? True : False, CurrentTime);
    XSync(x_, False);
  }
  void Type(KeySym sym) {
    Key(sym, true);
    Key(sym, false);
  }

 private:
  Display* x_;
  bool available_ = false;
  int origin_x_ = 0;
  int origin_y_ = 0;
};

}  // namespace guitest
