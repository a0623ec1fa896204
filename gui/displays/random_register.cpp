/*
 * Implements the register widget. The constructor decides once whether the instance takes register
 * edits. Update copies the 64-bit register word and two parameter values on the render thread, and
 * Draw paints the cells and the two length lines from those copies. The mouse handlers map x to a
 * bit with RegisterBitAt, fill in the bits skipped between events, and send each bit as an edit
 * record through the plugin; MouseUp sends the end record.
 */
#include "gui/displays/random_register.h"

#include <algorithm>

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

// The shade multiplied into the fill colour for a clear bit; a set bit uses the fill colour at
// full strength.
constexpr float kClearShade = 96.0f / 255.0f;

}  // namespace

int32_t RegisterBitAt(const Box& box, Point point) {
  const float width = box.maxX - box.minX;
  const float fx = width > 0 ? std::clamp((point.x - box.minX) / width, 0.0f, 1.0f) : 0.0f;
  // For example, at the middle fx = 0.5 gives (1 - 0.5)*48 = 24. At the right edge fx = 1 gives 0.
  // At the left edge fx = 0 gives 48, which is capped to 47. A zero-width box reads as the left
  // edge.
  return std::min(static_cast<int32_t>((1 - fx) * kRegisterCells), kRegisterCells - 1);
}

RandomRegister::RandomRegister(Manager& manager, int32_t side, float x, float y, float width,
                               float height)
    : Display(manager, x, y, width, height), side_(side) {
  SetColour(DisplayColour::kBackground, {0, 0, 0, 1});
  SetColour(DisplayColour::kFill, {0.5f, 0.5f, 0.5f, 1});
  SetColour(DisplayColour::kLine, {1, 1, 1, 1});
  QvrlMirelockBase* plugin = manager.Plugin();
  // Each early return leaves serves_ false, so the widget draws nothing and sends nothing.
  if (plugin == nullptr || manager.DisplayBlock() == nullptr || side < 0 || side > 1) return;
  register_length_parameter_ = static_cast<int32_t>(steplfo::RegisterLengthParameter(side));
  dac_bits_parameter_ = static_cast<int32_t>(steplfo::DacBitsParameter(side));
  const auto count = static_cast<int32_t>(manager.ParameterRecords().size());
  // Both indices must exist among the manager's records, because Update reads them by index.
  if (register_length_parameter_ >= count || dac_bits_parameter_ >= count) return;
  // Only a module that takes register edits keeps a register in its display block.
  uint32_t size = 0;
  uint8_t writable = 0;
  if (plugin->GetPropertyInfo(kPropertyRegisterEdit, 0, 0, &size, &writable) != 0) return;
  // The property must be writable and exactly the size of one edit record.
  serves_ = size == sizeof(steplfo::RegisterEdit) && writable != 0;
}

UIElement* RandomRegister::HitTest(Point point) {
  return serves_ && bounds_.Contains(point) ? this : nullptr;
}

void RandomRegister::Send(int32_t bit, int32_t mode) {
  const steplfo::RegisterEdit edit{side_, bit, mode};
  manager_.Plugin()->SetPropertyAndNotify(kPropertyRegisterEdit, &edit, sizeof edit);
}

void RandomRegister::MouseDown(Point point, uint32_t modifiers, int32_t) {
  if (!serves_) return;
  Box box;
  GetWindowBounds(box);
  // Set one below the pressed bit so that the drag call right after sends exactly that bit.
  last_cell_ = RegisterBitAt(box, point) - 1;
  MouseDragged(point, modifiers);
}

void RandomRegister::MouseDragged(Point point, uint32_t modifiers) {
  if (!serves_) return;
  Box box;
  GetWindowBounds(box);
  const int32_t bit = RegisterBitAt(box, point);
  int32_t mode = steplfo::kRegisterEditToggle;
  if ((modifiers & kModifierShift) != 0) {
    mode = steplfo::kRegisterEditSet;
  } else if ((modifiers & kModifierControl) != 0) {
    mode = steplfo::kRegisterEditClear;
  }
  // Covers the bits passed since the previous cell, leaving out the previous cell itself. Moving
  // from 10 to 13 sends 11, 12 and 13; moving from 13 to 10 sends 10, 11 and 12; staying on the
  // same cell sends nothing.
  const int32_t from = bit < last_cell_ ? bit : last_cell_ + 1;
  const int32_t to = bit < last_cell_ ? last_cell_ - 1 : bit;
  for (int32_t b = from; b <= to; ++b) Send(b, mode);
  last_cell_ = bit;
}

void RandomRegister::MouseUp(Point, uint32_t) {
  if (serves_) Send(0, steplfo::kRegisterEditEnd);
}

void RandomRegister::Update() {
  if (!serves_) return;
  // Each side's register is 8 bytes long, at kDisplayRegister + 8*side.
  shown_ = manager_.DisplayBlock()->LoadU64(steplfo::kDisplayRegister +
                                            8 * static_cast<uint32_t>(side_));
  const GuiParameterRecord* length = manager_.Record(register_length_parameter_);
  const GuiParameterRecord* bits = manager_.Record(dac_bits_parameter_);
  // A missing record reads as 0, which gives a line of zero length.
  register_length_ = length != nullptr ? GetParameterValue(*length) : 0;
  dac_bits_ = bits != nullptr ? GetParameterValue(*bits) : 0;
}

void RandomRegister::Draw() {
  if (!serves_ || !Visible()) return;
  const DisplayClip clip(*this);
  DrawFilledQuad(bounds_, Colour(DisplayColour::kBackground).data(), false);
  const Rgba& fill = Colour(DisplayColour::kFill);
  // The subtracted unit leaves 1-unit gaps: each cell starts one unit right of its slot, and the
  // last cell ends at maxX - 1.
  const float cell_width = (Width() - 1) / kRegisterCells;
  glBegin(GL_QUADS);
  for (int32_t k = 0; k < kRegisterCells; ++k) {
    // Cells run from bit 47 on the left down to bit 0 on the right, matching RegisterBitAt.
    const int32_t bit = kRegisterCells - 1 - k;
    const float shade = (shown_ >> bit & 1u) != 0 ? 1.0f : kClearShade;
    glColor4f(fill[0] * shade, fill[1] * shade, fill[2] * shade, 1);
    const float left = bounds_.minX + 1 + static_cast<float>(k) * cell_width;
    const float right = bounds_.minX + static_cast<float>(k) * cell_width + cell_width;
    glVertex2f(left, bounds_.minY + 1);
    glVertex2f(right, bounds_.minY + 1);
    glVertex2f(right, bounds_.maxY - 1);
    glVertex2f(left, bounds_.maxY - 1);
  }
  glEnd();
  // Both lines run leftwards from the right edge in cell units. For example, dac_bits_ = 8 spans
  // the eight rightmost cells, bits 0 to 7.
  const float unit = Width() / kRegisterCells;
  glColor4fv(Colour(DisplayColour::kLine).data());
  glBegin(GL_LINES);
  glVertex2f(bounds_.maxX - unit * dac_bits_, bounds_.minY + 0.5f);
  glVertex2f(bounds_.maxX, bounds_.minY + 0.5f);
  glVertex2f(bounds_.maxX - unit * register_length_, bounds_.maxY - 0.5f);
  glVertex2f(bounds_.maxX, bounds_.maxY - 0.5f);
  glEnd();
}

}  // namespace QV
