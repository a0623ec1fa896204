/*
 * Provides box geometry and the container behaviour of the element tree. Boxes grow by union and
 * shift by an offset. A group passes update, draw, overlay, bounds, hit-test and visibility calls
 * to its children in the order they were added. Positions are relative to the enclosing group:
 * drawing applies a group's offset as a pushed GL translation, hit-testing shifts the point, and
 * measuring offsets the united box. GetWindowBounds adds the offsets of every enclosing group.
 */
#include "gui/element.h"

#include <algorithm>

#include "gui/gl.h"
#include "gui/group.h"

namespace QV {
namespace {

// Per thread, so turning tracking on for one thread leaves HitTest on other threads unchanged; it
// starts off.
thread_local bool hover_tracking = false;

}  // namespace

bool HoverTracking() {
  return hover_tracking;
}

void SetHoverTracking(bool on) {
  hover_tracking = on;
}

void Box::Unite(const Box& other) {
  minX = std::min(minX, other.minX);
  minY = std::min(minY, other.minY);
  minZ = std::min(minZ, other.minZ);
  maxX = std::max(maxX, other.maxX);
  maxY = std::max(maxY, other.maxY);
  maxZ = std::max(maxZ, other.maxZ);
}

void Box::Offset(float x, float y, float z) {
  minX += x;
  minY += y;
  minZ += z;
  maxX += x;
  maxY += y;
  maxZ += z;
}

// Example: an element with bounds (0,0)-(10,10), in a group at (100,20) whose parent group sits at
// (5,5), ends at (105,25)-(115,35).
void UIElement::GetWindowBounds(Box& box) {
  UnionBounds(box);
  if (parent_ != nullptr) OffsetByAncestors(parent_, box);
}

void UIElement::OffsetByAncestors(const Group* group, Box& box) {
  for (; group != nullptr; group = group->Parent()) box.Offset(group->X(), group->Y(), group->Z());
}

// ---- Group ------------------------------------------------------------------------------------

void Group::Add(UIElement& child) {
  child.parent_ = this;
  children_.push_back(&child);
}

void Group::SetPosition(float x, float y, float z) {
  x_ = x;
  y_ = y;
  z_ = z;
}

void Group::Update() {
  for (UIElement* child : children_) child->Update();
}

void Group::Draw() {
  glPushMatrix();
  glTranslatef(x_, y_, z_);
  for (UIElement* child : children_) child->Draw();
  glPopMatrix();
}

void Group::DrawOverlay() {
  glPushMatrix();
  glTranslatef(x_, y_, z_);
  for (UIElement* child : children_) child->DrawOverlay();
  glPopMatrix();
}

void Group::UnionBounds(Box& box) {
  Box own;
  for (UIElement* child : children_) child->UnionBounds(own);
  // When no child reports anything, the caller's box is left untouched.
  if (own.IsEmpty()) return;
  own.Offset(x_, y_, z_);
  box.Unite(own);
}

UIElement* Group::HitTest(Point point) {
  if (!Visible()) return nullptr;
  const Point inside{point.x - x_, point.y - y_};
  for (UIElement* child : children_) {
    if (UIElement* hit = child->HitTest(inside)) return hit;
  }
  if (HoverTracking() && bounds_.Contains(point)) return this;
  return nullptr;
}

void Group::SetVisible(bool visible) {
  UIElement::SetVisible(visible);
  for (UIElement* child : children_) child->SetVisible(visible);
}

}  // namespace QV
