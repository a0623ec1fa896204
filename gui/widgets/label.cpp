/*
 * Builds a label with a static background box and text. The constructor sizes and places the box
 * from the label font's measurements, and DrawStatic fills it and draws the text at the offsets
 * the constructor chose.
 */
#include "gui/widgets/label.h"

#include <cmath>

#include "gui/core/gl.h"
#include "gui/core/manager.h"
#include "gui/widgets/control.h"

namespace QV {

Label::Label(Manager& manager, std::string text, float x, float y, int32_t alignment, float width,
             float height)
    : ControlBase(manager), text_(std::move(text)), cache_(manager) {
  Font* font = manager.LabelFont();
  // Without a label font the bounds are left as ControlBase set them.
  if (font == nullptr) return;
  float text_width = 0;
  float text_height = 0;
  font->MeasureText(text_, &text_width, &text_height);
  float unused = 0;
  float h = 0;
  font->MeasureText("M", &unused, &h);

  if (width == 0) {
    // An automatic width pads the text by 3 on each side. For example, text 40.6 wide gives a box
    // of 46, and centring it on x 100 puts its left edge at 77.
    const float box_width = std::floor(text_width) + 6;
    text_offset_x_ = 3;
    float left = x - box_width / 2;
    if (alignment == kLeft) left = x;
    if (alignment == kRight) left = x - box_width;
    bounds_.minX = std::floor(left);
    bounds_.maxX = bounds_.minX + box_width;
  } else {
    bounds_.minX = std::floor(x);
    bounds_.maxX = std::floor(x + width);
    // A fixed width centres the text within it.
    text_offset_x_ = std::floor(width / 2 - text_width / 2);
  }
  if (height == 0) {
    text_offset_y_ = 3;
    // With an automatic height, y is the box's top and the box extends downward by one "M" height
    // plus 6.
    bounds_.minY = y - (std::floor(h) + 6);
    bounds_.maxY = y;
  } else {
    bounds_.minY = std::floor(y);
    bounds_.maxY = std::floor(y + height);
    text_offset_y_ = std::floor(height / 2 - h / 2);
  }
  bounds_.minZ = 0;
  bounds_.maxZ = 0;
}

void Label::DrawStatic(Font* label_font) {
  if (text_.empty()) return;
  Box box;
  GetWindowBounds(box);
  const Colours colours = colours_.Get();
  DrawFilledQuad(box, colours.background.data(), true);
  if (label_font == nullptr) return;
  cache_.Update(label_font, text_, box.minX + text_offset_x_, box.minY + text_offset_y_);
  cache_.Draw(label_font, colours.foreground.data());
}

}  // namespace QV
