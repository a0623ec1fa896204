// GoogleTest before Xlib, whose macros (None, Bool) would break it; the loader's GL header before
// GLX's.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/stderr_capture.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/glx_surface.h"
#include "platform/ui/message_box.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"
#include "support/skip.h"

namespace platform::ui {
namespace {

using namespace std::chrono_literals;

// Each test gets a connection of the library's and a 320 x 240 top-level window that plays the
// host's window, under which the children are made.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = DisplayConnection::Open();
    ASSERT_NE(display_, nullptr);
    parent_ = TopLevelWindow::Create(*display_, 320, 240, "host stand-in");
    ASSERT_NE(parent_, nullptr);
  }

  // Raw Xlib calls go through the same connection as the library's windows, so an error they raise
  // is counted by XErrorCount like one of the library's.
  Display* X() const { return static_cast<Display*>(display_->Native()); }

  // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros only work in functions returning
  // void; a failure is recorded with the error text, null comes back, and callers ASSERT on it
  // again.
  std::unique_ptr<ChildWindow> MakeChild(int width = 200, int height = 100) {
    std::string error;
    auto child = ChildWindow::Create(*display_, parent_->Id(), width, height, &error);
    EXPECT_NE(child, nullptr) << error;
    return child;
  }

  std::unique_ptr<DisplayConnection> display_;
  std::unique_ptr<TopLevelWindow> parent_;
};

// Counts are compared with the value read just before, so errors raised earlier in the process do
// not matter; 0x7fffff is an id no window in the test has.
TEST_F(UiTest, XErrorIsReportedAndTheProcessGoesOn) {
  testing::StderrCapture capture;
  const uint64_t before = XErrorCount();
  XMapWindow(X(), 0x7fffff);  // no such window
  // XMapWindow is only buffered; the round trip makes the server's error reply arrive before the
  // count is read.
  display_->Sync();
  EXPECT_EQ(XErrorCount(), before + 1);
  const std::string printed = capture.Finish();
  EXPECT_NE(printed.find("X error: "), std::string::npos) << printed;
}

TEST_F(UiTest, ChildWindowSitsInItsParentWithTheChosenVisual) {
  auto child = MakeChild();
  ASSERT_NE(child, nullptr);
  EXPECT_GT(child->FramebufferConfigId(), 0);

  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(X(), child->Id(), &root, &parent, &children, &count));
  // XQueryTree allocates the list of children even though only the parent is wanted, so it is
  // freed here.
  if (children != nullptr) XFree(children);
  EXPECT_EQ(parent, parent_->Id());

  // The window's visual is the configuration's: a GL context of that configuration can draw it.
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(X(), child->Id(), &attributes));
  EXPECT_EQ(attributes.width, 200);
  EXPECT_EQ(attributes.height, 100);
  EXPECT_EQ(attributes.map_state, IsViewable);
  // The list ends with None; asking by GLX_FBCONFIG_ID can match only the child's own
  // configuration, hence exactly one result.
  const int wanted[] = {GLX_FBCONFIG_ID, child->FramebufferConfigId(), None};
  int n = 0;
  GLXFBConfig* configs = glXChooseFBConfig(X(), display_->ScreenNumber(), wanted, &n);
  ASSERT_EQ(n, 1);
  int visual_id = 0;
  int depth = 0;
  int alpha = 0;
  int double_buffer = 0;
  glXGetFBConfigAttrib(X(), configs[0], GLX_VISUAL_ID, &visual_id);
  glXGetFBConfigAttrib(X(), configs[0], GLX_DEPTH_SIZE, &depth);
  glXGetFBConfigAttrib(X(), configs[0], GLX_ALPHA_SIZE, &alpha);
  glXGetFBConfigAttrib(X(), configs[0], GLX_DOUBLEBUFFER, &double_buffer);
  XFree(configs);
  EXPECT_EQ(static_cast<VisualID>(visual_id), XVisualIDFromVisual(attributes.visual));
  EXPECT_GE(depth, 16);
  EXPECT_EQ(alpha, 8);
  EXPECT_TRUE(double_buffer);
}

