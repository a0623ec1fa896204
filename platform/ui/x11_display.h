// Connections to the X server. Each thread that talks to X keeps a connection of its own: the
// user-interface thread for the editor's window and its input, each render thread for its GL
// contexts. X protocol errors are reported on stderr and counted instead of ending the process,
// since the process belongs to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::ui {

// An X resource id (window, pixmap); 0 is none.
using WindowId = unsigned long;

// Installs the reporting error handler once per process; every connection opened here does it.
void InstallXErrorHandler();
// X errors reported since the process started (any connection, any thread).
uint64_t XErrorCount();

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

  void Flush();
  // Waits until the server has handled every request, so that errors have been reported.
  void Sync();

 private:
  DisplayConnection(void* display, std::string name) : display_(display), name_(std::move(name)) {}

  void* display_;
  std::string name_;
};

}  // namespace platform::ui
