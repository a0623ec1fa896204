// Drop-downs over an indexed parameter: the box shows the current value's name; while the button
// is held a list of every name opens over everything else (drawn in the overlay pass), placed so
// that the current name's row lies over the box and kept inside the window; releasing on a name
// selects it. DropDown draws a plain look, PVDropDown the product's.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gui/core/font.h"
#include "gui/core/shared_value.h"
#include "gui/widgets/control.h"

namespace QV {

class DropDown : public Control {
 public:
  // The names are the parameter's value names; a parameter without names shows the box only.
  DropDown(Manager& manager, int32_t parameter_index, float x, float y, float width, float height);

  void Draw() override;
  void DrawOverlay() override;
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  void MouseDragged(Point point, uint32_t modifiers) override;
  void MouseUp(Point point, uint32_t modifiers) override;

  // The value truncated and limited to the names; -1 without names.
  int32_t CurrentIndex() const;
  int32_t Highlighted() const { return highlighted_.load(std::memory_order_relaxed); }
  bool Open() const { return Highlighted() >= 0; }
  const std::vector<std::string>& Names() const { return names_; }
  // The open list in window coordinates: x, bottom, width, height.
  Box ListBox() const;

 protected:
  void DrawName(const float* rgb);
  void DrawList(const float* box_rgba, const float* name_rgb, const float* highlight_rgb,
                bool blend);

 private:
  // Where the open list lies, worked out on the user-interface thread as it opens.
  struct ListPlace {
    float x = 0;  // window coordinates
    float bottom = 0;
    float width = 0;
    float height = 0;
    float own_x = 0;  // the element's frame, for drawing
    float own_bottom = 0;
    float item_height = 0;
  };

  bool InList(Point point, bool include_top_and_right) const;

  std::vector<std::string> names_;
  std::atomic<int32_t> highlighted_{-1};
  ListPlace list_;                     // the user-interface thread's
  SharedValue<ListPlace> drawn_list_;  // the render thread's copy, handed over whole
  TextCache name_cache_;
  std::vector<std::unique_ptr<TextCache>> item_caches_;
};

class PVDropDown : public DropDown {
 public:
  using DropDown::DropDown;

  void Draw() override;
  void DrawStatic(Font* label_font) override;
  void DrawOverlay() override;
};

}  // namespace QV
