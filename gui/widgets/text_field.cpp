/*
 * Shows a parameter's value as right-aligned text and lets the keyboard enter or step a new value.
 * Draw refreshes text_ from the parameter's value text whenever the value changes and no edit is
 * under way. The value text is optionally reformatted with a format that has been checked to hold
 * one float conversion. MouseDown takes focus. HandleKey builds a number in text_ and commits it
 * on Enter, or steps the value with the arrow keys. Commit and LoseFocus end the edit. text_,
 * edit_position_ and the measuring fields are shared under mutex_.
 */
#include "gui/widgets/text_field.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/module_base.h"
#include "gui/core/gl.h"

namespace QV {

// Accepts flags, a width and a precision before an f, F, e, E, g or G conversion, and "%%" as a
// literal. Exactly one conversion must result. "%.2f dB" passes; "%d", "%lf", "%f %f" and a text
// with no conversion fail.
bool IsSingleFloatFormat(const std::string& format) {
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) ++i;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    }
    if (i >= format.size() || std::strchr("fFeEgG", format[i]) == nullptr) return false;
    ++conversions;
  }
  return conversions == 1;
}

TextField::TextField(Manager& manager, int32_t parameter_index, float x, float y, float width,
                     float height, std::string format)
    : Control(manager, parameter_index),
      format_(IsSingleFloatFormat(format) ? std::move(format) : std::string()),
      cache_(manager) {
  SetBounds(x, y, width, height);
}

std::string TextField::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool TextField::Editing() const {
  std::lock_guard lock(mutex_);
  // -1 means no edit is under way; otherwise the index of the last typed character.
  return edit_position_ >= 0;
}

void TextField::RefreshText(float value) {
  // Recorded so Draw reformats only when the value changes. Called with mutex_ held.
  shown_value_ = value;
  char text[kParameterValueTextSize] = {};
  if (record_.share != nullptr) {
    record_.share->ValueText(record_.index, record_.share->Value(record_.index), text);
  }
  std::snprintf(text_, kTextSize, "%s", text);
  // The format applies only when the host text does not start with a letter. Text such as "Off"
  // stays; "0.5" is rewritten from `value`.
  if (!format_.empty() && !std::isalpha(static_cast<unsigned char>(text_[0]))) {
    // The format was checked to hold one float conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text_, kTextSize, format_.c_str(), static_cast<double>(value));
#pragma GCC diagnostic pop
  }
}

void TextField::Draw() {
  Font* font = manager_.TextFieldFont();
  if (font == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    float height = 0;
    if (edit_position_ < 0) {
      const float value = GetParameterValue(record_);
      // After Commit or LoseFocus, shown_value_ is kNoValue, which forces a refresh here.
      if (value != shown_value_) {
        RefreshText(value);
        font->MeasureText(text_, &text_width_, &height);
      }
    } else if (edit_position_ != measured_edit_position_) {
      measured_edit_position_ = edit_position_;
      font->MeasureText(text_, &text_width_, &height);
    }
  }
  DrawField();
}

void TextField::DrawField() {
  const Colours colours = colours_.Get();
  DrawFilledQuad(bounds_, colours.background.data(), false);
  std::lock_guard lock(mutex_);
  if (manager_.FocusElement() == this) {
    Box inset = bounds_;
    inset.minX += 1;
    inset.minY += 1;
    inset.maxX -= 1;
    inset.maxY -= 1;
    // Inset by 1 unit: the active colour when idle, the changed colour while an edit is under way.
    DrawFilledQuad(inset, (edit_position_ < 0 ? colours.active : colours.changed).data(), false);
  }
  Font* font = manager_.TextFieldFont();
  // Right-aligned, ending 1 unit inside the right edge, 2 units above the bottom.
  cache_.Update(font, text_, bounds_.maxX - text_width_ - 1, bounds_.minY + 2);
  cache_.Draw(font, colours.text.data());
}

