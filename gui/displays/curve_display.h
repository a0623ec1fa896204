// What the curve displays share: the parameter snapshot that tells them when to compute their
// curve again, the curve points and the thin GL drawing of a curve and of the marker.
//
// Everything here runs on the render thread, except the set-up of the snapshot's records, which
// the Lua constructors do on the user-interface thread before drawing starts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/core/manager.h"
#include "gui/displays/display.h"

namespace QV {

// x in pixels from the display's left edge, y in the curve's own unit.
struct CurvePoint {
  float x = 0;
  float y = 0;
};

// The widest drawing a display makes: buffers sized by a display's width stay bounded whatever
// width a skin gives.
inline constexpr int32_t kMaxDrawnWidth = 1 << 14;

// A width for the computations sized by it: at least 1 (NaN and negatives too), so that a display
// made too small still has one division, and at most kMaxDrawnWidth.
float CurveWidth(float width);

// The value of a marker coordinate in 0..1; none for a value that is not a number, so that a
// missing value draws no marker.
std::optional<float> MarkerFraction(float value);

// The current values of a display's parameters and whether they changed since the last look.
class ParameterSnapshot {
 public:
  // Takes a copy of each index's record; `Served` is false when any index has none, or when a
  // record's name differs from the expected one (a display placed on a module whose table has
  // other parameters there). An empty expected name is not checked.
  ParameterSnapshot(const Manager& manager, std::span<const int32_t> indices,
                    std::span<const std::string> expectedNames);

  bool Served() const { return served_; }
  // Reads every value; true when any differs (bitwise) from the last read, and on the first call.
  bool Poll();
  std::span<const float> Values() const { return values_; }

 private:
  std::vector<GuiParameterRecord> records_;
  std::vector<float> values_;
  std::vector<float> read_;
  bool served_ = true;
  bool first_ = true;
};

// ---- drawing (render thread, GL) ----

// The points as a line strip, mapped by (originX + x * xScale, originY + y * yScale), with line
// smoothing and blending.
void DrawCurveStrip(std::span<const CurvePoint> points, float originX, float originY, float xScale,
                    float yScale, const Rgba& colour);
// A 4-unit square outline centred on (x, y), its lines through pixel centres; a marker at the
// edge of `within` (a display's box) is moved in until the whole square lies inside.
void DrawMarker(float x, float y, const Rgba& colour, const Box& within);

}  // namespace QV
