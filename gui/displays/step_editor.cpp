/*
 * Implements the bar-graph editor for one Step LFO side, together with the geometry and curve
 * helpers it uses. At construction, BarEditor checks its parameter indices, fetches from the
 * plugin a pointer to a live float array, and creates one RegionReceiver per entry for hit testing
 * and hover. Each Update on the render thread copies the live values and a settings snapshot, and
 * sets dirty_ on any change. StepEditor::Draw clears dirty_ and, when it was set, rebuilds the
 * columns, the curve shape and the curve points before painting the background, play marker, bars,
 * grid and curve. Mouse drags map the pointer to an entry and a value with BarAtPoint and write
 * parameters through the manager, filling in any entries passed over.
 */
#include "gui/displays/step_editor.h"

#include <algorithm>
#include <cmath>

#include "framework/au_base.h"
#include "framework/display_block.h"
#include "framework/module_base.h"
#include "gui/core/gl.h"
#include "gui/core/manager.h"
#include "gui/widgets/control.h"
#include "modules/steplfo/steplfo_module.h"
#include "modules/steplfo/steplfo_parameters.h"

namespace QV {
namespace {

namespace steplfo = QvrlMirelockStepLFO;

constexpr float kMarkerStrip = 5;  // the strip along the top edge for the play marker
constexpr float kMarkWidth = 4;
constexpr float kFineStep = 0.0005f;  // value per unit of pointer travel with Shift

int32_t SideParameter(int32_t side, uint32_t row) {
  // Side parameters are rows counted from the side's first parameter; side indexes that table, so
  // it must be 0 or 1.
  return static_cast<int32_t>(steplfo::kFirstSideParameter[side] + row);
}

void SetGlColour(const std::array<uint8_t, 4>& rgba) {
  glColor4ub(rgba[0], rgba[1], rgba[2], rgba[3]);
}

}  // namespace

float BarGraphY(const Box& area, float value, bool bipolar) {
  const float height = area.maxY - area.minY;
  // Unipolar values map 0 to minY and 1 to maxY. Bipolar values map -1 to minY, 0 to the middle
  // and 1 to maxY. For example, height 100 and bipolar value 0.5 give minY + 75.
  return bipolar ? area.minY + height * 0.5f + value * height * 0.5f : area.minY + value * height;
}

float LimitBarValue(float value, bool bipolar) {
  return std::clamp(value, bipolar ? -1.0f : 0.0f, 1.0f);
}

BarPoint BarAtPoint(const Box& box, Point point, const BarColumns& columns, bool bipolar) {
  const float width = box.maxX - box.minX;
  const float height = box.maxY - box.minY;
  // x is clamped into the box but y is not, so dragging past an edge gives a raw value that
  // LimitBarValue then clamps.
  const float fx = width > 0 ? std::clamp((point.x - box.minX) / width, 0.0f, 1.0f) : 0.0f;
  const float fy = height > 0 ? (point.y - box.minY) / height : 0.0f;
  const int32_t count = std::max(columns.count, 1);
  // There is at least one column. For example, with 8 columns fx = 0.99 gives column 7, and fx = 1
  // gives 8, which is capped to 7.
  const int32_t column = std::min(static_cast<int32_t>(static_cast<float>(count) * fx), count - 1);
  // Bipolar maps fy 0..1 to -1..1, so fy = 0.75 gives 0.5. The column is turned into an entry
  // through EntryAt.
  return {columns.EntryAt(column), LimitBarValue(bipolar ? 2 * fy - 1 : fy, bipolar)};
}

BarColumns VisibleSteps(float start_step, float length_mode, float length_in_steps,
                        float end_step) {
  // The columns follow the range that the module's PlayedStepRange gives for these four parameter
  // values.
  const steplfo::StepRange range =
      steplfo::PlayedStepRange(start_step, length_mode, length_in_steps, end_step);
  BarColumns columns;
  columns.first = range.start;
  columns.count = range.length;
  return columns;
}

std::array<uint8_t, 4> GridColour(int32_t number) {
  // Multiples of 4 are tested first, so 12 takes the first colour rather than the colour for 3.
  if (number % 4 == 0) return {0x60, 0x20, 0x20, 0xFF};
  if (number % 3 == 0) return {0x20, 0x40, 0x20, 0xFF};
  return {0x30, 0x30, 0x30, 0xFF};
}

// Returns a fresh vector; Draw uses the overload below to reuse its own storage.
std::vector<Point> StepCurveStrip(const steplfo::StepCurveShape& shape, const float* steps) {
  std::vector<Point> strip;
  StepCurveStrip(shape, steps, strip);
  return strip;
}

void StepCurveStrip(const steplfo::StepCurveShape& shape, const float* steps,
                    std::vector<Point>& strip) {
  strip.clear();
  // An out-of-range start gives an empty strip, which draws nothing.
  if (shape.start < 0 || shape.start >= steplfo::kStepLfoStepCount) return;
  // Kept between 1 and the number of steps left after start, so steps[] is never read past the
  // step count.
  const int32_t n = std::clamp(shape.length, 1, steplfo::kStepLfoStepCount - shape.start);
  const float floor = shape.bipolar ? -1.0f : 0.0f;
  // Each step's played part ends at this fraction of the step.
  const float end = std::clamp(shape.gate, 0.0f, 1.0f);
  const auto level = [&](float v) {
    // Scaled by the multiplier, shifted by the offset, and clamped to the side's range.
    return std::clamp(v * shape.multiplier + shape.offset, floor, 1.0f);
  };
  const auto x_at = [&](float position) {
    // x is a fraction 0..1 of the whole curve, bent by the asymmetry warp.
    return steplfo::UnwarpPhase(position / static_cast<float>(n), shape.asymmetry);
  };
  for (int32_t j = 0; j < n; ++j) {
    const float here = steps[shape.start + j];
    // The last step's next value wraps to the first step, so interpolation closes the loop.
    const float next = steps[shape.start + (j + 1 < n ? j + 1 : 0)];
    const auto played = [&](float fraction) {
      return steplfo::PlayedStepValue(here, next, fraction, shape.linear, shape.bipolar,
                                      shape.gate);
    };
    const auto q = static_cast<float>(j);
    strip.push_back({x_at(q), level(played(0))});
    // The warp bends in the middle of the range: inside a step when the count is odd.
    if (shape.linear && n % 2 == 1 && j == n / 2 && 0.5f < end) {
      strip.push_back({x_at(q + 0.5f), level(played(0.5f))});
    }
    strip.push_back({x_at(q + end), level(played(end))});
    // With a gate below 1, the curve drops at the gate end and stays down to the end of the step.
    // The drop level is level(0), which is the offset clamped to the range and not necessarily the
    // zero line.
    if (shape.gate < 1) {
      const float drop = level(0);
      strip.push_back({x_at(q + end), drop});
      strip.push_back({x_at(q + 1), drop});
    }
  }
}

// ---- BarEditor --------------------------------------------------------------------------------

BarEditor::BarEditor(Manager& manager, int32_t side, float x, float y, float width, float height,
                     int32_t entry_count, uint32_t live_property, int32_t first_entry_parameter,
                     std::initializer_list<int32_t> parameters)
    : Display(manager, x, y, width, height),
      side_(side),
      entry_count_(entry_count),
      first_entry_parameter_(first_entry_parameter) {
  SetColour(DisplayColour::kBackground, {0, 0, 0, 1});
  SetColour(DisplayColour::kFill, {0.5f, 0.5f, 0.5f, 1});
  SetColour(DisplayColour::kLine, {1, 1, 1, 1});
  QvrlMirelockBase* plugin = manager.Plugin();
  // Each early return leaves live_ null and creates no receivers, so Live reads 0.
  if (plugin == nullptr || side < 0 || side > 1) return;
  // Only an instance that hands out this array, and has every parameter bound, is edited.
  const int32_t count = static_cast<int32_t>(manager.ParameterRecords().size());
  // The parameter index of every entry must exist.
  if (first_entry_parameter + entry_count > count) return;
  for (int32_t index : parameters) {
    if (index < 0 || index >= count) return;
  }
  // Property ids follow one another by side: the left id plus side.
  const uint32_t id = live_property + static_cast<uint32_t>(side);
  uint32_t size = 0;
  uint8_t writable = 0;
  const float* live = nullptr;
  // The property must hold exactly one pointer; it hands out the address of the live array, not
  // the values themselves.
  if (plugin->GetPropertyInfo(id, 0, 0, &size, &writable) != 0 || size != sizeof live) return;
  if (plugin->GetProperty(id, 0, 0, &live, sizeof live) != 0 || live == nullptr) return;
  live_ = live;
  for (int32_t entry = 0; entry < entry_count; ++entry) {
    receivers_.push_back(&manager.Create<RegionReceiver>(*this, entry));
  }
}

float BarEditor::Live(int32_t entry) const {
  if (live_ == nullptr || entry < 0 || entry >= entry_count_) return 0;
  // A relaxed atomic load, so each float is read whole even while the array changes under the
  // reader.
  return std::atomic_ref<const float>(live_[entry]).load(std::memory_order_relaxed);
}

float BarEditor::Parameter(int32_t index) const {
  const GuiParameterRecord* record = manager_.Record(index);
  return record != nullptr ? GetParameterValue(*record) : 0.0f;
}

Box BarEditor::ColumnBox(const Box& box, int32_t entry) const {
  const BarColumns columns = Columns();
  // All columns have equal width; max(count, 1) prevents a division by zero.
  const float width = (box.maxX - box.minX) / static_cast<float>(std::max(columns.count, 1));
  Box column = box;
  column.minX = box.minX + static_cast<float>(columns.ColumnOf(entry)) * width;
  column.maxX = column.minX + width;
  return column;
}

Box BarEditor::BarBox(const Box& area, const BarColumns& columns, int32_t column,
                      bool bipolar) const {
  const float floor = bipolar ? -1.0f : 0.0f;
  const float width = (area.maxX - area.minX) / static_cast<float>(std::max(columns.count, 1));
  // The bar height comes from the render-thread copy in entries_, not from the live array.
  const float value =
      LimitBarValue(entries_[static_cast<size_t>(columns.EntryAt(column))], bipolar);
  const float left = area.minX + static_cast<float>(column) * width;
  // The bar grows from the zero line, which is the middle when bipolar, to the value.
  return {left,
          BarGraphY(area, 0, bipolar),
          0,
          left + width,
          BarGraphY(area, std::max(value, floor), bipolar),
          0};
}

void BarEditor::DrawGrid(const Box& area, int32_t count, int32_t first_number, bool bipolar) {
  const float floor = bipolar ? -1.0f : 0.0f;
  const float width = (area.maxX - area.minX) / static_cast<float>(std::max(count, 1));
  glBegin(GL_LINES);
  // Draws only the inner boundaries, starting from i = 1, each coloured by its step number
  // first_number + i.
  for (int32_t i = 1; i < count; ++i) {
    SetGlColour(GridColour(first_number + i));
    const float x = area.minX + static_cast<float>(i) * width;
    glVertex2f(x, BarGraphY(area, floor, bipolar));
    glVertex2f(x, BarGraphY(area, 1, bipolar));
  }
  // The zero line takes the plain colour, which GridColour(1) gives.
  SetGlColour(GridColour(1));
  glVertex2f(area.minX, BarGraphY(area, 0, bipolar));
  glVertex2f(area.maxX, BarGraphY(area, 0, bipolar));
  glEnd();
}

void BarEditor::Update() {
  if (!Serves() || !Visible()) return;
  const Settings settings = ReadSettings();
  // The whole settings snapshot is compared; a change in it or in any live value marks the editor
  // dirty.
  bool changed = settings != settings_;
  settings_ = settings;
  for (int32_t entry = 0; entry < entry_count_; ++entry) {
    const float value = Live(entry);
    changed = changed || value != entries_[static_cast<size_t>(entry)];
    entries_[static_cast<size_t>(entry)] = value;
  }
  // Draw clears dirty_ when it rebuilds, so a change seen between two draws is never lost.
  if (changed) dirty_.store(true, std::memory_order_relaxed);
}

UIElement* BarEditor::HitTest(Point point) {
  if (!Serves() || !Visible() || !bounds_.Contains(point)) return nullptr;
  const BarPoint at = BarAtPoint(bounds_, point, Columns(), Bipolar());
  if (at.entry < 0 || at.entry >= entry_count_) return nullptr;
  RegionReceiver* receiver = receivers_[static_cast<size_t>(at.entry)];
  receiver->FollowOwner();
  return receiver;
}

void BarEditor::MouseDown(Point point, uint32_t modifiers, int32_t) {
  if (!Serves()) return;
  Box box;
  GetWindowBounds(box);
  const BarPoint at = BarAtPoint(box, point, Columns(), Bipolar());
  // The press point and value are saved for Shift fine adjustment. last_entry_ equals the pressed
  // entry, so the drag call right after sets only that entry.
  press_point_ = point;
  press_entry_ = at.entry;
  last_entry_ = at.entry;
  press_value_ = Live(at.entry);
  MouseDragged(point, modifiers);
}

void BarEditor::MouseDragged(Point point, uint32_t modifiers) {
  if (!Serves()) return;
  Box box;
  GetWindowBounds(box);
  const bool bipolar = Bipolar();
  const BarPoint at = BarAtPoint(box, point, Columns(), bipolar);
  int32_t entry = at.entry;
  float value = at.value;
  // Control keeps the whole drag on the pressed entry.
  if ((modifiers & kModifierControl) != 0) entry = press_entry_;
  if ((modifiers & kModifierShift) != 0) {
    // The value moves 0.0005 per unit of vertical travel from the pressed value, so 200 units
    // change it by 0.1.
    value = LimitBarValue(press_value_ + (point.y - press_point_.y) * kFineStep, bipolar);
  }
  // The entries passed over since the last event (not the last one again: it keeps the value it
  // was given), set towards the pointer so that the one under it is set last; each in a gesture
  // of its own.
  int32_t from = entry;
  if (entry < last_entry_) from = last_entry_ - 1;
  if (entry > last_entry_) from = last_entry_ + 1;
  // For example, going from last 3 to pointer 6 starts at 4 with step +1 and sets 4, 5 and 6.
  // Going from last 6 to pointer 3 starts at 5 with step -1 and sets 5, 4 and 3.
  const int32_t step = entry < from ? -1 : 1;
  for (int32_t e = from;; e += step) {
    // Entries outside the array are skipped but still walked, so the loop still reaches entry and
    // stops there.
    if (e >= 0 && e < entry_count_) {
      const int32_t index = EntryParameter(e);
      if (const GuiParameterRecord* record = manager_.Record(index)) {
        manager_.SetTouchedParameter(index);
        // With Alt, each entry passed over is reset to its default value instead.
        SetParameterValue(*record, (modifiers & kModifierAlt) != 0 ? record->default_value : value);
      }
    }
    if (e == entry) break;
  }
  last_entry_ = entry;
  dirty_.store(true, std::memory_order_relaxed);
}

void BarEditor::RegionReceiver::UnionBounds(Box& box) {
  // The receiver's area is its entry's column within the owner's bounds.
  box.Unite(owner_.ColumnBox(owner_.Bounds(), entry_));
}

void BarEditor::RegionReceiver::MouseEntered() {
  manager_.SetHoveredId(owner_.EntryParameter(entry_));
  manager_.SetHoveredElement(&owner_);
}

void BarEditor::RegionReceiver::MouseExited() {
  // Clears the hover id only while it is still this entry's, so a neighbour that has already set
  // its own id keeps it.
  if (manager_.HoveredId() == owner_.EntryParameter(entry_)) manager_.SetHoveredId(kHoverNone);
}

// ---- StepEditor -------------------------------------------------------------------------------

StepEditor::StepEditor(Manager& manager, int32_t side, float x, float y, float width, float height)
    : BarEditor(manager, side, x, y, width, height, steplfo::kStepLfoStepCount,
                kPropertyStepValuesLeft,
                static_cast<int32_t>(steplfo::StepParameter(side == 1 ? 1 : 0, 0)),
                {SideParameter(side == 1 ? 1 : 0, steplfo::kRowOffset),
                 SideParameter(side == 1 ? 1 : 0, steplfo::kRowInterpolation),
                 static_cast<int32_t>(steplfo::kGateLengthParameter[side == 1 ? 1 : 0])}) {
  // Rebuilt on the render thread whenever a step changes: no allocation there.
  curve_.reserve(kMostStripPoints);
}

BarColumns StepEditor::Columns() const {
  const int32_t side = Side();
  return VisibleSteps(Parameter(SideParameter(side, steplfo::kRowStartStep)),
                      Parameter(SideParameter(side, steplfo::kRowLengthMode)),
                      Parameter(SideParameter(side, steplfo::kRowLengthInSteps)),
                      Parameter(SideParameter(side, steplfo::kRowEndStep)));
}

bool StepEditor::Bipolar() const {
  // Bipolar when the range-mode parameter's index is not 0.
  return modules::IndexOf(Parameter(SideParameter(Side(), steplfo::kRowRangeMode)), 1) != 0;
}

steplfo::StepCurveShape StepEditor::Shape() const {
  const int32_t side = Side();
  const BarColumns columns = Columns();
  steplfo::StepCurveShape shape;
  shape.start = columns.first;
  shape.length = columns.count;
  shape.asymmetry = modules::AsymmetryPoint(Parameter(SideParameter(side, steplfo::kRowAsymmetry)));
  // The gate parameter is a percentage: 50 gives 0.5.
  shape.gate = Parameter(static_cast<int32_t>(steplfo::kGateLengthParameter[side])) * 0.01f;
  shape.linear =
      modules::IndexOf(Parameter(SideParameter(side, steplfo::kRowInterpolation)), 1) != 0;
  shape.bipolar = Bipolar();
  shape.multiplier = Parameter(SideParameter(side, steplfo::kRowMultiplier));
  shape.offset = Parameter(SideParameter(side, steplfo::kRowOffset));
  return shape;
}

BarEditor::Settings StepEditor::ReadSettings() const {
  Settings settings{};
  // Nine consecutive side rows starting at kRowOffset, plus the gate length, make up the ten
  // values that Update compares.
  for (uint32_t k = 0; k < 9; ++k) {
    settings[k] = Parameter(SideParameter(Side(), steplfo::kRowOffset + k));
  }
  settings[9] = Parameter(static_cast<int32_t>(steplfo::kGateLengthParameter[Side()]));
  return settings;
}

void StepEditor::Draw() {
  if (!Serves() || !Visible()) return;
  // exchange clears the flag in the same step it reads it, so a change flagged during the rebuild
  // remains for the next draw.
  if (dirty_.exchange(false, std::memory_order_relaxed)) {
    columns_ = Columns();
    shape_ = Shape();
    StepCurveStrip(shape_, entries_.data(), curve_);
  }
  const bool bipolar = shape_.bipolar;
  const int32_t n = std::max(columns_.count, 1);
  const float width = Width();
  const float column_width = width / static_cast<float>(n);
  Box area = bounds_;
  // The bars and curve leave the marker strip at the maxY side.
  area.maxY -= kMarkerStrip;
  const DisplayClip clip(*this);

  Fill(bounds_, Colour(DisplayColour::kBackground));

  // The playing step.
  const float position = manager_.DisplayBlock() != nullptr
                             ? manager_.DisplayBlock()->LoadF32(steplfo::kDisplayPosition +
                                                                4 * static_cast<uint32_t>(Side()))
                             : 0.0f;
  // Position in steps relative to the first visible step; for example, position 5.5 with first
  // step 4 gives 1.5, which is column 1.
  const float inside = position - static_cast<float>(columns_.first);
  // An inside value equal to n still counts as playing, but its column n is excluded from the
  // column fills below.
  const bool playing = inside >= 0 && inside <= static_cast<float>(n);
  const int32_t playing_column = static_cast<int32_t>(std::floor(inside));
  const Rgba& line = Colour(DisplayColour::kLine);
  if (playing) {
    // The whole mark on show at either end.
    const float mark_x = std::clamp(bounds_.minX + inside * column_width,
                                    bounds_.minX + kMarkWidth / 2, bounds_.maxX - kMarkWidth / 2);
    Rgba mark = line;
    // In stepped mode the playing column's strip is filled, and the mark is darkened to half so it
    // stays visible over that fill.
    if (!shape_.linear && playing_column < n) {
      const float left = bounds_.minX + static_cast<float>(playing_column) * column_width;
      Fill({left, area.maxY, 0, left + column_width, bounds_.maxY, 0}, line);
      for (int c = 0; c < 3; ++c) mark[c] *= 0.5f;
    }
    Fill({mark_x - kMarkWidth / 2, area.maxY, 0, mark_x + kMarkWidth / 2, bounds_.maxY, 0}, mark);
  }

  // Bars, then the grid: inner column boundaries and the zero line.
  const Rgba& fill = Colour(DisplayColour::kFill);
  for (int32_t column = 0; column < n; ++column)
    Fill(BarBox(area, columns_, column, bipolar), fill);
  // Adds a half-alpha copy of the playing bar with additive blending, in stepped mode only.
  if (playing && !shape_.linear && playing_column >= 0 && playing_column < n) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    Fill(BarBox(area, columns_, playing_column, bipolar), {fill[0], fill[1], fill[2], 0.5f});
    glDisable(GL_BLEND);
  }
  DrawGrid(area, n, columns_.first, bipolar);

  // The curve the side plays.
  if (shape_.linear) {
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glColor4fv(line.data());
  glBegin(GL_LINE_STRIP);
  // x fractions span the full width, while y uses the same mapping as the bars.
  for (const Point& p : curve_) glVertex2f(area.minX + p.x * width, BarGraphY(area, p.y, bipolar));
  glEnd();
  if (shape_.linear) {
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
  }
}

}  // namespace QV
