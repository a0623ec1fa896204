/*
 * Draws one of the module's envelopes as a filled curve, with a marker at its current progress and
 * level. The Lua function reads the envelope layout from the instance. IndicesOf turns the layout
 * into the indices and expected names of that envelope's times, shapes, levels and types, which a
 * ParameterSnapshot checks. Update polls the snapshot and rebuilds the points only when a value
 * changed, running each segment through modules::EnvelopeSegment one step per pixel. Draw fills
 * under the points, strokes them and places the marker from the display block.
 */
#include "gui/displays/envelope_display.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "framework/display_block.h"
#include "framework/module_base.h"
#include "gui/core/gl.h"
#include "gui/displays/display_lua.h"
#include "gui/widgets/control.h"

namespace QV {
namespace {

using modules::EnvelopeParameters;
using modules::kEnvelopeTimedSegments;

constexpr const char* kSegmentNames[kEnvelopeTimedSegments] = {"A1", "A2", "A3", "R1", "R2"};
constexpr const char* kLevelNames[4] = {"Level A1", "Level A2", "Sustain", "Level R1"};

// The drawing's only sample rate: one step per pixel.
constexpr float kStepsPerPixel = 1;

struct EnvelopeIndices {
  std::array<int32_t, kEnvelopeDisplayParameters> indices{};
  std::array<std::string, kEnvelopeDisplayParameters> names;
};

// Where envelope `id`'s values lie by the layout, and the names they must have there.
EnvelopeIndices IndicesOf(const modules::EnvelopeLayout& layout, int32_t id) {
  EnvelopeIndices out;
  const std::string prefix = "Env " + std::to_string(id + 1) + " ";
  // The 64-bit sums cannot overflow for any id; index maps anything outside 0..INT32_MAX to -1
  // rather than wrapping.
  const int64_t first = layout.firstTime + int64_t{layout.blockSize} * id;
  const int64_t firstType = layout.firstType + int64_t{layout.typesPerEnvelope} * id;
  const auto index = [](int64_t i) {
    return i >= 0 && i <= INT32_MAX ? static_cast<int32_t>(i) : -1;
  };
  for (uint32_t s = 0; s < kEnvelopeTimedSegments; ++s) {
    // Slots 0..4 hold times, 5..9 shapes, 10..13 levels and 14..18 types, the slots
    // EnvelopeShapeFromValues reads back; for id 1 the names start "Env 2 ", as in "Env 2 Time
    // A1".
    out.indices[s] = index(first + modules::kRowTimeA1 + s);
    out.names[s] = prefix + "Time " + kSegmentNames[s];
    out.indices[5 + s] = index(first + modules::kRowShapeA1 + s);
    out.names[5 + s] = prefix + "Shape " + kSegmentNames[s];
    out.indices[14 + s] = index(firstType + s);
    out.names[14 + s] = prefix + "Type " + kSegmentNames[s];
  }
  for (uint32_t l = 0; l < 4; ++l) {
    out.indices[10 + l] = index(first + modules::kRowLevelA1 + l);
    out.names[10 + l] = prefix + kLevelNames[l];
  }
  return out;
}

ParameterSnapshot SnapshotFor(const Manager& manager, int32_t id,
                              const modules::EnvelopeLayout* layout) {
  // A null layout gives a snapshot with no indices; served_ is already false in that case.
  if (layout == nullptr) return ParameterSnapshot(manager, {}, {});
  const EnvelopeIndices e = IndicesOf(*layout, id);
  return ParameterSnapshot(manager, e.indices, e.names);
}

// A time as the drawing takes it: 0 for anything not a positive number.
float DrawnTime(float t) {
  return t > 0 && std::isfinite(t) ? t : 0;
}

}  // namespace

size_t EnvelopePointCapacity(float width) {
  // Seven fixed points (the start, the sustain plateau's end and each of the five segment ends)
  // plus at most one step point per pixel, since the steps of all segments add up to at most the
  // width.
  return static_cast<size_t>(CurveWidth(width)) + 7;
}

EnvelopeParameters EnvelopeShapeFromValues(std::span<const float> v) {
  EnvelopeParameters p;
  // A short span leaves the default parameters.
  if (v.size() < kEnvelopeDisplayParameters) return p;
  for (uint32_t s = 0; s < kEnvelopeTimedSegments; ++s) {
    p.times[s] = v[s];
    p.shapes[s] = v[5 + s];
    p.types[s] = v[14 + s];
  }
  p.levelA1 = v[10];
  p.levelA2 = v[11];
  p.sustain = v[12];
  p.levelR1 = v[13];
  return p;
}

void ComputeEnvelopeCurve(const EnvelopeParameters& p, float width, std::vector<CurvePoint>& out) {
  const float w = CurveWidth(width);
  const size_t capacity = EnvelopePointCapacity(width);
  out.clear();
  const auto emit = [&](float x, float y) {
    // Points past the capacity are dropped, so the vector never grows beyond what the constructor
    // reserved.
    if (out.size() < capacity) out.push_back({x, y});
  };
  // With times 1, 0, 0, 1, 0 the total is 3 seconds; a width of 300 then gives 100 pixels per
  // second, so A1, the plateau and R1 each span 100 pixels.
  float total = 1;  // the sustain plateau
  for (float t : p.times) total += DrawnTime(t);
  const float scale = w / total;  // pixels per second

  float x = 0;
  float y = 0;
  emit(x, y);
  const float targets[kEnvelopeTimedSegments] = {p.levelA1, p.levelA2, p.sustain, p.levelR1, 0};
  for (uint32_t s = 0; s < kEnvelopeTimedSegments; ++s) {
    if (s == modules::kSegmentR1) {
      x += scale;  // the sustain plateau, one unit wide
      emit(x, y);
    }
    const float pixels = DrawnTime(p.times[s]) * scale;
    // The fractional part of a pixel gets no step point; the end point emitted after the loop
    // still lands exactly at x + pixels.
    const auto steps = static_cast<uint32_t>(pixels);
    if (steps > 0) {
      modules::EnvelopeSegment segment;
      segment.Setup(modules::EnvelopeSegmentTypeOf(p.types[s]), pixels, p.shapes[s], y, targets[s],
                    kStepsPerPixel);
      double level = y;
      // An exponential segment that reaches its target early ends there.
      for (uint32_t k = 0; k < steps && segment.remaining > 0; ++k) {
        float v = 0;
        segment.Run(level, &v, 1);
        emit(x + static_cast<float>(k + 1), v);
      }
    }
    x += pixels;
    // The next segment starts from this segment's target, whatever level the run stopped at.
    y = targets[s];
    emit(x, y);
  }
}

std::optional<EnvelopeMarker> ReadEnvelopeMarker(const ModuleDisplayBlock& block, int32_t id) {
  const std::optional<float> x =
      MarkerFraction(block.LoadF32(modules::EnvelopeProgressOffset(static_cast<uint32_t>(id))));
  const std::optional<float> y =
      MarkerFraction(block.LoadF32(modules::EnvelopeLevelOffset(static_cast<uint32_t>(id))));
  // Both fractions are clamped to 0..1; NaN in either one hides the marker.
  if (!x || !y) return std::nullopt;
  return EnvelopeMarker{*x, *y};
}

EnvDisplay::EnvDisplay(Manager& manager, int32_t id, const modules::EnvelopeLayout* layout, float x,
                       float y, float width, float height)
    : Display(manager, x, y, width, height),
      id_(id),
      served_(layout != nullptr && id >= 0 && id < kEnvelopeDisplayCount),
      snapshot_(SnapshotFor(manager, id, served_ ? layout : nullptr)) {
  // A missing or misnamed parameter also switches the display off.
  served_ = served_ && snapshot_.Served();
  points_.reserve(EnvelopePointCapacity(width));
  UseCurveColours();
}

void EnvDisplay::Update() {
  // Poll is true on its first call, so the first Update always builds the curve.
  if (!served_ || !snapshot_.Poll()) return;
  ComputeEnvelopeCurve(EnvelopeShapeFromValues(snapshot_.Values()), Width(), points_);
  ++rebuilds_;
}

void EnvDisplay::Draw() {
  if (!served_ || !Visible()) return;
  const DisplayClip clip(*this);
  // In the parent group's frame, which its Draw has set up.
  const Box& box = bounds_;
  DrawFilledQuad(box, Colour(DisplayColour::kBackground).data(), false);
  const float height = box.maxY - box.minY;
  glColor4fv(Colour(DisplayColour::kFill).data());
  glBegin(GL_QUAD_STRIP);
  for (const CurvePoint& p : points_) {
    // Each pair of vertices runs from the baseline at minY up to the curve, so the strip fills the
    // area under it.
    glVertex2f(box.minX + p.x, box.minY);
    glVertex2f(box.minX + p.x, box.minY + p.y * height);
  }
  glEnd();
  DrawCurveStrip(points_, box.minX, box.minY, 1, height, Colour(DisplayColour::kLine));
  const ModuleDisplayBlock* block = manager_.DisplayBlock();
  if (block == nullptr) return;
  if (const std::optional<EnvelopeMarker> m = ReadEnvelopeMarker(*block, id_)) {
    // Scales by CurveWidth(Width()), as the curve was computed, so a progress of 1 meets the
    // curve's last point.
    DrawMarker(box.minX + CurveWidth(Width()) * m->x, box.minY + height * m->y,
               Colour(DisplayColour::kLine), box);
  }
}

namespace {

constexpr const char* kEnvType = "QVgui.EnvDisplay";

int EnvelopeDisplayLua(lua_State* L) {
  display_lua::RequireBuilding(L, "envelopeDisplay");
  const int32_t id =
      display_lua::CheckIndex(L, 1, kEnvelopeDisplayCount, "envelopeDisplay id out of range");
  modules::EnvelopeLayout layout{};
  QvrlMirelockBase* plugin = display_lua::PluginOf(L);
  // A module without envelopes answers an error: the display then draws nothing.
  const bool served = plugin != nullptr && plugin->GetProperty(kPropertyEnvelopeLayout, 0, 0,
                                                               &layout, sizeof layout) == 0;
  EnvDisplay& display = display_lua::ManagerOf(L).Create<EnvDisplay>(
      id, served ? &layout : nullptr, display_lua::Number(L, 2), display_lua::Number(L, 3),
      display_lua::Number(L, 4), display_lua::Number(L, 5));
  display_lua::PushDisplay(L, display, kEnvType);
  return 1;
}

}  // namespace

void RegisterEnvelopeDisplayLua(lua_State* L) {
  display_lua::RegisterFunction<&EnvelopeDisplayLua>(L, "envelopeDisplay");
  display_lua::RegisterMetatable(
      L, kEnvType, "envdisplay expected",
      {DisplayColour::kBackground, DisplayColour::kFill, DisplayColour::kLine});
}

}  // namespace QV
