/*
 * Computes Function and LFO curve points with the modules' own curve and waveform code, and draws
 * them with a marker read from the display block. ParameterCurveDisplay holds a snapshot of one
 * channel's or side's consecutive parameters; each Update polls it and, only on a change, has the
 * subclass Rebuild the points. Each subclass's Draw reads the marker for its side, picks the
 * colours and hands them to DrawCurve, which clips, fills the background, draws the points and
 * places the marker. An out-of-range side gets a layout of −1 indices with no names.
 */
#include "gui/displays/function_displays.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/display_block.h"
#include "gui/core/gl.h"
#include "gui/displays/display_lua.h"
#include "gui/widgets/control.h"
#include "modules/function/function_core.h"
#include "modules/function/function_module.h"
#include "modules/function/function_parameters.h"
#include "modules/lfo/lfo_core.h"
#include "modules/lfo/lfo_module.h"
#include "modules/lfo/lfo_parameters.h"
#include "modules/shared/parameter_values.h"

namespace QV {
namespace {

namespace fn = QvrlMirelockFunction;
namespace lfo = QvrlMirelockLFO;

// The marker's colour while a waveform flashes at the start of its cycle.
constexpr Rgba kFlashMarkerColour{0.3f, 1, 0.5f, 1};
// Frames a second the flash window is measured in.
constexpr double kFlashFramesPerSecond = 30;

// Infinities clamp to the edges; callers turn NaN into 0 before clamping.
float ClampUnit(float v) {
  return std::clamp(v, -1.0f, 1.0f);
}

// -1..1 to 0..1.
std::optional<float> Bipolar(float v) {
  // −1 maps to 0, 0 to 0.5 and 1 to 1; MarkerFraction then decides whether there is a position.
  return MarkerFraction((v + 1) * 0.5f);
}

// A display's parameters: `N` consecutive rows of the module's table from `first`, with the names
// they must have there.
template <size_t N>
struct ParameterLayout {
  std::array<int32_t, N> indices;
  std::array<std::string, N> names;
};

// Rows first .. first + N − 1, with their names copied from the table so the snapshot can check
// the module's parameters at those indices against them.
template <size_t N>
ParameterLayout<N> LayoutFrom(uint32_t first, const ParameterDescription* table) {
  ParameterLayout<N> layout;
  layout.indices.fill(-1);  // no record: a side out of range is not served
  if (table == nullptr) return layout;
  for (size_t i = 0; i < N; ++i) {
    layout.indices[i] = static_cast<int32_t>(first + i);
    layout.names[i] = table[first + i].name;
  }
  return layout;
}

// Function, Input Scale, Input Offset, Output Scale, Output Offset of a channel.
ParameterLayout<FunctionDisplay::kParameterCount> FunctionParameters(int side) {
  // Sides outside the channel count get the layout with no rows.
  if (side < 0 || side >= fn::kFunctionChannelCount)
    return LayoutFrom<FunctionDisplay::kParameterCount>(0, nullptr);
  // Starts at the channel's Function row; the other four rows follow it in the order above.
  return LayoutFrom<FunctionDisplay::kParameterCount>(
      fn::kFirstChannelParameter[side] + fn::kRowFunction, fn::kFunctionParameterTable);
}

// Offset to Asymmetry of a side.
ParameterLayout<WaveformDisplay::kParameterCount> WaveformParameters(int side) {
  if (side < 0 || side >= lfo::kLfoSideCount)
    return LayoutFrom<WaveformDisplay::kParameterCount>(0, nullptr);
  return LayoutFrom<WaveformDisplay::kParameterCount>(
      lfo::kFirstSideParameter[side] + lfo::kRowOffset, lfo::kLfoParameterTable);
}

}  // namespace

void ComputeFunctionCurve(const FunctionCurveSettings& settings, float width,
                          std::vector<CurvePoint>& out) {
  const float w = CurveWidth(width);
  // Two points at least, so that the curve has one division from -1 to 1.
  const size_t count = std::max<size_t>(static_cast<size_t>(w) / 2 + 1, 2);
  const uint32_t curve = modules::IndexOf(settings.function, fn::kLastCurve);
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // 2i / (count − 1) − 1 puts the first point at exactly −1 and the last at exactly 1.
    const float t = static_cast<float>(i) * 2 / static_cast<float>(count - 1) - 1;
    const float y = fn::FunctionCurveValue(curve, t) * settings.outputScale + settings.outputOffset;
    // NaN would pass through the clamp, so it is drawn at 0 instead; infinities clamp to ±1.
    out[i] = {std::min(static_cast<float>(2 * i), w), std::isnan(y) ? 0 : ClampUnit(y)};
  }
}

