// Feeds the input of the editor's window to its GUI manager, as the editor's window procedure
// does: pointer positions turned to y up from the window's bottom edge, the arrow keys to 28 to
// 31, Delete to 8 (the fields treat it as Backspace) and Enter to 13; other keys pass the
// character they type. User-interface thread.
#pragma once

#include <cstdint>

#include "gui/core/element.h"

namespace platform::ui {
class ChildWindow;
struct WindowEvent;
}  // namespace platform::ui

namespace QV {

class Manager;

// The key code an element receives for a key event; 0 for a key that types nothing.
uint8_t EditorKeyCode(const platform::ui::WindowEvent& event);

class WindowInputPump {
 public:
  // Both must outlive the pump.
  WindowInputPump(platform::ui::ChildWindow& window, Manager& manager)
      : window_(window), manager_(manager) {}

  // Handles every event the window has pending, without waiting; answers how many there were.
  int Pump();
  // One event. Size changes are the editor window's own business and pass unused; losing the
  // keyboard takes the focus from the focused element.
  void Dispatch(const platform::ui::WindowEvent& event);

 private:
  Point ToWindow(const platform::ui::WindowEvent& event) const;

  platform::ui::ChildWindow& window_;
  Manager& manager_;
  int pressed_button_ = 0;  // the button whose press reached the manager
};

}  // namespace QV