// 200 x 100 grown to 260 x 130 adds 60 and 30, so the parent goes from 320 x 240 to 380 x 270.
TEST_F(UiTest, ResizingTheChildResizesTheParentByTheSameAmount) {
  auto child = MakeChild(200, 100);
  ASSERT_NE(child, nullptr);
  child->Resize(260, 130);
  display_->Sync();
  EXPECT_EQ(child->GetHeight(), 130);
  EXPECT_EQ(parent_->Width(), 320 + 60);
  EXPECT_EQ(parent_->Height(), 240 + 30);
  child->Resize(0, -5);  // never a window of no size
  display_->Sync();
  // X refuses windows of zero size, so a height of 0 or less ends as 1.
  EXPECT_EQ(child->GetHeight(), 1);
}

// The window at the top of a child: the host's window, or the window a window manager manages
// when the host's sits in a frame of its own.
TEST_F(UiTest, TheTopLevelOfAChildIsTheManagedWindowAboveIt) {
  auto child = MakeChild();
  ASSERT_NE(child, nullptr);
  // With no frame the host's window is a child of the root, so it is its own top level.
  EXPECT_EQ(child->TopLevelId(), parent_->Id());
  // A frame around the host's window, as a reparenting window manager makes, with WM_STATE on the
  // host's window.
  const Window frame = XCreateSimpleWindow(X(), DefaultRootWindow(X()), 0, 0, 400, 300, 0, 0, 0);
  XReparentWindow(X(), parent_->Id(), frame, 0, 0);
  const Atom wm_state = XInternAtom(X(), "WM_STATE", False);
  // A WM_STATE value of two longs, state then icon window; 1 is NormalState.
  const long state[2] = {1, 0};
  XChangeProperty(X(), parent_->Id(), wm_state, wm_state, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(state), 2);
  display_->Sync();
  EXPECT_EQ(child->TopLevelId(), parent_->Id());
  XDeleteProperty(X(), parent_->Id(), wm_state);
  display_->Sync();
  // Once no window below the frame carries WM_STATE, the frame, the window just under the root, is
  // taken as the top level.
  EXPECT_EQ(child->TopLevelId(), frame);
  // The host's window goes back to the root before the frame is destroyed; destroying the frame
  // would destroy its subwindows with it.
  XReparentWindow(X(), parent_->Id(), DefaultRootWindow(X()), 0, 0);
  XDestroyWindow(X(), frame);
  display_->Sync();
}

// zenity itself, attached to a window: its dialog is transient for that window and marked modal.
TEST_F(UiTest, ADialogWithAnOwnerIsTransientForAndModalToIt) {
  // `command -v` exits non-zero when zenity is not on the PATH.
  if (::system("command -v zenity >/dev/null 2>&1") != 0) MIRELOCK_SKIP() << "zenity is missing";
  const Window owner = parent_->Id();
  // The dialog is shown on a thread of its own, because this thread must watch for its window and
  // end it; the thread is joined only after the kill.
  std::thread dialog([owner] {
    // While the scope lives, the service is handed this window as the owner of the dialogs it
    // shows.
    const DialogOwnerScope scope([owner] { return owner; });
    ZenityDialogService().ShowMessage("Owned", "A dialog of its owner");
  });
  // The dialog's window, seen on a connection of the test's own.
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  Window found = 0;
  // A single deadline bounds both waits below, finding the window and seeing it marked modal.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (found == 0 && std::chrono::steady_clock::now() < deadline) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only the root's direct children are searched; with no window manager reparenting it, the
    // dialog's window sits there.
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) {
        Window transient_for = 0;
        if (XGetTransientForHint(x, children[i], &transient_for) && transient_for == owner) {
          found = children[i];
        }
      }
      if (children != nullptr) XFree(children);
    }
    if (found == 0) std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(found, 0u);
  if (found != 0) {
    // The modal mark comes with the mapping, a moment after the transient hint.
    const Atom state = XInternAtom(x, "_NET_WM_STATE", False);
    const Atom modal = XInternAtom(x, "_NET_WM_STATE_MODAL", False);
    bool is_modal = false;
    while (!is_modal && std::chrono::steady_clock::now() < deadline) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      // Reads up to 64 longs of the atom list in _NET_WM_STATE; a window without the property
      // yields no data and the loop tries again.
      if (XGetWindowProperty(x, found, state, 0, 64, False, XA_ATOM, &type, &format, &items, &after,
                             &data) == Success &&
          data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items; ++i) is_modal = is_modal || atoms[i] == modal;
        XFree(data);
      }
      if (!is_modal) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(is_modal);
    // Closes the dialog as the server would when its client goes.
    XKillClient(x, found);
  }
  // The sync sends the kill to the server before this connection closes; with zenity gone,
  // ShowMessage can return and the join ends.
  XSync(x, False);
  XCloseDisplay(x);
  dialog.join();
}

