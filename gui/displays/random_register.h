// The 48 bits of one Step LFO side's shift register as a row of cells, most significant on the
// left, with lines over the bits that rotate ("Register Length", top edge) and the bits the DAC
// reads ("DAC Bits", bottom edge). Clicks and drags toggle, set (Shift) or clear (Control) the
// bits under the pointer. The widget cannot write the register: each edit goes to the module as a
// register-edit record, which the module queues for its audio thread; the end of a drag is an
// edit of its own, so that the module stops re-applying the held one.
//
// Over an instance that takes no register edits it draws nothing and sends nothing.
#pragma once

#include <cstdint>

#include "gui/displays/display.h"

namespace QV {

inline constexpr int32_t kRegisterCells = 48;

// The register bit under a point over `box`: 47 at the left edge, 0 at the right.
int32_t RegisterBitAt(const Box& box, Point point);

class RandomRegister final : public Display {
 public:
  RandomRegister(Manager& manager, int32_t side, float x, float y, float width, float height);

  bool Serves() const { return serves_; }
  int32_t Side() const { return side_; }

  UIElement* HitTest(Point point) override;
  void Update() override;
  void Draw() override;
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  void MouseDragged(Point point, uint32_t modifiers) override;
  void MouseUp(Point point, uint32_t modifiers) override;

 private:
  void Send(int32_t bit, int32_t mode);

  int32_t side_;
  bool serves_ = false;
  int32_t register_length_parameter_ = 0;
  int32_t dac_bits_parameter_ = 0;
  // Render thread.
  uint64_t shown_ = 0;
  float register_length_ = 0;
  float dac_bits_ = 0;
  // User-interface thread.
  int32_t last_cell_ = 0;
};

}  // namespace QV
