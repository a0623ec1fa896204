// The base of the module displays and editors the product's scripts place: a rectangle and the
// colours Lua sets on it.
//
// Colours are written on the user-interface thread, by set-up and at any time later (a Lua
// button may), and read by the render thread as it draws.
#pragma once

#include <array>
#include <cstdint>

#include "gui/core/element.h"
#include "gui/core/shared_value.h"

namespace QV {

enum class DisplayColour : uint8_t { kBackground, kFill, kLine, kPeakLine };

using Rgba = std::array<float, 4>;

class Display : public ControlBase {
 public:
  Display(Manager& manager, float x, float y, float width, float height) : ControlBase(manager) {
    SetBounds(x, y, width, height);
  }

  void SetColour(DisplayColour which, const Rgba& colour) {
    colours_.Update([&](std::array<Rgba, 4>& c) { c[static_cast<size_t>(which)] = colour; });
  }
  Rgba Colour(DisplayColour which) const { return colours_.Get()[static_cast<size_t>(which)]; }

  // Displays take no mouse input unless they are editors.
  UIElement* HitTest(Point) override { return nullptr; }

 protected:
  // Where the curve displays start: a black background, a white line and a grey fill.
  void UseCurveColours() {
    SetColour(DisplayColour::kBackground, {0, 0, 0, 1});
    SetColour(DisplayColour::kFill, {0.5f, 0.5f, 0.5f, 1});
    SetColour(DisplayColour::kLine, {1, 1, 1, 1});
  }
  float Width() const { return bounds_.maxX - bounds_.minX; }
  float Height() const { return bounds_.maxY - bounds_.minY; }

 private:
  SharedValue<std::array<Rgba, 4>> colours_{Rgba{0.1f, 0.1f, 0.1f, 1}, Rgba{0.15f, 0.25f, 0.5f, 1},
                                            Rgba{0.3f, 0.5f, 1, 1}, Rgba{0.3f, 0.8f, 0.6f, 1}};
};

// Keeps everything drawn while it lives inside a display's box: curves, markers and fills that
// reach the box's edges land in its outermost pixels, never beside them. Render thread, within
// the display's Draw.
class DisplayClip {
 public:
  explicit DisplayClip(Display& display);
  ~DisplayClip();
  DisplayClip(const DisplayClip&) = delete;
  DisplayClip& operator=(const DisplayClip&) = delete;
};

}  // namespace QV