// Without a window manager nothing else places a dialog: it opens centred over its owner, kept on
// the screen where the owner is near an edge.
TEST_F(UiTest, ADialogOpensCentredOverItsOwnerAndOnTheScreen) {
  constexpr int kWidth = 200;
  constexpr int kHeight = 300;  // taller than the owner (320 x 240)
  const int screen_width = DisplayWidth(X(), DefaultScreen(X()));
  const int screen_height = DisplayHeight(X(), DefaultScreen(X()));
  struct Case {
    const char* name;
    int owner_x, owner_y;
    int x, y;
  };
  // The dialog is 200 x 300 and the owner 320 x 240. Inside: 500 + (320 - 200) / 2 = 560 and 400 +
  // (240 - 300) / 2 = 370. At the top left, y = -30 is clamped to 0. Near the bottom right, x =
  // width - 40 and y = height - 130 are clamped to width - 200 and height - 300.
  const Case cases[] = {
      {"inside the screen", 500, 400, 560, 370},
      {"owner at the top left", 0, 0, 60, 0},
      {"owner over the bottom right edge", screen_width - 100, screen_height - 100,
       screen_width - kWidth, screen_height - kHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XMoveWindow(X(), parent_->Id(), c.owner_x, c.owner_y);
    display_->Sync();
    // Passing the owner's id makes the new window a dialog of that owner, placed when it is made.
    const auto dialog = TopLevelWindow::Create(*display_, kWidth, kHeight, "dialog", parent_->Id());
    ASSERT_NE(dialog, nullptr);
    int x = -1;
    int y = -1;
    Window child = 0;
    // Without a frame, the root coordinates of the dialog's own (0, 0) are where it was placed.
    ASSERT_TRUE(
        XTranslateCoordinates(X(), dialog->Id(), DefaultRootWindow(X()), 0, 0, &x, &y, &child));
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

// A window manager focuses the dialog's top-level window; the keys belong to the window inside.
// Focus that goes elsewhere stays there.
TEST_F(UiTest, FocusGivenToADialogsWindowGoesOnToTheWindowInsideIt) {
  const auto dialog = TopLevelWindow::Create(*display_, 200, 100, "dialog", parent_->Id());
  ASSERT_NE(dialog, nullptr);
  std::string error;
  const auto inner = ChildWindow::Create(*display_, dialog->Id(), 200, 100, &error);
  ASSERT_NE(inner, nullptr) << error;
  // From now on, focus given to the dialog's top-level window is handed to the inner window by
  // ServeFocus.
  dialog->PassFocusTo(inner->Id());
  const auto focus = [&] {
    Window window = 0;
    int revert = 0;
    XGetInputFocus(X(), &window, &revert);
    return window;
  };
  // Set as window managers do, from a connection of their own.
  Display* manager = XOpenDisplay(nullptr);
  ASSERT_NE(manager, nullptr);
  XSetInputFocus(manager, dialog->Id(), RevertToPointerRoot, CurrentTime);
  XSync(manager, False);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The focus event from the other connection may not have arrived yet, so ServeFocus is called
  // again until the focus lands or 30 s pass.
  while (focus() != inner->Id() && std::chrono::steady_clock::now() < deadline) {
    dialog->ServeFocus();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(focus(), inner->Id());

  XSetInputFocus(manager, parent_->Id(), RevertToPointerRoot, CurrentTime);
  XSync(manager, False);
  // The sync brings the focus change in before ServeFocus runs, so the check below shows that
  // focus moved to the owner is not pulled back into the dialog.
  display_->Sync();
  dialog->ServeFocus();
  EXPECT_EQ(focus(), parent_->Id());
  XCloseDisplay(manager);
}

// A host's connections, whose breaks the host's own handler sees; they survive here only because
// the test lets them (a real host's handler may end the process).
struct HostSide {
  // Static, because an XIOErrorHandler is a plain function with no context pointer to carry state.
  static inline std::atomic<int> io_errors{0};
  static inline std::atomic<Display*> last{nullptr};
  static int IOError(Display* display) {
    ++io_errors;
    last = display;
    // Xlib ends the process after this handler returns unless the broken connection has an exit
    // handler that returns, as Survive does.
    return 0;
  }
  static void Survive(Display*, void*) {}
};

TEST(ConnectionTest, AKilledConnectionOfOursFailsAloneAndTheHostKeepsItsHandler) {
  // The handler is process-wide; the old one is kept and put back at the end.
  const XIOErrorHandler before = XSetIOErrorHandler(&HostSide::IOError);
  Display* host = XOpenDisplay(nullptr);
  ASSERT_NE(host, nullptr);
  {
    testing::StderrCapture capture;
    auto ours = DisplayConnection::Open();
    ASSERT_NE(ours, nullptr);
    auto window = TopLevelWindow::Create(*ours, 50, 50, "killed");
    ASSERT_NE(window, nullptr);
    // As `xdotool windowkill` does: the server ends the client that made the window.
    XKillClient(host, window->Id());
    // The kill reaches the server here; the library's Sync then runs into the broken connection,
    // marks it dead and asks its window to close.
    XSync(host, False);
    ours->Sync();
    EXPECT_TRUE(ours->Dead());
    EXPECT_TRUE(window->CloseRequested());
    ours->Sync();  // calls after the break stay away from the connection
    window.reset();
    ours.reset();
    // The library handles the break of its own connection by itself: the process-wide handler
    // installed above was never called.
    EXPECT_EQ(HostSide::io_errors.load(), 0) << "the host heard of our connection";
    EXPECT_EQ(capture.Finish(),
              "Mirelock: the connection to the X server broke; the editor closes\n");
  }
  {
    // With a connection of ours open, a host's break still reaches the host's handler.
    auto ours = DisplayConnection::Open();
    ASSERT_NE(ours, nullptr);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // Without this exit handler, the break of `other` would end the test process once the host's
    // handler returned.
    XSetIOErrorExitHandler(other, &HostSide::Survive, nullptr);
    const Window victim =
        XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XSync(other, False);
    XKillClient(host, victim);
    XSync(host, False);
    XSync(other, False);
    // Exactly one break, that of `other`, reached the host's handler; the first block's break was
    // never counted.
    EXPECT_EQ(HostSide::io_errors.load(), 1);
    EXPECT_EQ(HostSide::last.load(), other);
    EXPECT_FALSE(ours->Dead());
    XCloseDisplay(other);
  }
  XCloseDisplay(host);
  XSetIOErrorHandler(before);
}

TEST_F(UiTest, ParentThatDoesNotExistIsRefused) {
  std::string error;
  // 0x7ffffe names no window, so creation fails and says why.
  EXPECT_EQ(ChildWindow::Create(*display_, 0x7ffffe, 10, 10, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

// What the render thread does: a connection of its own, the window's context, the off-screen one.
struct SurfaceProbe {
  bool created = false;
  bool extensions = false;
  // RGBA of one pixel of the window's back buffer.
  std::array<uint8_t, 4> window_pixel{};
  bool offscreen = false;
  // RGB rows packed with no padding, width * height * 3 bytes.
  std::vector<uint8_t> offscreen_pixels;
  bool shared_texture = false;
  std::string error;
};

// The probe is captured by reference and read only after the join, so the two threads never touch
// it at the same time.
SurfaceProbe ProbeOnRenderThread(const ChildWindow& child) {
  SurfaceProbe probe;
  std::thread render([&] {
    auto surface = GlSurface::CreateForWindow(child.DisplayName(), child.Id(),
                                              child.FramebufferConfigId(), &probe.error);
    if (!surface) return;
    probe.created = true;
    probe.extensions = InitGlExtensions(&probe.error);
    // The viewport matches the child's 200 x 100.
    glViewport(0, 0, 200, 100);
    // Reads back as 255, 128, 0, 255: 0.5 * 255 = 127.5 rounds to 128.
    glClearColor(1, 0.5f, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The back buffer is read before the swap, after which its contents are undefined.
    glReadBuffer(GL_BACK);
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, probe.window_pixel.data());
    surface->SwapBuffers();

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The texture is made while the window's context is current; if it is still a texture once the
    // off-screen context is current, the two contexts share objects.
    probe.offscreen = surface->CreateOffscreen(&probe.error) && surface->MakeOffscreenCurrent();
    if (!probe.offscreen) return;
    probe.shared_texture = glIsTexture(texture) == GL_TRUE;
    glViewport(0, 0, kOffscreenWidth, kOffscreenHeight);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    probe.offscreen_pixels.resize(size_t{kOffscreenWidth} * kOffscreenHeight * 3);
    // Alignment 1 keeps each row exactly width * 3 bytes, whatever the width.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kOffscreenWidth, kOffscreenHeight, GL_RGB, GL_UNSIGNED_BYTE,
                 probe.offscreen_pixels.data());
    // The window's context is made current again before the texture made in it is deleted.
    surface->MakeCurrent();
    glDeleteTextures(1, &texture);
  });
  render.join();
  return probe;
}

TEST_F(UiTest, RenderThreadDrawsTheWindowAndTheOffscreenSurface) {
  auto child = MakeChild();
  ASSERT_NE(child, nullptr);
  const uint64_t errors_before = XErrorCount();
  const SurfaceProbe probe = ProbeOnRenderThread(*child);
  ASSERT_TRUE(probe.created) << probe.error;
  EXPECT_TRUE(probe.extensions) << probe.error;
  EXPECT_EQ(probe.window_pixel, (std::array<uint8_t, 4>{255, 128, 0, 255}));
  ASSERT_TRUE(probe.offscreen) << probe.error;
  EXPECT_TRUE(probe.shared_texture);
  ASSERT_EQ(probe.offscreen_pixels.size(), size_t{kOffscreenWidth} * kOffscreenHeight * 3);
  // Every pixel of the 1024 x 512 surface was drawn, the last row included.
  const size_t last = probe.offscreen_pixels.size() - 3;
  // Three pixel starts: the first, the middle (size / 2 rounded down to a multiple of 3; 1,572,864
  // bytes gives 786,432) and the last. A clear to (0, 0, 1) gives red 0 and blue 255.
  for (size_t at : {size_t{0}, probe.offscreen_pixels.size() / 2 / 3 * 3, last}) {
    EXPECT_EQ(probe.offscreen_pixels[at], 0) << at;
    EXPECT_EQ(probe.offscreen_pixels[at + 2], 255) << at;
  }
  // The render thread's work on its own connection raised no X error.
  EXPECT_EQ(XErrorCount(), errors_before);
}

TEST_F(UiTest, ContextForAnUnknownConfigurationFails) {
  auto child = MakeChild();
  ASSERT_NE(child, nullptr);
  std::string error;
  // Run on a thread of its own, like the render thread; 0x7fffffff is a configuration id that is
  // looked up and not found, so null comes back with an error text.
  std::thread render([&] {
    EXPECT_EQ(GlSurface::CreateForWindow(child->DisplayName(), child->Id(), 0x7fffffff, &error),
              nullptr);
  });
  render.join();
  EXPECT_FALSE(error.empty());
}

// ---- input ----

class EventTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Each input test has a 200 x 100 child whose events it reads.
    child_ = MakeChild();
    ASSERT_NE(child_, nullptr);
  }

  // Synthetic events go only to clients that selected the matching mask on the child, with no
  // propagation. The time is set by hand because click counting depends on it.
  void SendButton(int type, unsigned button, int x, int y, unsigned state, Time time) {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.display = X();
    event.xbutton.window = child_->Id();
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.button = button;
    event.xbutton.state = state;
    event.xbutton.time = time;
    event.xbutton.same_screen = True;
    const long mask = type == ButtonPress ? ButtonPressMask : ButtonReleaseMask;
    XSendEvent(X(), child_->Id(), False, mask, &event);
  }

  void SendKey(KeySym sym, unsigned state = 0) {
    XEvent event{};
    event.xkey.type = KeyPress;
    event.xkey.display = X();
    event.xkey.window = child_->Id();
    // The keycode comes from the server's current keymap; Shift travels in the state, as it would
    // on a real press.
    event.xkey.keycode = XKeysymToKeycode(X(), sym);
    event.xkey.state = state;
    event.xkey.same_screen = True;
    XSendEvent(X(), child_->Id(), False, KeyPressMask, &event);
  }

  // The translated events, in order, once the server has sent them back.
  std::vector<WindowEvent> Drain() {
    // The round trip makes the server deliver every sent event before the queue is read; resize
    // events from making the window are left out.
    display_->Sync();
    std::vector<WindowEvent> events;
    WindowEvent event;
    while (child_->NextEvent(event)) {
      if (event.kind != WindowEvent::Kind::kResized) events.push_back(event);
    }
    return events;
  }

  std::unique_ptr<ChildWindow> child_;
};

TEST_F(EventTest, ButtonsCarryPositionModifiersAndClickCounts) {
  // Empties what making and mapping the window queued.
  Drain();
  SendButton(ButtonPress, Button1, 10, 20, ShiftMask | ControlMask, 1000);
  SendButton(ButtonRelease, Button1, 10, 20, 0, 1010);
  SendButton(ButtonPress, Button1, 11, 21, Mod1Mask, 1200);  // second of a pair
  SendButton(ButtonPress, Button1, 11, 21, 0, 1300);         // a third starts again
  SendButton(ButtonPress, Button3, 11, 21, 0, 1350);         // another button
  SendButton(ButtonPress, Button3, 11, 21, 0, 1900);         // too late for a pair
  const std::vector<WindowEvent> events = Drain();
  // Six, because the release is reported too. 1200 is the second press of a pair; 1300 starts
  // again at 1, as the pair is complete. Button 3 at 1350 counts 1 for being another button, and
  // 1900 counts 1 for coming 550 later.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].kind, WindowEvent::Kind::kButtonPress);
  EXPECT_EQ(events[0].button, 1);
  EXPECT_EQ(events[0].x, 10);
  EXPECT_EQ(events[0].y, 20);
  EXPECT_EQ(events[0].modifiers, kModifierShift | kModifierControl);
  EXPECT_EQ(events[0].click_count, 1);
  EXPECT_EQ(events[1].kind, WindowEvent::Kind::kButtonRelease);
  EXPECT_EQ(events[2].click_count, 2);
  EXPECT_EQ(events[2].modifiers, kModifierAlt);
  EXPECT_EQ(events[3].click_count, 1);
  EXPECT_EQ(events[4].button, 3);
  EXPECT_EQ(events[4].click_count, 1);
  EXPECT_EQ(events[5].click_count, 1);
}

TEST_F(EventTest, WheelButtonsBecomeNotches) {
  Drain();
  SendButton(ButtonPress, Button4, 5, 5, 0, 10);
  SendButton(ButtonRelease, Button4, 5, 5, 0, 11);
  SendButton(ButtonPress, Button5, 5, 5, ShiftMask, 12);
  const std::vector<WindowEvent> events = Drain();
  // Three events sent, two reported: the release of a wheel button makes none. Button 4 is one
  // notch up, button 5 one notch down.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, WindowEvent::Kind::kWheel);
  EXPECT_EQ(events[0].wheel_notches, 1.0f);
  EXPECT_EQ(events[1].wheel_notches, -1.0f);
  EXPECT_EQ(events[1].modifiers, kModifierShift);
}

TEST_F(EventTest, KeysAreNamedOrTyped) {
  Drain();
  SendKey(XK_Left);
  SendKey(XK_KP_Subtract);
  SendKey(XK_period);
  SendKey(XK_a);
  SendKey(XK_a, ShiftMask);
  const std::vector<WindowEvent> events = Drain();
  // Left has a name and no character; the keypad minus has both; a plain letter has no name; Shift
  // turns 'a' into 'A'.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].key, NamedKey::kLeft);
  EXPECT_EQ(events[0].character, 0);
  EXPECT_EQ(events[1].key, NamedKey::kMinus);
  EXPECT_EQ(events[1].character, '-');
  EXPECT_EQ(events[2].key, NamedKey::kPeriod);
  EXPECT_EQ(events[3].key, NamedKey::kNone);
  EXPECT_EQ(events[3].character, 'a');
  EXPECT_EQ(events[4].character, 'A');
}

TEST(MessageTest, MessagesGoToTheInstalledHandlerElseToStderr) {
  std::vector<std::string> shown;
  SetMessageHandler([&](std::string_view text, std::string_view title) {
    shown.push_back(std::string(title) + "|" + std::string(text));
  });
  ShowMessage("Unable to load font", "Error");
  // An empty handler uninstalls it, so the next message goes to stderr as "title: text".
  SetMessageHandler({});
  EXPECT_EQ(shown, std::vector<std::string>{"Error|Unable to load font"});

  testing::StderrCapture capture;
  ShowMessage("text", "Title");
  EXPECT_EQ(capture.Finish(), "Title: text\n");
}

}  // namespace
}  // namespace platform::ui
