// Draws the knob atlas "buttons.png" of the built-in editors: 256 x 128 RGBA, three arc-knob
// looks (26, 34 and 92 units), each as a lit cell (a bright ring with the pointer bar along +x
// and an opening below the bar) and a track cell (a full dim ring). The cell origins are texels
// from the image's top-left corner, where gui.lua's createKnobRenderers expects them.
//
//   make_button_atlas OUTPUT.png
//
// The output depends on nothing but this file: rerun it after changing the drawing and commit
// resources/buttons.png (the build target "button_atlas" runs it on that file).
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 128;
constexpr int kSamples = 4;  // per texel and axis
constexpr float kPi = 3.14159265358979f;
// Height of the pointer bar in cell radii: the lit knob part reveals a strip of 18 texels of the
// 128-texel atlas height scaled by the cell, which is 18 / 128 of the radius at any size.
constexpr float kBarHeight = 18.0f / 128.0f;

struct Colour {
  uint8_t r, g, b;
};
constexpr Colour kLit{150, 205, 255};
constexpr Colour kBar{235, 245, 255};
constexpr Colour kTrack{52, 56, 66};

struct Cell {
  int x;
  int y;
  int size;
  bool lit;
};

// Cells of the three looks: tiny, small, big; lit then track.
constexpr std::array<Cell, 6> kCells = {{
    {2, 2, 26, true},
    {32, 2, 26, false},
    {2, 92, 34, true},
    {2, 52, 34, false},
    {52, 34, 92, true},
    {162, 34, 92, false},
}};

// What covers a point of a cell in local units (x right, y up, the cell spans -1..1): 0 nothing,
// 1 ring, 2 bar.
int Shape(float lx, float ly, float size, bool lit) {
  const float r = std::sqrt(lx * lx + ly * ly);
  // One texel of margin keeps the linear filter from bleeding over the cell's edge.
  const float outer = 1.0f - 2.0f / size;
  const float inner = outer - std::max(0.22f, 6.0f / size);
  if (lit && lx >= 0.18f && lx <= outer && ly <= 0.0f && ly >= -kBarHeight) return 2;
  if (r < inner || r > outer) return 0;
  if (!lit) return 1;
  // The opening: the quarter below the bar is never revealed by the lit knob part.
  const float angle = std::atan2(ly, lx);
  if (angle < 0.0f && angle > -kPi / 2) return 0;
  return 1;
}

void DrawCell(std::vector<uint8_t>& rgba, const Cell& cell) {
  const float half = cell.size / 2.0f;
  for (int ty = 0; ty < cell.size; ++ty) {
    for (int tx = 0; tx < cell.size; ++tx) {
      int ring = 0;
      int bar = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const float px = tx + (sx + 0.5f) / kSamples;
          const float py = ty + (sy + 0.5f) / kSamples;
          // Image rows grow downwards, local y upwards.
          const int shape = Shape((px - half) / half, (half - py) / half,
                                  static_cast<float>(cell.size), cell.lit);
          ring += shape == 1 ? 1 : 0;
          bar += shape == 2 ? 1 : 0;
        }
      }
      const int covered = ring + bar;
      if (covered == 0) continue;
      const Colour ring_colour = cell.lit ? kLit : kTrack;
      const auto mix = [&](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>((a * ring + b * bar + covered / 2) / covered);
      };
      uint8_t* p = &rgba[(static_cast<size_t>(cell.y + ty) * kWidth + cell.x + tx) * 4];
      p[0] = mix(ring_colour.r, kBar.r);
      p[1] = mix(ring_colour.g, kBar.g);
      p[2] = mix(ring_colour.b, kBar.b);
      p[3] =
          static_cast<uint8_t>((255 * covered + kSamples * kSamples / 2) / (kSamples * kSamples));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4, 0);
  for (const Cell& cell : kCells) DrawCell(rgba, cell);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = kHeight;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, argv[1], 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "make_button_atlas: %s: %s\n", argv[1], image.message);
    return 1;
  }
  return 0;
}