void ComputeWaveform(const WaveformSettings& settings, float width, std::vector<CurvePoint>& out) {
  // Copied into the module's own parameter type, so that SetLfoWaveform derives the side settings,
  // including the asymmetry point the warp uses.
  lfo::LfoSideParameters parameters;
  parameters.offset = settings.offset;
  parameters.sine = settings.sine;
  parameters.triangle = settings.triangle;
  parameters.square = settings.square;
  parameters.saw = settings.saw;
  parameters.random = settings.random;
  parameters.noise = settings.noise;
  parameters.pulseWidth = settings.pulseWidth;
  parameters.asymmetry = settings.asymmetry;
  lfo::LfoSideSettings s;
  lfo::SetLfoWaveform(parameters, s);
  const lfo::LfoPhaseWarp warp(s.asymmetryPoint);
  const size_t count = static_cast<size_t>(CurveWidth(width));
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // i / count stops one step short of 1, the start of the next cycle: 4 points sample phases 0,
    // 0.25, 0.5 and 0.75.
    const double phase = static_cast<double>(i) / static_cast<double>(count);
    // The random and noise parts have no shape to draw.
    const float y =
        lfo::LfoMix(s, lfo::LfoShapesAt(warp(phase), s.pulseWidth), 0.0f, 0.0f) + s.offset;
    out[i] = {static_cast<float>(i), std::isnan(y) ? 0 : ClampUnit(y)};
  }
}

std::optional<MarkerPosition> FunctionMarker(const ModuleDisplayBlock& block, int side) {
  // Each channel's floats are 4 bytes apart in the block.
  const std::optional<float> x = Bipolar(block.LoadF32(fn::kDisplayArgument + 4 * side));
  const std::optional<float> y = Bipolar(block.LoadF32(fn::kDisplayOutput + 4 * side));
  if (!x || !y) return std::nullopt;
  return MarkerPosition{*x, *y};
}

WaveformMarker ReadWaveformMarker(const ModuleDisplayBlock& block, int side) {
  const float phase = block.LoadF32(lfo::kDisplayPhase + 4 * side);
  // Doubles, so the per-side stride is 8 bytes, against 4 for the floats.
  const double offset = block.LoadF64(lfo::kDisplayPhaseOffset + 8 * side);
  const double rate = block.LoadF64(lfo::kDisplayRate + 8 * side);
  WaveformMarker marker;
  // The window is one frame's advance: rate 3 gives 0.1, so phase 0.25 against offset 0.3 flashes.
  // The flag is set even when there is no position.
  marker.flash = rate / kFlashFramesPerSecond > std::fabs(offset - phase);
  const std::optional<float> x = MarkerFraction(phase);
  const std::optional<float> y = Bipolar(block.LoadF32(lfo::kDisplayOutput + 4 * side));
  if (x && y) marker.position = MarkerPosition{*x, *y};
  return marker;
}

ParameterCurveDisplay::ParameterCurveDisplay(Manager& manager, int side,
                                             std::span<const int32_t> indices,
                                             std::span<const std::string> names, float x, float y,
                                             float width, float height)
    : Display(manager, x, y, width, height), side_(side), snapshot_(manager, indices, names) {
  UseCurveColours();
}

void ParameterCurveDisplay::Update() {
  // Nothing is recomputed for an unserved display or while Poll reports no change; rebuilds_
  // counts only the recomputations.
  if (!Served() || !snapshot_.Poll()) return;
  Rebuild(snapshot_.Values(), points_);
  ++rebuilds_;
}

void ParameterCurveDisplay::DrawCurve(const Rgba& background,
                                      const std::optional<MarkerPosition>& marker,
                                      const Rgba& markerColour) {
  // In the parent group's frame, which its Draw has set up.
  const Box& box = bounds_;
  const DisplayClip clip(*this);
  DrawFilledQuad(box, background.data(), false);
  // The origin is the left edge and the vertical centre, and y is scaled by half the height, so
  // curve values −1..1 span the box.
  DrawCurveStrip(points_, box.minX, box.CentreY(), 1, (box.maxY - box.minY) * 0.5f,
                 Colour(DisplayColour::kLine));
  if (marker) {
    // X is scaled by CurveWidth, the same width the curves are computed over, rather than by the
    // box width.
    DrawMarker(box.minX + CurveWidth(Width()) * marker->x, box.minY + Height() * marker->y,
               markerColour, box);
  }
}

