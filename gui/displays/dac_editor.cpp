/*
 * Draws one Step LFO side's DAC weights as bars and lights the bits set in that side's shift
 * register, read from the display block. The constructor gives BarEditor the side's weight
 * parameters, bits parameter and range parameter. The bits value sets the column count, and the
 * range value chooses a bipolar layout. Draw marks each set bit in a 5-unit strip at the box's
 * maxY edge and fills every bar. It then adds a half-alpha layer over the set bits' bars and
 * finishes with the grid.
 */
#include "gui/displays/dac_editor.h"

#include <algorithm>

#include "framework/au_base.h"
#include "framework/display_block.h"
#include "gui/core/gl.h"
#include "gui/core/manager.h"
#include "modules/steplfo/steplfo_module.h"
#include "modules/steplfo/steplfo_parameters.h"

namespace QV {
namespace {

namespace steplfo = QvrlMirelockStepLFO;

constexpr float kMarkerStrip = 5;
int32_t DacBitsParameter(int32_t side) {
  return static_cast<int32_t>(steplfo::DacBitsParameter(side));
}
int32_t DacRangeParameter(int32_t side) {
  return static_cast<int32_t>(steplfo::DacRangeModeParameter(side));
}
int32_t ValidSide(int32_t side) {
  // Any side other than 1 counts as side 0, so the parameter lookups always name one of the two
  // sides.
  return side == 1 ? 1 : 0;
}

}  // namespace

DACEditor::DACEditor(Manager& manager, int32_t side, float x, float y, float width, float height)
    : BarEditor(manager, side, x, y, width, height, steplfo::kStepLfoDacBitCount,
                kPropertyDACBitsLeft,
                static_cast<int32_t>(steplfo::DacWeightParameter(ValidSide(side), 0)),
                {DacBitsParameter(ValidSide(side)), DacRangeParameter(ValidSide(side))}) {}

BarColumns DACEditor::Columns() const {
  BarColumns columns;
  // The count comes from the bits parameter through IndexOf and is raised to at least 1, so
  // Width() / n in Draw never divides by zero.
  columns.count = static_cast<int32_t>(std::max<uint32_t>(
      1, modules::IndexOf(Parameter(DacBitsParameter(Side())), steplfo::kStepLfoDacBitCount)));
  columns.reversed = true;
  return columns;
}

bool DACEditor::Bipolar() const {
  return modules::IndexOf(Parameter(DacRangeParameter(Side())), 1) != 0;
}

BarEditor::Settings DACEditor::ReadSettings() const {
  return {Parameter(DacBitsParameter(Side())), Parameter(DacRangeParameter(Side()))};
}

void DACEditor::Draw() {
  if (!Serves() || !Visible()) return;
  dirty_.store(false, std::memory_order_relaxed);
  const BarColumns columns = Columns();
  const bool bipolar = Bipolar();
  const int32_t n = columns.count;
  const float column_width = Width() / static_cast<float>(n);
  Box area = bounds_;
  area.maxY -= kMarkerStrip;
  const DisplayClip clip(*this);
  const uint64_t shift_register =
      manager_.DisplayBlock() != nullptr
          ? manager_.DisplayBlock()->LoadU64(steplfo::kDisplayRegister +
                                             8 * static_cast<uint32_t>(Side()))
          : 0;
  // Bit `entry` of the register; columns reach it through EntryAt, so the bit tested follows the
  // column order BarColumns gives.
  const auto set = [&](int32_t entry) { return (shift_register >> entry & 1u) != 0; };

  Fill(bounds_, Colour(DisplayColour::kBackground));
  const Rgba& line = Colour(DisplayColour::kLine);
  const Rgba& fill = Colour(DisplayColour::kFill);
  const auto left_of = [&](int32_t column) {
    return bounds_.minX + static_cast<float>(column) * column_width;
  };
  const auto bar = [&](int32_t column) { return BarBox(area, columns, column, bipolar); };
  for (int32_t column = 0; column < n; ++column) {
    if (set(columns.EntryAt(column))) {
      Fill({left_of(column), area.maxY, 0, left_of(column) + column_width, bounds_.maxY, 0}, line);
    }
  }
  for (int32_t column = 0; column < n; ++column) Fill(bar(column), fill);
  glEnable(GL_BLEND);
  // A destination factor of GL_ONE adds the half-alpha fill onto the bar already drawn,
  // brightening lit bars rather than replacing them.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  for (int32_t column = 0; column < n; ++column) {
    if (set(columns.EntryAt(column))) Fill(bar(column), {fill[0], fill[1], fill[2], 0.5f});
  }
  glDisable(GL_BLEND);
  DrawGrid(area, n, 0, bipolar);
}

}  // namespace QV
