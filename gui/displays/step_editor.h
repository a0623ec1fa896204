// The Step LFO's bar editors: the step editor (the steps of one side between its start and end
// step, the curve the side plays over them, the playing step) and, on the same base, the DAC
// weight editor (dac_editor.h). Both draw their values from the module's live arrays, which the
// randomiser rewrites before they become host parameters, and write only host parameters: each
// entry the pointer sets is set inside a gesture of its own.
//
// A skin can place these editors on any module. They work only over an instance that hands out
// the live array they show and has every parameter they bind; anywhere else they draw nothing and
// take no input.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "gui/displays/display.h"
#include "gui/widgets/control.h"
#include "modules/steplfo/steplfo_core.h"
#include "modules/steplfo/steplfo_output.h"

struct lua_State;

namespace QV {

// Which entries the columns of a bar editor show, left to right.
struct BarColumns {
  int32_t count = 1;      // visible columns
  int32_t first = 0;      // the entry of the leftmost column (ascending order)
  bool reversed = false;  // column c shows entry count - 1 - c (most significant on the left)

  int32_t EntryAt(int32_t column) const { return reversed ? count - 1 - column : first + column; }
  int32_t ColumnOf(int32_t entry) const { return reversed ? count - 1 - entry : entry - first; }
};

struct BarPoint {
  int32_t entry = 0;
  float value = 0;
};

// A value limited to 0..1, or -1..1 when bipolar.
float LimitBarValue(float value, bool bipolar);
// The entry under a point and the value its height gives, over `box` (edges included; the point
// is limited to the box).
BarPoint BarAtPoint(const Box& box, Point point, const BarColumns& columns, bool bipolar);

// The y of a value in a graph area: 0 at the bottom (unipolar) or in the middle (bipolar), 1 at
// the top.
float BarGraphY(const Box& area, float value, bool bipolar);

// The steps a side plays, from "Start Step", "Length Mode", "Length In Steps" and "End Step":
// the same range rule as the module.
BarColumns VisibleSteps(float start_step, float length_mode, float length_in_steps, float end_step);

// The grid line after the column numbered `number` (1-based): red every 4, green every 3, else
// grey (RGBA bytes).
std::array<uint8_t, 4> GridColour(int32_t number);

// The curve a side plays over one cycle as a line strip: x the phase (0..1), y the level limited
// to the graph (floor 0 or -1, top 1). Vertices sit where the level jumps or bends. `steps` holds
// the side's 96 values; a range reaching past them is cut at the last. Written into `out`, whose
// storage is reused: at most kMostStripPoints points.
inline constexpr size_t kMostStripPoints = 5 * QvrlMirelockStepLFO::kStepLfoStepCount;
void StepCurveStrip(const QvrlMirelockStepLFO::StepCurveShape& shape, const float* steps,
                    std::vector<Point>& out);
std::vector<Point> StepCurveStrip(const QvrlMirelockStepLFO::StepCurveShape& shape,
                                  const float* steps);

class BarEditor : public Display {
 public:
  // One column's hover target: it names its entry's parameter in the banner while the pointer
  // is over the column, and hands presses and drags to its owner.
  class RegionReceiver : public UIElement {
   public:
    RegionReceiver(Manager& manager, BarEditor& owner, int32_t entry)
        : UIElement(manager), owner_(owner), entry_(entry) {}
    void UnionBounds(Box& box) override;
    void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override {
      owner_.MouseDown(point, modifiers, click_count);
    }
    void MouseDragged(Point point, uint32_t modifiers) override {
      owner_.MouseDragged(point, modifiers);
    }
    void MouseEntered() override;
    void MouseExited() override;
    // Hover boxes are offset by the owner's ancestors.
    void FollowOwner() { TakeParentFrom(owner_); }
    int32_t Entry() const { return entry_; }

   private:
    BarEditor& owner_;
    int32_t entry_;
  };

  // True when the instance serves what the editor shows and binds.
  bool Serves() const { return live_ != nullptr; }
  int32_t Side() const { return side_; }
  int32_t EntryParameter(int32_t entry) const { return first_entry_parameter_ + entry; }
  const std::vector<RegionReceiver*>& Receivers() const { return receivers_; }

  // Render thread: takes over the settings and the live entries when any changed.
  void Update() override;
  // Render thread: an entry as the last update took it over.
  float TakenEntry(int32_t entry) const {
    return entry >= 0 && entry < entry_count_ ? entries_[static_cast<size_t>(entry)] : 0.0f;
  }
  // The receiver of the column under the point (own bounds); none when the editor serves nothing.
  UIElement* HitTest(Point point) override;
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  void MouseDragged(Point point, uint32_t modifiers) override;

  // From the current parameter values (any thread).
  virtual BarColumns Columns() const = 0;
  virtual bool Bipolar() const = 0;

 protected:
  // `live_property` is the id of side 0's array (the side's is id + side); `parameters` every
  // further module parameter the editor reads.
  BarEditor(Manager& manager, int32_t side, float x, float y, float width, float height,
            int32_t entry_count, uint32_t live_property, int32_t first_entry_parameter,
            std::initializer_list<int32_t> parameters);

  // The live value of an entry (a single float the audio thread may be writing).
  float Live(int32_t entry) const;
  float Parameter(int32_t index) const;
  // The column of an entry within `box`.
  Box ColumnBox(const Box& box, int32_t entry) const;
  // The parameter values besides the entries that change what the editor shows.
  static constexpr size_t kMostSettings = 10;
  using Settings = std::array<float, kMostSettings>;
  virtual Settings ReadSettings() const = 0;
  // Fill the box, in GL's current frame.
  static void Fill(const Box& box, const Rgba& colour) {
    DrawFilledQuad(box, colour.data(), false);
  }
  // The bar of a column over the graph area: from 0 to its entry's value (as last taken over),
  // no lower than the floor.
  Box BarBox(const Box& area, const BarColumns& columns, int32_t column, bool bipolar) const;
  // The lines at the inner boundaries of `count` columns, the one after column c coloured by
  // number first_number + c + 1, then the zero line across the area.
  static void DrawGrid(const Box& area, int32_t count, int32_t first_number, bool bipolar);

  std::atomic<bool> dirty_{true};
  // Render thread: what Update last took over.
  Settings settings_{};
  std::array<float, QvrlMirelockStepLFO::kStepLfoStepCount> entries_{};

 private:
  int32_t side_;
  int32_t entry_count_;
  int32_t first_entry_parameter_;
  // The module keeps the array in what it shares with its editors: it lives as long as the
  // manager, the instance gone or not.
  const float* live_ = nullptr;
  std::vector<RegionReceiver*> receivers_;
  // Drag state (user-interface thread).
  Point press_point_;
  int32_t press_entry_ = 0;
  float press_value_ = 0;
  int32_t last_entry_ = 0;
};

class StepEditor final : public BarEditor {
 public:
  StepEditor(Manager& manager, int32_t side, float x, float y, float width, float height);

  void Draw() override;

  BarColumns Columns() const override;
  bool Bipolar() const override;
  // What shapes the side's output now.
  QvrlMirelockStepLFO::StepCurveShape Shape() const;

 protected:
  // The nine side parameters from "Offset" to "Interpolation", and the gate.
  Settings ReadSettings() const override;

 private:
  // Render thread: what was built from the values last seen.
  BarColumns columns_;
  QvrlMirelockStepLFO::StepCurveShape shape_;
  std::vector<Point> curve_;
};

// Registers stepEditor, dacEditor and randomRegister with their metatables.
void RegisterStepLfoEditorsLua(lua_State* L);

}  // namespace QV
