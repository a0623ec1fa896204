// The calibration display of the Voice Controller, Follower and Soundplane: the module's table of
// output values by MIDI note (notes 0..127 across the width, values -1..1 up the height) and a
// marker at the module's current note and value. It reads the module's table in place every
// frame; a module that does not serve the table (or serves a shorter one) gets nothing drawn.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gui/displays/curve_display.h"
#include "modules/shared/calibration_table.h"

class ModuleDisplayBlock;
struct lua_State;

namespace QV {

// The drawn points: notes 0..127 (point 128 only interpolates), x the point's note, y its value
// (0 where the value is not a number).
inline constexpr size_t kCalibrationDrawnPoints = 128;
void ComputeCalibrationCurve(const modules::CalibrationPoint* table,
                             std::array<CurvePoint, kCalibrationDrawnPoints>& out);

// The marker: note (0..128) and value (-1..1) from the display block, clamped to the drawing;
// none where either is not a number.
std::optional<CurvePoint> ReadCalibrationMarker(const ModuleDisplayBlock& block);

class CalibrationDisplay final : public Display {
 public:
  // `table` is the module's table, null when the module does not serve one.
  CalibrationDisplay(Manager& manager, const modules::CalibrationPoint* table, float x, float y,
                     float width, float height);

  void Draw() override;

  bool Served() const { return table_ != nullptr; }
  const modules::CalibrationPoint* Table() const { return table_; }

 private:
  const modules::CalibrationPoint* table_;
  std::array<CurvePoint, kCalibrationDrawnPoints> points_{};
};

// calibrationDisplay and its metatable.
void RegisterCalibrationDisplayLua(lua_State* L);

}  // namespace QV
