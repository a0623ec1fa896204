// The curve displays of the Function and LFO modules: the transfer curve of one Function channel
// over its argument -1..1 (FunctionDisplay) and one cycle of one LFO side (WaveformDisplay). Both
// compute their curve in the editor from their module's parameters, through the module's own
// shape code, again only when a parameter changed, and mark the module's current input and output
// as its display block gives them.
//
// A display placed on a module whose table has other parameters at those places draws nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gui/displays/curve_display.h"

class ModuleDisplayBlock;
struct lua_State;

namespace QV {

// ---- the curves, without GL ----

// The Function values a curve is drawn from.
struct FunctionCurveSettings {
  float function = 0;  // the "Function" value; truncated to a curve
  float outputScale = 1;
  float outputOffset = 0;
};

// floor(width) / 2 + 1 points at x = 0, 2, 4, ... (at least two, the last at most at the width)
// over the argument t = -1..1, y = f(t) x scale + offset clamped to -1..1.
void ComputeFunctionCurve(const FunctionCurveSettings& settings, float width,
                          std::vector<CurvePoint>& out);

// The LFO values a cycle is drawn from, in table order (Offset to Asymmetry).
struct WaveformSettings {
  float offset = 0;
  float sine = 0;
  float triangle = 0;
  float square = 0;
  float saw = 0;
  float random = 0;  // not drawn
  float noise = 0;   // not drawn
  float pulseWidth = 50;
  float asymmetry = 0;
};

// floor(width) points (at least one) at x = 0, 1, 2, ..., phase p = x / floor(width): the sum of
// the drawn waveforms at the warped phase plus the offset, clamped to -1..1.
void ComputeWaveform(const WaveformSettings& settings, float width, std::vector<CurvePoint>& out);

// A marker position as fractions of the display's width and height.
struct MarkerPosition {
  float x = 0;
  float y = 0;
};

// Where the Function display marks channel `side`: the argument and the output mapped from -1..1;
// none where either is not a number.
std::optional<MarkerPosition> FunctionMarker(const ModuleDisplayBlock& block, int side);

// The LFO side's phase and output, and whether the side is at the start of its cycle (the phase
// within one frame's advance, rate / 30, of its offset).
struct WaveformMarker {
  std::optional<MarkerPosition> position;
  bool flash = false;
};
WaveformMarker ReadWaveformMarker(const ModuleDisplayBlock& block, int side);

// ---- the displays ----

// What the two displays share: the snapshot, the points, the rebuild count.
class ParameterCurveDisplay : public Display {
 public:
  ParameterCurveDisplay(Manager& manager, int side, std::span<const int32_t> indices,
                        std::span<const std::string> names, float x, float y, float width,
                        float height);

  // Render thread: reads the parameters and computes the curve again when one changed.
  void Update() override;

  // False when the module does not have the display's parameters: then nothing is drawn.
  bool Served() const { return snapshot_.Served(); }
  int Side() const { return side_; }
  std::span<const CurvePoint> Points() const { return points_; }
  uint32_t Rebuilds() const { return rebuilds_; }

 protected:
  virtual void Rebuild(std::span<const float> values, std::vector<CurvePoint>& points) = 0;
  // The background, the curve and, where there is one, the marker.
  void DrawCurve(const Rgba& background, const std::optional<MarkerPosition>& marker,
                 const Rgba& markerColour);

 private:
  int side_;
  ParameterSnapshot snapshot_;
  std::vector<CurvePoint> points_;
  uint32_t rebuilds_ = 0;
};

class FunctionDisplay final : public ParameterCurveDisplay {
 public:
  static constexpr size_t kParameterCount = 5;

  FunctionDisplay(Manager& manager, int side, float x, float y, float width, float height);
  void Draw() override;

 protected:
  void Rebuild(std::span<const float> values, std::vector<CurvePoint>& points) override;
};

class WaveformDisplay final : public ParameterCurveDisplay {
 public:
  static constexpr size_t kParameterCount = 9;

  WaveformDisplay(Manager& manager, int side, float x, float y, float width, float height);
  void Draw() override;

 protected:
  void Rebuild(std::span<const float> values, std::vector<CurvePoint>& points) override;
};

// functionDisplay, waveformDisplay and their metatables.
void RegisterFunctionDisplaysLua(lua_State* L);

}  // namespace QV
