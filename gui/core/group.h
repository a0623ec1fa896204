// A positioned container: translates its children, passes the per-frame calls on, unites their
// bounds and hides or shows them together. The manager's root is a plain group. The group does
// not own its children (the manager owns every element).
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "gui/core/element.h"
#include "gui/core/shared_value.h"

namespace QV {

class Group : public UIElement {
 public:
  explicit Group(Manager& manager) : UIElement(manager) {}

  // Appends a child; an element belongs to one group at a time.
  void Add(UIElement& child);
  // Puts a child before the others: hit first, drawn first (its overlay too).
  void AddFirst(UIElement& child);
  const std::vector<UIElement*>& Children() const { return children_; }

  // Set while the editor is being built, before the render thread runs.
  void SetPosition(float x, float y, float z = 0);
  float X() const { return x_; }
  float Y() const { return y_; }
  float Z() const { return z_; }

  void Update() override;
  void Draw() override;
  void DrawOverlay() override;
  void UnionBounds(Box& box) override;
  // Children in the order they were added, the first hit winning; the group itself only while
  // hover tracking is on and the point lies in its own box.
  UIElement* HitTest(Point point) override;
  void SetVisible(bool visible) override;

  // The box in which the group answers hit tests itself (window coordinates); empty for a plain
  // group.
  Box OwnBox() const { return own_box_.Get(); }

 protected:
  // Render thread (at layout), while the user-interface thread hit-tests: handed over whole.
  void SetOwnBox(const Box& box) { own_box_.Set(box); }

 private:
  SharedValue<Box> own_box_;
  std::vector<UIElement*> children_;
  float x_ = 0;
  float y_ = 0;
  float z_ = 0;
};

// Frame colours of every named group: while the pointer is over it, and otherwise.
void SetGroupActiveColour(float r, float g, float b, float a);
void SetGroupInactiveColour(float r, float g, float b, float a);
std::array<float, 4> GroupActiveColour();
std::array<float, 4> GroupInactiveColour();

// A group with a title and a thin frame around its children, with a gap for the title at the top
// left; the frame's colour eases towards the active colour while the pointer is over the group.
// Space a named group leaves around its children, on each side.
struct GroupMargins {
  float top = 10;
  float bottom = 10;
  float left = 10;
  float right = 10;
};

class NamedGroup : public Group {
 public:
  using Margins = GroupMargins;

  NamedGroup(Manager& manager, std::string title, GroupMargins margins = GroupMargins());

  // Nothing while hidden; else the children, then the frame.
  void Draw() override;
  // The children's union widened by the margins.
  void UnionBounds(Box& box) override;
  void MouseEntered() override;
  void MouseExited() override;
  // Render thread, at GL start: the title item, the frame and the group's own (window) box.
  void Layout() override;
  void SetVisible(bool visible) override;

  const std::string& Title() const { return title_; }
  int32_t TitleItem() const { return title_item_.load(std::memory_order_relaxed); }
  const std::array<float, 4>& FrameColour() const { return current_; }
  std::array<float, 4> TargetColour() const { return target_.Get(); }
  const std::array<float, 12>& FramePoints() const { return frame_; }
  const Margins& GetMargins() const { return margins_; }

 private:
  std::string title_;
  Margins margins_;
  std::array<float, 4> current_;
  SharedValue<std::array<float, 4>> target_;  // set as the pointer moves, while frames are drawn
  std::atomic<int32_t> title_item_{-1};
  std::array<float, 12> frame_{};  // six points (x, y), window coordinates
};

}  // namespace QV
