// The DAC weights of one Step LFO side as bars, most significant bit on the left, as many as
// "DAC Bits" selects; the bits set in the side's shift register are marked above their bars and
// their bars lit. Edits as the step editor does (step_editor.h).
#pragma once

#include <cstdint>

#include "gui/displays/step_editor.h"

namespace QV {

class DACEditor final : public BarEditor {
 public:
  DACEditor(Manager& manager, int32_t side, float x, float y, float width, float height);

  void Draw() override;

  BarColumns Columns() const override;
  bool Bipolar() const override;

 protected:
  // "DAC Bits" and "DAC Range Mode".
  Settings ReadSettings() const override;
};

}  // namespace QV
