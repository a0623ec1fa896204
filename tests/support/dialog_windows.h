// The dialog windows that programs started by a process show, found on the X server by the
// process id each window carries (_NET_WM_PID), and ended through those processes. For tests that
// open real dialogs: they look at the windows, then close them themselves.
// Include it after every other header: Xlib's macros break C++ headers.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace testsupport {

// The parent process of `pid`; 0 when it cannot be read.
inline pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// Ends every child process of `parent` (a dialog that showed no window, for one).
inline void EndChildrenOf(pid_t parent, int signal = SIGTERM) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (ParentOf(pid) == parent) ::kill(pid, signal);
  }
}

// A shown top-level window and what a window manager reads of it.
struct ShownWindow {
  Window window = 0;
  pid_t pid = 0;
  Window transient_for = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The process id a window carries; 0 for none.
inline pid_t WindowProcess(Display* x, Window window) {
  const Atom pid_atom = XInternAtom(x, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                         &after, &data) != Success ||
      data == nullptr) {
    return 0;
  }
  const auto pid = items == 1 ? static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) : 0;
  XFree(data);
  return pid;
}

// Whether the window exists and is viewable. A dialog's window outlives its process for a moment:
// the X server destroys it only once it has read the closed connection, which may be after the
// process has been reaped and its id is gone.
inline bool Viewable(Display* x, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(x, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The first viewable top-level window that `accept` takes by its process id.
template <class Accept>
std::optional<ShownWindow> FindShownWindow(Display* x, Accept&& accept) {
  XSync(x, False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<ShownWindow> found;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return {};
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x, children[i], &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      continue;
    }
    const pid_t pid = WindowProcess(x, children[i]);
    if (pid == 0 || !accept(pid)) continue;
    ShownWindow shown{children[i], pid};
    XGetTransientForHint(x, children[i], &shown.transient_for);
    shown.x = attributes.x;
    shown.y = attributes.y;
    shown.width = attributes.width;
    shown.height = attributes.height;
    found = shown;
  }
  if (children != nullptr) XFree(children);
  return found;
}

// A viewable top-level window of a child of `parent`.
inline std::optional<ShownWindow> FindChildDialog(Display* x, pid_t parent) {
  return FindShownWindow(x, [parent](pid_t pid) { return ParentOf(pid) == parent; });
}

}  // namespace testsupport
