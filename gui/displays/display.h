// The base of the module displays and editors the product's scripts place: a rectangle and the
// colours Lua sets on it.
//
// Colours are written on the user-interface thread while set-up runs and read by the render
// thread afterwards; nothing changes them once drawing has started.
#pragma once

#include <array>
#include <cstdint>

#include "gui/core/element.h"

namespace QV {

enum class DisplayColour : uint8_t { kBackground, kFill, kLine, kPeakLine };

using Rgba = std::array<float, 4>;

class Display : public ControlBase {
 public:
  Display(Manager& manager, float x, float y, float width, float height) : ControlBase(manager) {
    SetBounds(x, y, width, height);
  }

  void SetColour(DisplayColour which, const Rgba& colour) {
    colours_[static_cast<size_t>(which)] = colour;
  }
  const Rgba& Colour(DisplayColour which) const { return colours_[static_cast<size_t>(which)]; }

  // Displays take no mouse input unless they are editors.
  UIElement* HitTest(Point) override { return nullptr; }

 protected:
  float Width() const { return bounds_.maxX - bounds_.minX; }
  float Height() const { return bounds_.maxY - bounds_.minY; }

 private:
  std::array<Rgba, 4> colours_{Rgba{0.1f, 0.1f, 0.1f, 1}, Rgba{0.15f, 0.25f, 0.5f, 1},
                               Rgba{0.3f, 0.5f, 1, 1}, Rgba{0.3f, 0.8f, 0.6f, 1}};
};

}  // namespace QV