void TextField::MouseDown(Point, uint32_t, int32_t) {
  // The platform's focus is taken so that keys reach the manager.
  if (ManagerPlatformBridge* bridge = manager_.Bridge()) bridge->SetFocus();
  manager_.SetTouchedParameter(record_.index);
  manager_.SetFocusElement(this);
}

float TextField::StepSize() const {
  if (std::isalpha(static_cast<unsigned char>(text_[0]))) return 1;
  const char* dot = std::strrchr(text_, '.');
  if (dot == nullptr) return 1;
  // One unit of the last decimal shown: "0.25" gives 0.01, and "12" or text starting with a letter
  // gives 1.
  return std::pow(10.0f, -static_cast<float>(std::strlen(dot + 1)));
}

bool TextField::HandleKey(uint8_t key) {
  switch (key) {
    case kKeyEnter:
    case kKeyEnterAlt: {
      float value = 0;
      bool parsed = false;
      {
        std::lock_guard lock(mutex_);
        char* end = nullptr;
        value = std::strtof(text_, &end);
        // Only counts as parsed if at least one character was consumed and the value is finite; a
        // lone "-" does not parse. Enter without an edit re-commits the shown number.
        parsed = end != text_ && std::isfinite(value);
      }
      // Text that is not a number stays, still being edited.
      if (parsed) Commit(value);
      return true;
    }
    case kKeyBackspace: {
      std::lock_guard lock(mutex_);
      if (edit_position_ >= 0) {
        // Clears the last typed character. At position 0 the index goes to -1, which ends the
        // edit.
        text_[edit_position_] = '\0';
        --edit_position_;
      }
      return true;
    }
    case kKeyLeft:
    case kKeyDown:
    case kKeyRight:
    case kKeyUp: {
      // Commits any typed number first; the step then comes from the parameter's current value and
      // the text in text_.
      HandleKey(kKeyEnter);
      float step = 0;
      {
        std::lock_guard lock(mutex_);
        step = StepSize();
      }
      const float current = GetParameterValue(record_);
      Commit(key == kKeyRight || key == kKeyUp ? current + step : current - step);
      return true;
    }
    default:
      break;
  }
  std::lock_guard lock(mutex_);
  const bool editing = edit_position_ >= 0;
  if (key == '-') {
    // A '-' starts a new edit only when none is under way; in the middle of an edit it is ignored.
    if (!editing) {
      std::snprintf(text_, kTextSize, "-");
      edit_position_ = 0;
    }
    return true;
  }
  // A second decimal point is ignored.
  if (key == '.' && editing && std::strchr(text_, '.') != nullptr) return true;
  if (key == '.' || (key >= '0' && key <= '9')) {
    // The first typed digit or point replaces the shown text.
    if (!editing) text_[0] = '\0';
    // Stops at index kTextSize-2, which leaves room for the terminator at kTextSize-1.
    if (edit_position_ < static_cast<int32_t>(kTextSize) - 2) {
      ++edit_position_;
      text_[edit_position_] = static_cast<char>(key);
      text_[edit_position_ + 1] = '\0';
    }
    return true;
  }
  // Other keys are not consumed, so the caller can handle them.
  return false;
}

void TextField::Commit(float value) {
  manager_.SetTouchedParameter(record_.index);
  SetParameterValue(record_, value);
  // The gesture is ended only if this parameter is still the touched one.
  if (manager_.TouchedParameter() == record_.index) manager_.EndGesture();
  std::lock_guard lock(mutex_);
  edit_position_ = -1;
  measured_edit_position_ = -1;
  // kNoValue makes the next Draw show the parameter's own value text.
  shown_value_ = kNoValue;
}

void TextField::LoseFocus(UIElement*) {
  std::lock_guard lock(mutex_);
  edit_position_ = -1;
  measured_edit_position_ = -1;
  // Typed text is dropped without being committed; the next Draw shows the parameter again.
  shown_value_ = kNoValue;
}

}  // namespace QV
