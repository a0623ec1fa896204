/*
 * Helpers shared by the curve displays: width and marker clamping, a parameter snapshot that tells
 * when values change, and immediate-mode GL drawing of a line strip and a square marker. The
 * snapshot copies its records once at construction, and each Poll reads their values again. A
 * display therefore recomputes its curve only on the frames where Poll returns true.
 */
#include "gui/displays/curve_display.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/core/gl.h"
#include "gui/widgets/control.h"

namespace QV {

float CurveWidth(float width) {
  // The negated test also catches NaN, which fails every comparison, so CurveWidth(NaN) and
  // CurveWidth(0.5) both give 1.
  if (!(width >= 1)) return 1;
  return std::min(width, static_cast<float>(kMaxDrawnWidth));
}

std::optional<float> MarkerFraction(float value) {
  if (std::isnan(value)) return std::nullopt;
  return value < 0 ? 0.0f : (value > 1 ? 1.0f : value);
}

ParameterSnapshot::ParameterSnapshot(const Manager& manager, std::span<const int32_t> indices,
                                     std::span<const std::string> expectedNames) {
  for (size_t i = 0; i < indices.size(); ++i) {
    const GuiParameterRecord* record = manager.Record(indices[i]);
    if (record == nullptr) {
      served_ = false;
      continue;
    }
    if (i < expectedNames.size() && !expectedNames[i].empty() && expectedNames[i] != record->name) {
      served_ = false;
    }
    records_.push_back(*record);
    // Read only, from the shared values: no way into the instance is kept past the close.
    records_.back().plugin = nullptr;
  }
  // After any missing or misnamed parameter the snapshot keeps no records, so Poll reads nothing
  // and Values stays empty.
  if (!served_) records_.clear();
  values_.assign(records_.size(), 0.0f);
  read_.assign(records_.size(), 0.0f);
}

bool ParameterSnapshot::Poll() {
  for (size_t i = 0; i < records_.size(); ++i) read_[i] = GetParameterValue(records_[i]);
  // A bitwise compare reports a value that stays NaN as unchanged, which != would not, and counts
  // a change between 0 and -0.
  const bool changed =
      first_ || std::memcmp(read_.data(), values_.data(), read_.size() * sizeof(float)) != 0;
  first_ = false;
  if (changed) values_ = read_;
  return changed;
}

void DrawCurveStrip(std::span<const CurvePoint> points, float originX, float originY, float xScale,
                    float yScale, const Rgba& colour) {
  if (points.size() < 2) return;
  glEnable(GL_LINE_SMOOTH);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4fv(colour.data());
  glBegin(GL_LINE_STRIP);
  for (const CurvePoint& p : points) glVertex2f(originX + p.x * xScale, originY + p.y * yScale);
  glEnd();
  glDisable(GL_BLEND);
  glDisable(GL_LINE_SMOOTH);
}

void DrawMarker(float x, float y, const Rgba& colour, const Box& within) {
  const auto place = [](float at, float low, float high) {
    // Snaps to a pixel centre: 10.7 becomes 10.5.
    const float centre = std::floor(at) + 0.5f;
    // The square's lines lie 2 units either side of the centre, inside the pixels whose centres
    // lie in the box.
    const float first = std::ceil(low - 0.5f) + 2.5f;
    const float last = std::ceil(high - 0.5f) - 2.5f;
    // With a box from 0 to 100, first is 2.5 and last 97.5, so a marker at 0.5 moves to 2.5; a box
    // too narrow for the square leaves first above last, and the marker keeps its own centre.
    return first > last ? centre : std::clamp(centre, first, last);
  };
  x = place(x, within.minX, within.maxX);
  y = place(y, within.minY, within.maxY);
  glColor4fv(colour.data());
  glBegin(GL_LINE_LOOP);
  glVertex2f(x - 2, y - 2);
  glVertex2f(x + 2, y - 2);
  glVertex2f(x + 2, y + 2);
  glVertex2f(x - 2, y + 2);
  glEnd();
}

}  // namespace QV
