/*
 * Reads and writes plug-in parameters through a record, gives Control its value handling, and
 * holds the GL helpers the widgets draw with. Reads come from the record's share and writes go to
 * the plug-in after clamping. Positions convert through ParameterScaling, except for stepped
 * units, whose positions snap to whole values. A Control copies its record once when it is made
 * and refreshes its position in Update. It marks its parameter as touched on press and ends the
 * manager's gesture on release.
 */
#include "gui/widgets/control.h"

#include <cmath>

#include "framework/module_base.h"
#include "gui/core/gl.h"
#include "gui/core/shader_program.h"

namespace QV {

float GetParameterValue(const GuiParameterRecord& record) {
  // Without a share the value reads 0.
  return record.share != nullptr ? record.share->Value(record.index) : 0.0f;
}

void SetParameterValue(const GuiParameterRecord& record, float value) {
  // After LeaveInstance clears the plug-in, writes stop.
  if (record.plugin == nullptr || !std::isfinite(value)) return;
  // Max is applied before min, so if min > max, min wins: with min 5 and max 1, a value of 3
  // becomes 1, then 5.
  if (value >= record.max) value = record.max;
  if (value <= record.min) value = record.min;
  record.plugin->SetParameterValue(record.index, value);
}

float GetNormalized(const GuiParameterRecord& record) {
  const float position = ParameterScaling::ValueToNormalized(GetParameterValue(record), record.unit,
                                                             record.min, record.max);
  // A position that is not finite (e.g. NaN from the scaling) reads as 0.
  return std::isfinite(position) ? position : 0.0f;
}

float SnapToWholeValue(const GuiParameterRecord& record, float& position) {
  const float range = record.max - record.min;
  if (range == 0) {
    position = 0;
    return record.min;
  }
  // The 0.5 rounds to the nearest whole value. With min 0, max 4 and position 0.6: x = 2.4 + 0.5 =
  // 2.9, floored to 2, and the position becomes 0.5.
  const double x = static_cast<double>(range) * position + record.min + 0.5;
  // Beyond the 32-bit integers a value is whole already.
  const bool in_int_range = x > -2147483648.0 && x < 2147483647.0;
  const float whole = static_cast<float>(in_int_range ? std::floor(x) : x);
  position = (whole - record.min) / range;
  return whole;
}

bool IsSteppedUnit(uint32_t unit) {
  return unit == kParameterUnitIndexed || unit == kParameterUnitBoolean ||
         unit == kParameterUnitMIDINoteNumber || unit == kParameterUnitBeats;
}

Control::Control(Manager& manager, int32_t parameter_index) : ControlBase(manager) {
  if (const GuiParameterRecord* record = manager.Record(parameter_index)) {
    record_ = *record;
  } else {
    // Never made by the Lua layer; a control without a record reads 0 and writes nothing.
    record_.index = parameter_index;
  }
  // Whether the control snaps depends only on the record's unit.
  SetStepped(IsSteppedUnit(record_.unit));
  // A press before the first frame must start from the parameter's value, not from 0.
  RefreshNormalized();
}

void Control::Update() {
  RefreshNormalized();
}

void Control::MouseDown(Point, uint32_t, int32_t) {
  manager_.SetTouchedParameter(record_.index);
}

void Control::MouseUp(Point, uint32_t) {
  // A release ends the gesture only if this control's parameter is still the touched one.
  if (manager_.TouchedParameter() == record_.index) manager_.EndGesture();
}

void Control::MouseEntered() {
  manager_.SetHoveredId(record_.index);
  manager_.SetHoveredElement(this);
}

void Control::MouseExited() {
  if (manager_.HoveredId() == record_.index) manager_.SetHoveredId(kHoverNone);
}

void Control::SetNormalized(float position) {
  if (!std::isfinite(position)) return;
  if (!Stepped()) {
    SetParameterValue(record_, ParameterScaling::NormalizedToValue(position, record_.unit,
                                                                   record_.min, record_.max));
    return;
  }
  const float whole = SnapToWholeValue(record_, position);
  // The snapped position is stored at once, so the control shows it before the next Update.
  StoreNormalized(position);
  SetParameterValue(record_, whole);
}

void DrawFilledQuad(const Box& box, const float* rgba, bool blend) {
  if (blend) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glColor4fv(rgba);
  glBegin(GL_QUADS);
  glVertex2f(box.minX, box.minY);
  glVertex2f(box.maxX, box.minY);
  glVertex2f(box.maxX, box.maxY);
  glVertex2f(box.minX, box.maxY);
  glEnd();
  if (blend) glDisable(GL_BLEND);
}

void DrawOutline(const Box& box, float r, float g, float b) {
  glColor4f(r, g, b, 1);
  glBegin(GL_LINE_LOOP);
  glVertex2f(box.minX, box.minY);
  glVertex2f(box.maxX, box.minY);
  glVertex2f(box.maxX, box.maxY);
  glVertex2f(box.minX, box.maxY);
  glEnd();
}

void EaseColour(float* current, const float* target, float keep) {
  // A keep of 1 leaves the colour unchanged; 0 jumps straight to the target.
  for (int i = 0; i < 4; ++i) current[i] = current[i] * keep + target[i] * (1 - keep);
}

void BeginBlendedBatch() {
  glEnable(GL_ALPHA_TEST);
  // Only texels with alpha above 0 pass.
  glAlphaFunc(GL_GREATER, 0);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 1, 1, 1);
}

void EndBlendedBatch(bool shader) {
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  // The shader is unbound only when the batch used one.
  if (shader) ShaderProgram::UseNone();
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
}

}  // namespace QV
