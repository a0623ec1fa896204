// A message the editor must show whatever the layout holds (a script that failed, no script at
// all): text on an opaque panel across the top of the window, wrapped to its width, drawn over
// every control so that none hides it. A click on it puts it away and shows what lies beneath.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/element.h"
#include "gui/core/font.h"

namespace QV {

// `text` broken into lines no wider than `width` with `font`: at blanks where it can, inside a
// word longer than a line where it must. At most `max_lines` (at least one); what does not fit
// ends the last line with "...".
std::vector<std::string> WrapText(Font& font, std::string_view text, float width, size_t max_lines);

class MessagePanel : public ControlBase {
 public:
  // Colours of the panel and its text (RGBA).
  static constexpr float kBackground[4] = {0.1f, 0.1f, 0.1f, 1};
  static constexpr float kForeground[4] = {1, 0.8f, 0.3f, 1};
  // Between the window's edges and the panel, and between the panel's edges and the text.
  static constexpr float kMargin = 5;
  static constexpr float kPadding = 5;

  // Across the top of the manager's window, in its label font; without one the panel is empty
  // and never drawn or hit.
  MessagePanel(Manager& manager, std::string text);

  void DrawOverlay() override;
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  UIElement* HitTest(Point point) override;

  const std::string& Text() const { return text_; }
  const std::vector<std::string>& Lines() const { return lines_; }
  bool Dismissed() const { return dismissed_.load(std::memory_order_relaxed); }

 private:
  std::string text_;
  std::vector<std::string> lines_;
  std::vector<std::unique_ptr<TextCache>> caches_;
  float line_height_ = 0;
  float descender_ = 0;
  std::atomic<bool> dismissed_{false};
};

}  // namespace QV
