// Frames read back from the editor, as pictures with y up from the bottom like the design
// coordinates, and colour comparisons with a tolerance (drivers may round differently).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace guitest {

struct Rgb {
  int r;
  int g;
  int b;
};

// A frame as a picture with y up from the bottom, like the design coordinates.
class Picture {
 public:
  Picture(int width, int height, std::vector<uint8_t> rgba_bottom_first)
      : width_(width), height_(height), rgba_(std::move(rgba_bottom_first)) {}

  int Width() const { return width_; }
  int Height() const { return height_; }
  Rgb At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width_ + x) * 4;
    return {rgba_[i], rgba_[i + 1], rgba_[i + 2]};
  }
  // Pixels of a region that are brighter in red than `level` (grey text on a dark banner).
  int CountBrighter(int x0, int y0, int x1, int y1, int level) const {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) count += At(x, y).r > level ? 1 : 0;
    }
    return count;
  }
  // Pixels of a region within `tolerance` of a colour.
  int CountNear(int x0, int y0, int x1, int y1, Rgb want, int tolerance) const {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const Rgb p = At(x, y);
        count += std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
                         std::abs(p.b - want.b) <= tolerance
                     ? 1
                     : 0;
      }
    }
    return count;
  }
  // Pixels whose channels differ by more than `tolerance` from the other picture's.
  int CountDifferent(const Picture& other, int tolerance) const {
    int count = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const Rgb a = At(x, y);
        const Rgb b = other.At(x, y);
        count += std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance ||
                         std::abs(a.b - b.b) > tolerance
                     ? 1
                     : 0;
      }
    }
    return count;
  }

 private:
  int width_;
  int height_;
  std::vector<uint8_t> rgba_;
};

inline ::testing::AssertionResult Near(Rgb got, Rgb want, int tolerance = 4) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got (" << got.r << ", " << got.g << ", " << got.b << "), want (" << want.r << ", "
         << want.g << ", " << want.b << ")";
}

}  // namespace guitest
