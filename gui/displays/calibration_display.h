// The calibration display of the Voice Controller, Follower and Soundplane: the module's table of
// output values by MIDI note (notes 0..127 across the width, values -1..1 up the height) and a
// marker at the module's current note and value. Each frame it copies the module's table when it
// changed since the last copy (under the table's lock, held only for the copy) and draws the copy;
// a module that does not serve the table (or serves a shorter one) gets nothing drawn.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gui/displays/curve_display.h"
#include "modules/shared/calibration_handover.h"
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
  // `calibration` is the module's, null when the module does not serve one. The module keeps it in
  // what it shares with its editors, so it lives as long as the manager, the instance gone or not.
  CalibrationDisplay(Manager& manager, const modules::CalibrationTableHandover* calibration,
                     float x, float y, float width, float height);

  void Draw() override;

  bool Served() const { return calibration_ != nullptr; }
  // Render thread: the table as the last frame drew it.
  const modules::CalibrationTable& Drawn() const { return drawn_; }

 private:
  const modules::CalibrationTableHandover* calibration_;
  modules::CalibrationTable drawn_;  // the render thread's copy
  uint64_t drawnVersion_ = 0;        // none yet
  std::array<CurvePoint, kCalibrationDrawnPoints> points_{};
};

// calibrationDisplay and its metatable.
void RegisterCalibrationDisplayLua(lua_State* L);

}  // namespace QV
