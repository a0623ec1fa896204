// A parameter's value as text that the user can type over: a click gives the field the keyboard
// focus; digits, '-' and '.' start a new entry; Enter sends it (clamped to the range); the arrow
// keys send the value stepped by one unit of the text's last decimal place. A typed entry that
// is not sent is dropped when the focus moves.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "gui/core/font.h"
#include "gui/core/shared_value.h"
#include "gui/widgets/control.h"

namespace QV {

// Key codes the window shell passes besides typed characters.
inline constexpr uint8_t kKeyEnter = 13;
inline constexpr uint8_t kKeyEnterAlt = 3;
inline constexpr uint8_t kKeyBackspace = 8;
inline constexpr uint8_t kKeyLeft = 28;
inline constexpr uint8_t kKeyRight = 29;
inline constexpr uint8_t kKeyUp = 30;
inline constexpr uint8_t kKeyDown = 31;

// True for a printf format with exactly one conversion of a double (f, F, e, E, g, G, with
// flags, width and precision) and otherwise only text and "%%"; scripts give the format, and
// nothing else may reach printf.
bool IsSingleFloatFormat(const std::string& format);

class TextField : public Control {
 public:
  static constexpr size_t kTextSize = 32;
  static constexpr float kNoValue = 1e30f;

  // `format` is used only when it is a single float format (IsSingleFloatFormat).
  TextField(Manager& manager, int32_t parameter_index, float x, float y, float width, float height,
            std::string format);

  void Draw() override;
  // Takes the keyboard focus and begins the gesture.
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  bool HandleKey(uint8_t key) override;
  void LoseFocus(UIElement* next) override;
  virtual void DrawField();

  // User-interface thread, at any time (a Lua button may).
  void SetBackgroundColour(float r, float g, float b) {
    colours_.Update([&](Colours& c) { c.background = {r, g, b, 1}; });
  }
  void SetActiveColour(float r, float g, float b) {
    colours_.Update([&](Colours& c) { c.active = {r, g, b, 1}; });
  }
  void SetChangedColour(float r, float g, float b) {
    colours_.Update([&](Colours& c) { c.changed = {r, g, b, 1}; });
  }
  void SetTextColour(float r, float g, float b) {
    colours_.Update([&](Colours& c) { c.text = {r, g, b, 1}; });
  }

  std::string Text() const;
  bool Editing() const;

 private:
  void Commit(float value);
  float StepSize() const;  // with the mutex held
  void RefreshText(float value);

  struct Colours {
    std::array<float, 4> background{0.8f, 0.8f, 0.85f, 1};
    std::array<float, 4> active{0.8f, 1.0f, 0.8f, 1};   // while focused
    std::array<float, 4> changed{1.0f, 0.8f, 0.8f, 1};  // while an entry is typed
    std::array<float, 4> text{0.1f, 0.1f, 0.1f, 1};
  };

  std::string format_;
  SharedValue<Colours> colours_;

  mutable std::mutex mutex_;  // the text between the user-interface and render threads
  char text_[kTextSize] = {};
  int32_t edit_position_ = -1;
  float shown_value_ = kNoValue;
  int32_t measured_edit_position_ = -1;
  float text_width_ = 0;
  TextCache cache_;
};

}  // namespace QV
