// A fixed text on a coloured box, drawn only into the cached background layer: a label costs
// nothing per frame. Colour changes show once the layer is drawn again (Manager::RedrawLabels).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gui/core/element.h"
#include "gui/core/font.h"
#include "gui/core/shared_value.h"

namespace QV {

class Label : public ControlBase {
 public:
  enum Alignment : int32_t { kCentre = 0, kLeft = 1, kRight = 2 };

  // `x` is the left edge (kLeft), the right edge (kRight) or the centre (any other value); a
  // width or height of 0 sizes the box to the text, and an automatic box hangs below `y`. Without
  // a label font the bounds stay empty and the label is never hit.
  Label(Manager& manager, std::string text, float x, float y, int32_t alignment, float width = 0,
        float height = 0);

  void DrawStatic(Font* label_font) override;

  // User-interface thread, at any time (a Lua button may); shown once the layer is drawn again.
  void SetBackgroundColour(float r, float g, float b, float a) {
    colours_.Update([&](Colours& c) { c.background = {r, g, b, a}; });
  }
  void SetForegroundColour(float r, float g, float b, float a) {
    colours_.Update([&](Colours& c) { c.foreground = {r, g, b, a}; });
  }

  const std::string& Text() const { return text_; }
  float TextOffsetX() const { return text_offset_x_; }
  float TextOffsetY() const { return text_offset_y_; }

 private:
  struct Colours {
    std::array<float, 4> background{1, 1, 1, 1};
    std::array<float, 4> foreground{0, 0, 0, 1};
  };

  std::string text_;
  SharedValue<Colours> colours_;
  float text_offset_x_ = 0;
  float text_offset_y_ = 0;
  TextCache cache_;
};

}  // namespace QV