FunctionDisplay::FunctionDisplay(Manager& manager, int side, float x, float y, float width,
                                 float height)
    : ParameterCurveDisplay(manager, side, FunctionParameters(side).indices,
                            FunctionParameters(side).names, x, y, width, height) {}

void FunctionDisplay::Rebuild(std::span<const float> v, std::vector<CurvePoint>& points) {
  // Input scale and offset (v[1], v[2]) only move the marker: the curve is over the argument.
  ComputeFunctionCurve({v[0], v[3], v[4]}, Width(), points);
}

void FunctionDisplay::Draw() {
  if (!Served() || !Visible()) return;
  const ModuleDisplayBlock* block = manager_.DisplayBlock();
  // Without a display block there is no marker, only the curve.
  DrawCurve(Colour(DisplayColour::kBackground),
            block != nullptr ? FunctionMarker(*block, Side()) : std::nullopt,
            Colour(DisplayColour::kLine));
}

WaveformDisplay::WaveformDisplay(Manager& manager, int side, float x, float y, float width,
                                 float height)
    : ParameterCurveDisplay(manager, side, WaveformParameters(side).indices,
                            WaveformParameters(side).names, x, y, width, height) {}

void WaveformDisplay::Rebuild(std::span<const float> v, std::vector<CurvePoint>& points) {
  // The nine values arrive in table order, which is also the field order of WaveformSettings.
  ComputeWaveform({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]}, Width(), points);
}

void WaveformDisplay::Draw() {
  if (!Served() || !Visible()) return;
  const ModuleDisplayBlock* block = manager_.DisplayBlock();
  const WaveformMarker marker =
      block != nullptr ? ReadWaveformMarker(*block, Side()) : WaveformMarker{};
  Rgba background = Colour(DisplayColour::kBackground);
  // Brightens the background during the flash, green the most: a grey of 0.1 becomes 0.2, 0.25,
  // 0.2.
  if (marker.flash) {
    background[0] *= 2;
    background[1] *= 2.5f;
    background[2] *= 2;
  }
  DrawCurve(background, marker.position,
            marker.flash ? kFlashMarkerColour : Colour(DisplayColour::kLine));
}

namespace {

constexpr const char* kFunctionType = "QVgui.FunctionDisplay";
constexpr const char* kWaveformType = "QVgui.WaveformDisplay";

template <class T>
int MakeCurveDisplay(lua_State* L, const char* function, const char* rangeError, const char* type) {
  display_lua::RequireBuilding(L, function);
  // Argument 1 is the side, checked by CheckIndex with the error given; arguments 2 to 5 are the
  // position and size.
  const int32_t side = display_lua::CheckIndex(L, 1, 2, rangeError);
  T& display = display_lua::ManagerOf(L).Create<T>(
      side, display_lua::Number(L, 2), display_lua::Number(L, 3), display_lua::Number(L, 4),
      display_lua::Number(L, 5));
  display_lua::PushDisplay(L, display, type);
  return 1;
}

int FunctionDisplayLua(lua_State* L) {
  return MakeCurveDisplay<FunctionDisplay>(L, "functionDisplay", "functionDisplay id out of range",
                                           kFunctionType);
}

int WaveformDisplayLua(lua_State* L) {
  return MakeCurveDisplay<WaveformDisplay>(L, "waveformDisplay", "waveformDisplay id out of range",
                                           kWaveformType);
}

}  // namespace

void RegisterFunctionDisplaysLua(lua_State* L) {
  display_lua::RegisterFunction<&WaveformDisplayLua>(L, "waveformDisplay");
  display_lua::RegisterFunction<&FunctionDisplayLua>(L, "functionDisplay");
  // Each metatable lists the two colours Lua may set on that display.
  display_lua::RegisterMetatable(L, kWaveformType, "waveformdisplay expected",
                                 {DisplayColour::kBackground, DisplayColour::kLine});
  display_lua::RegisterMetatable(L, kFunctionType, "functiondisplay expected",
                                 {DisplayColour::kBackground, DisplayColour::kLine});
}

}  // namespace QV
