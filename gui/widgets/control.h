// Widgets bound to one plug-in parameter: the knobs, the slider, the parameter button, the
// drop-downs and the numeric text field. A control keeps a copy of its parameter's record,
// converts between the value and the 0..1 position the widgets work with, writes every edit
// through the host parameter object (so automation, OSC and Lua see it like any other change) and
// brackets the user's edits with host gestures.
//
// Threads: Update and the position read run on the render thread; mouse operations and the
// writes on the user-interface thread. Both read the parameter object's value (one float).
#pragma once

#include <cstdint>

#include "gui/core/element.h"
#include "gui/core/manager.h"

namespace QV {

// Parameter access on a record; the editors of the module displays use them too.
// The current value of host parameter index + 1.
float GetParameterValue(const GuiParameterRecord& record);
// Clamped to the record's range (max first, then min); a value that is not finite is dropped.
void SetParameterValue(const GuiParameterRecord& record, float value);
// The current value's position in 0..1 (logarithmic for Hertz); 0 for a value that has none.
float GetNormalized(const GuiParameterRecord& record);

// A position snapped to the parameter's whole values: x = (max - min) n + min + 0.5, floored.
// Answers the whole value; `position` becomes its position. A range of no size gives min and 0.
float SnapToWholeValue(const GuiParameterRecord& record, float& position);

// Units whose controls only produce whole values.
bool IsSteppedUnit(uint32_t unit);

class Control : public ControlBase {
 public:
  // The index must have a record (callers resolve names and indices first).
  Control(Manager& manager, int32_t parameter_index);

  // Render thread: the position follows the parameter.
  void Update() override;
  // Begins the gesture.
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  // Ends the gesture when this control's parameter is the touched one.
  void MouseUp(Point point, uint32_t modifiers) override;
  // The banner names the parameter while the pointer is over the control.
  void MouseEntered() override;
  void MouseExited() override;
  int32_t HostParameterIndex() const override { return record_.index; }
  void LeaveInstance() override { record_.plugin = nullptr; }

  // Sends a position: through the parameter's scaling, or snapped to a whole value for a stepped
  // control (the control's own position moves to the snapped one at once). A position that is not
  // finite is dropped.
  void SetNormalized(float position);

  const GuiParameterRecord& Record() const { return record_; }
  int32_t Index() const { return record_.index; }
  bool Stepped() const { return stepped_ != 0; }
  float Normalized() const { return normalized_.load(std::memory_order_relaxed); }

 protected:
  void SetStepped(bool stepped) { stepped_ = stepped ? 1 : 0; }
  void StoreNormalized(float position) { normalized_.store(position, std::memory_order_relaxed); }
  // The position read again from the parameter.
  void RefreshNormalized() { StoreNormalized(GetNormalized(record_)); }

  GuiParameterRecord record_;

 private:
  std::atomic<float> normalized_{0};
};

// Drawing helpers shared by the widgets (render thread).
void DrawFilledQuad(const Box& box, const float* rgba, bool blend);
void DrawOutline(const Box& box, float r, float g, float b);
// current <- current * keep + target * (1 - keep), per component.
void EaseColour(float* current, const float* target, float keep);

// The state the textured batches of knobs and slider thumbs draw in: texels without coverage
// skipped, the rest blended, in white.
void BeginBlendedBatch();
// Client arrays off, the texture unbound and texturing off, the shader (when one was in use)
// and the blended state off.
void EndBlendedBatch(bool shader);

// Calls `draw(first, count)` for each run of consecutive records that are visible.
template <class Records, class DrawRun>
void ForEachVisibleRun(const Records& records, DrawRun draw) {
  size_t first = 0;
  for (size_t i = 0; i <= records.size(); ++i) {
    if (i < records.size() && records[i].visible.load(std::memory_order_relaxed)) continue;
    if (i > first) draw(first, i - first);
    first = i + 1;
  }
}

}  // namespace QV
