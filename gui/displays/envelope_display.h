// The envelope display of the Trigger (one envelope) and the Voice Controller (three): the shape
// of one five-segment envelope drawn from the module's parameters as a filled curve with an
// outline, and a marker where the running envelope is (its progress along the drawing and its
// level, from the module's display block).
//
// The shape is stepped through the envelope's own segment arithmetic with one step per pixel.
// A display whose module does not serve the envelope layout, or whose envelope has no
// parameters there, draws nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gui/displays/curve_display.h"
#include "modules/envelope/envelope.h"
#include "modules/envelope/envelope_parameters.h"

class ModuleDisplayBlock;
struct lua_State;

namespace QV {

inline constexpr int32_t kEnvelopeDisplayCount = 3;

// The most points a drawing of this width emits: the start, one per pixel of the segments, five
// segment ends and the end of the sustain plateau.
size_t EnvelopePointCapacity(float width);

// The drawing: x in pixels from the left edge, y the level. The five times (unscaled) plus one
// unit for the sustain plateau span the width; each segment steps once per whole pixel from the
// level where the one before ended and ends exactly at its target ("Level A1", "Level A2",
// "Sustain", "Level R1", 0). At most EnvelopePointCapacity(width) points.
void ComputeEnvelopeCurve(const modules::EnvelopeParameters& parameters, float width,
                          std::vector<CurvePoint>& out);

// The 19 values the display reads, in its order: 5 times, 5 shapes, the 4 levels, 5 types.
inline constexpr int kEnvelopeDisplayParameters = 19;
modules::EnvelopeParameters EnvelopeShapeFromValues(std::span<const float> values);

// The marker of envelope `id` as fractions of the width and height: progress and level (clamped
// to 0..1); none where either is not a number.
struct EnvelopeMarker {
  float x = 0;
  float y = 0;
};
std::optional<EnvelopeMarker> ReadEnvelopeMarker(const ModuleDisplayBlock& block, int32_t id);

class EnvDisplay final : public Display {
 public:
  // `layout` is the module's envelope layout, null when the module does not serve one.
  EnvDisplay(Manager& manager, int32_t id, const modules::EnvelopeLayout* layout, float x, float y,
             float width, float height);

  void Update() override;
  void Draw() override;

  bool Served() const { return served_; }
  int32_t Id() const { return id_; }
  std::span<const CurvePoint> Points() const { return points_; }
  size_t Capacity() const { return points_.capacity(); }
  uint32_t Rebuilds() const { return rebuilds_; }

 private:
  int32_t id_;
  bool served_;
  ParameterSnapshot snapshot_;
  std::vector<CurvePoint> points_;
  uint32_t rebuilds_ = 0;
};

// envelopeDisplay and its metatable.
void RegisterEnvelopeDisplayLua(lua_State* L);

}  // namespace QV
