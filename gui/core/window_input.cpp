#include "gui/core/window_input.h"

#include "gui/core/manager.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/x11_window.h"

namespace QV {
namespace {

using platform::ui::NamedKey;
using platform::ui::WindowEvent;

constexpr uint8_t kKeyLeft = 28;
constexpr uint8_t kKeyRight = 29;
constexpr uint8_t kKeyUp = 30;
constexpr uint8_t kKeyDown = 31;
constexpr uint8_t kKeyBackspace = 8;
constexpr uint8_t kKeyEnter = 13;

}  // namespace

uint8_t EditorKeyCode(const WindowEvent& event) {
  switch (event.key) {
    case NamedKey::kLeft:
      return kKeyLeft;
    case NamedKey::kRight:
      return kKeyRight;
    case NamedKey::kUp:
      return kKeyUp;
    case NamedKey::kDown:
      return kKeyDown;
    case NamedKey::kDelete:
      return kKeyBackspace;
    case NamedKey::kMinus:
      return '-';
    case NamedKey::kPeriod:
      return '.';
    case NamedKey::kNone:
      break;
  }
  const auto character = static_cast<unsigned char>(event.character);
  if (character == '\r' || character == '\n') return kKeyEnter;
  // Only single-byte characters: the fields take digits, signs and points.
  return character < 0x80 ? character : 0;
}

int WindowInputPump::Pump() {
  int count = 0;
  WindowEvent event;
  while (window_.NextEvent(event)) {
    Dispatch(event);
    ++count;
  }
  return count;
}

Point WindowInputPump::ToWindow(const WindowEvent& event) const {
  return {event.x, static_cast<float>(manager_.WindowHeight()) - event.y};
}

void WindowInputPump::Dispatch(const WindowEvent& event) {
  // What the input opens (a list, a question, a file chooser) stays above the host's window.
  const platform::ui::DialogOwnerScope owner([this] { return window_.TopLevelId(); });
  // Without constant redraw, input is what brings the next frame.
  if (!ConstantRedrawEnabled().load(std::memory_order_relaxed)) manager_.RequestFrame();
  switch (event.kind) {
    case WindowEvent::Kind::kButtonPress:
      // Every button presses; only the right one is the secondary button. A second button
      // while one is held releases the first there before it presses.
      if (event.button < 1 || event.button > 3) return;
      if (pressed_button_ != 0) manager_.MouseUp(ToWindow(event), event.modifiers);
      pressed_button_ = event.button;
      manager_.MouseDown(ToWindow(event), event.modifiers, event.click_count, event.button == 3);
      return;
    case WindowEvent::Kind::kButtonRelease:
      // The release of a button that another press has already released does nothing.
      if (event.button != pressed_button_) return;
      pressed_button_ = 0;
      manager_.MouseUp(ToWindow(event), event.modifiers);
      return;
    case WindowEvent::Kind::kMotion:
      if (pressed_button_ != 0) {
        manager_.MouseDrag(ToWindow(event), event.modifiers);
      } else {
        manager_.MouseMoved(ToWindow(event));
      }
      return;
    case WindowEvent::Kind::kWheel:
      if (pressed_button_ == 0)
        manager_.MouseWheel(ToWindow(event), event.wheel_notches, event.modifiers);
      return;
    case WindowEvent::Kind::kKey:
      if (const uint8_t code = EditorKeyCode(event); code != 0) manager_.KeyDown(code);
      return;
    case WindowEvent::Kind::kFocusOut:
      // A field being typed into lets its text go, as a click elsewhere would.
      manager_.SetFocusElement(nullptr);
      return;
    case WindowEvent::Kind::kPointerLeft:
      // While a button is held the press goes on outside; its release there leaves afterwards.
      if (pressed_button_ == 0) manager_.MouseLeftWindow();
      return;
    case WindowEvent::Kind::kResized:
      return;
  }
}

}  // namespace QV
