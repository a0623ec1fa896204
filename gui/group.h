// A positioned container: translates its children, passes the per-frame calls on, unites their
// bounds and hides or shows them together. The manager's root is a plain group. The group does
// not own its children (the manager owns every element).
#pragma once

#include <vector>

#include "gui/element.h"

namespace QV {

class Group : public UIElement {
 public:
  explicit Group(Manager& manager) : UIElement(manager) {}

  // Appends a child; an element belongs to one group at a time.
  void Add(UIElement& child);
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
  // hover tracking is on and the point lies in its own bounds.
  UIElement* HitTest(Point point) override;
  void SetVisible(bool visible) override;

 private:
  std::vector<UIElement*> children_;
  float x_ = 0;
  float y_ = 0;
  float z_ = 0;
};

}  // namespace QV
