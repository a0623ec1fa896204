/*
 * Draws a module's calibration table as a line across the display, with a marker at the note and
 * value the module writes into the display block. Draw copies the table from the handover only
 * when its version has moved. It turns the first 128 entries into curve points, with non-finite
 * fields set to 0, and maps them across the clipped box. The Lua function calibrationDisplay gets
 * the handover through two property queries in TableOf and builds the display from it. The
 * registration gives the display's metatable background and line colour setters.
 */
#include "gui/displays/calibration_display.h"

#include <algorithm>
#include <cmath>

#include "framework/display_block.h"
#include "framework/module_base.h"
#include "gui/core/gl.h"
#include "gui/displays/display_lua.h"
#include "gui/widgets/control.h"

namespace QV {
namespace {

// The modules that calibrate write their note and value here.
constexpr uint32_t kMarkerNoteOffset = 8;
constexpr uint32_t kMarkerValueOffset = 12;
constexpr float kLastNote = 128;
constexpr float kNotesAcross = 128;

// Any NaN or infinite field becomes 0, so one bad entry draws at 0 instead of sending a non-finite
// vertex to GL.
float Finite(float v) {
  return std::isfinite(v) ? v : 0;
}

}  // namespace

void ComputeCalibrationCurve(const modules::CalibrationPoint* table,
                             std::array<CurvePoint, kCalibrationDrawnPoints>& out) {
  for (size_t i = 0; i < kCalibrationDrawnPoints; ++i) {
    // x takes the entry's aux field and y its value; entries 0..127 are read, so the table must
    // hold at least kCalibrationDrawnPoints entries, which TableOf checks.
    out[i] = {Finite(table[i].aux), Finite(table[i].value)};
  }
}

std::optional<CurvePoint> ReadCalibrationMarker(const ModuleDisplayBlock& block) {
  const float note = block.LoadF32(kMarkerNoteOffset);
  const float value = block.LoadF32(kMarkerValueOffset);
  // Only NaN hides the marker; infinities are clamped instead, so a note of +inf sits at 128 and a
  // value of -inf at -1.
  if (std::isnan(note) || std::isnan(value)) return std::nullopt;
  return CurvePoint{std::clamp(note, 0.0f, kLastNote), std::clamp(value, -1.0f, 1.0f)};
}

CalibrationDisplay::CalibrationDisplay(Manager& manager,
                                       const modules::CalibrationTableHandover* calibration,
                                       float x, float y, float width, float height)
    : Display(manager, x, y, width, height), calibration_(calibration) {
  UseCurveColours();
}

void CalibrationDisplay::Draw() {
  if (calibration_ == nullptr || !Visible()) return;
  const DisplayClip clip(*this);
  // Passing back the version last drawn means the table is copied only when the module has changed
  // it since; drawn_ otherwise keeps the previous frame's copy.
  drawnVersion_ = calibration_->CopyDataIfMoved(drawnVersion_, drawn_);
  // In the parent group's frame, which its Draw has set up.
  const Box& box = bounds_;
  // A box 256 wide gives sx = 2 pixels per note, putting note 127 at minX + 254; CurveWidth keeps
  // sx positive even for a box under one unit wide.
  const float sx = CurveWidth(box.maxX - box.minX) / kNotesAcross;
  const float middle = box.CentreY();
  const float half = (box.maxY - box.minY) * 0.5f;
  const Box background{box.minX, box.minY, 0, box.minX + sx * (kNotesAcross - 1), box.maxY, 0};
  DrawFilledQuad(background, Colour(DisplayColour::kBackground).data(), false);
  ComputeCalibrationCurve(drawn_.points.data(), points_);
  // y is scaled by half the height about the centre, so values -1..1 fill the box; table values
  // beyond that are not clamped here and the clip cuts them off.
  DrawCurveStrip(points_, box.minX, middle, sx, half, Colour(DisplayColour::kLine));
  const ModuleDisplayBlock* block = manager_.DisplayBlock();
  if (block == nullptr) return;
  if (const std::optional<CurvePoint> m = ReadCalibrationMarker(*block)) {
    DrawMarker(box.minX + sx * m->x, middle + half * m->y, Colour(DisplayColour::kLine), box);
  }
}

namespace {

constexpr const char* kCalibrationType = "QVgui.CalibrationDisplay";

// The module's table, when it serves one of at least the drawn points.
const modules::CalibrationTableHandover* TableOf(QvrlMirelockBase* plugin) {
  if (plugin == nullptr) return nullptr;
  modules::CalibrationTableHandover* table = nullptr;
  uint32_t size = 0;
  // Either query failing, or a size under the 128 drawn points, gives a null table, and Draw then
  // returns at once.
  if (plugin->GetProperty(kPropertyCalibrationHandover, 0, 0, &table, sizeof table) != 0 ||
      plugin->GetProperty(kPropertyCalibrationSize, 0, 0, &size, sizeof size) != 0 ||
      size < kCalibrationDrawnPoints) {
    return nullptr;
  }
  return table;
}

int CalibrationDisplayLua(lua_State* L) {
  display_lua::RequireBuilding(L, "calibrationDisplay");
  CalibrationDisplay& display = display_lua::ManagerOf(L).Create<CalibrationDisplay>(
      TableOf(display_lua::PluginOf(L)), display_lua::Number(L, 1), display_lua::Number(L, 2),
      display_lua::Number(L, 3), display_lua::Number(L, 4));
  display_lua::PushDisplay(L, display, kCalibrationType);
  return 1;
}

}  // namespace

void RegisterCalibrationDisplayLua(lua_State* L) {
  display_lua::RegisterFunction<&CalibrationDisplayLua>(L, "calibrationDisplay");
  display_lua::RegisterMetatable(L, kCalibrationType, "calibrationdisplay expected",
                                 {DisplayColour::kBackground, DisplayColour::kLine});
}

}  // namespace QV
