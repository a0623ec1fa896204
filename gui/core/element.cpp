/*
 * Implements the geometry, grouping and hit testing shared by the editor's elements. This covers
 * Box arithmetic and window bounds built by adding the position of each ancestor Group. Group
 * forwards update, draw, visibility and hit tests to its children in list order. NamedGroup draws
 * an eased-colour frame with its title kept in the manager's static text. Group colours are module
 * state guarded by a mutex, and the hover flag is per thread. NamedGroup::Layout must run before
 * Draw, because Draw strokes the frame points that Layout computes.
 */
#include "gui/core/element.h"

#include <algorithm>
#include <mutex>

#include "gui/core/font.h"
#include "gui/core/gl.h"
#include "gui/core/group.h"
#include "gui/core/manager.h"
#include "gui/widgets/control.h"

namespace QV {
namespace {

// thread_local, so setting it on one thread changes nothing another thread's hit test sees.
thread_local bool hover_tracking = false;

std::mutex& GroupColourMutex() {
  static std::mutex mutex;
  return mutex;
}
// Defaults that stay in force until SetGroupActiveColour or SetGroupInactiveColour run; these
// values are read and written only under GroupColourMutex.
std::array<float, 4> active_group_colour{0.5f, 0.8f, 1.0f, 0.6f};
std::array<float, 4> inactive_group_colour{0.5f, 0.5f, 0.5f, 0.5f};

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

void UIElement::GetWindowBounds(Box& box) {
  // The element's own bounds are already in its parent's frame, so the offsets start at the parent
  // and not at the element.
  UnionBounds(box);
  if (const Group* parent = Parent()) OffsetByAncestors(parent, box);
}

void UIElement::OffsetByAncestors(const Group* group, Box& box) {
  // Walks up to the root, adding each group's position once. A child at x 5 in a group at 10,
  // inside one at 100, lands at 115.
  for (; group != nullptr; group = group->Parent()) box.Offset(group->X(), group->Y(), group->Z());
}

// ---- Group ------------------------------------------------------------------------------------

void Group::Add(UIElement& child) {
  // The parent is set before the child is listed, so window bounds taken from the child reach this
  // group.
  child.parent_.store(this, std::memory_order_relaxed);
  children_.push_back(&child);
}

void Group::AddFirst(UIElement& child) {
  child.parent_.store(this, std::memory_order_relaxed);
  // Listed first, so it updates, draws and is hit-tested before the other children.
  children_.insert(children_.begin(), &child);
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
  // Children draw in the group's frame; the push and pop keep this translation from reaching the
  // group's siblings.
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
  // Children's boxes are united in the group's own frame first, then moved by the group's position
  // into the parent's frame.
  for (UIElement* child : children_) child->UnionBounds(own);
  // A group whose children cover nothing adds nothing, so the empty box is never shifted and
  // united.
  if (own.IsEmpty()) return;
  own.Offset(x_, y_, z_);
  box.Unite(own);
}

UIElement* Group::HitTest(Point point) {
  if (!Visible()) return nullptr;
  // The point is moved into the group's frame before the children see it.
  const Point inside{point.x - x_, point.y - y_};
  for (UIElement* child : children_) {
    // The first hit in list order wins, so earlier children take any points they overlap with
    // later ones.
    if (UIElement* hit = child->HitTest(inside)) return hit;
  }
  // Only while hover tracking is on does the group answer for itself, and only after no child
  // claimed the point.
  if (HoverTracking() && own_box_.Get().Contains(point)) return this;
  return nullptr;
}

void Group::SetVisible(bool visible) {
  UIElement::SetVisible(visible);
  // Visibility is pushed down to every descendant. This matters because ControlBase ignores its
  // own flag and is stopped only by the Visible check in Group::HitTest.
  for (UIElement* child : children_) child->SetVisible(visible);
}

// ---- NamedGroup -------------------------------------------------------------------------------

void SetGroupActiveColour(float r, float g, float b, float a) {
  std::lock_guard lock(GroupColourMutex());
  active_group_colour = {r, g, b, a};
}

void SetGroupInactiveColour(float r, float g, float b, float a) {
  std::lock_guard lock(GroupColourMutex());
  inactive_group_colour = {r, g, b, a};
}

std::array<float, 4> GroupActiveColour() {
  std::lock_guard lock(GroupColourMutex());
  return active_group_colour;
}

std::array<float, 4> GroupInactiveColour() {
  std::lock_guard lock(GroupColourMutex());
  return inactive_group_colour;
}

// Both the drawn colour and the target start at the inactive colour, read when the group is
// constructed.
NamedGroup::NamedGroup(Manager& manager, std::string title, Margins margins)
    : Group(manager),
      title_(std::move(title)),
      margins_(margins),
      current_(GroupInactiveColour()),
      target_(GroupInactiveColour()) {}

void NamedGroup::Draw() {
  if (!Visible()) return;
  Group::Draw();
  const std::array<float, 4> target = target_.Get();
  // Each frame moves current_ part of the way toward the target, so hovering changes the frame's
  // colour over several frames.
  EaseColour(current_.data(), target.data(), 0.85f);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4fv(current_.data());
  glBegin(GL_LINE_STRIP);
  // Six points from frame_: from the title's left end round the box to the title's right end,
  // leaving the title's gap in the top edge.
  for (int i = 0; i < 6; ++i) glVertex2f(frame_[2 * i], frame_[2 * i + 1]);
  glEnd();
  glDisable(GL_BLEND);
}

void NamedGroup::UnionBounds(Box& box) {
  Box own;
  // The children's union is taken first; the margins then grow it on each side, unless it is
  // empty.
  Group::UnionBounds(own);
  if (own.IsEmpty()) return;
  own.minX -= margins_.left;
  own.minY -= margins_.bottom;
  own.maxX += margins_.right;
  own.maxY += margins_.top;
  box.Unite(own);
}

void NamedGroup::MouseEntered() {
  // Only the target changes here on the user-interface thread; Draw on the render thread does the
  // easing.
  target_.Set(GroupActiveColour());
}

void NamedGroup::MouseExited() {
  target_.Set(GroupInactiveColour());
}

void NamedGroup::Layout() {
  Box box;
  GetWindowBounds(box);
  float title_width = 0;
  // Without a main font there is no title and title_width stays 0. The first and last frame points
  // then coincide, so the top edge is closed.
  if (Font* font = manager_.MainFont()) {
    StaticText& text = manager_.GetStaticText();
    // The title takes the frame's colour as it eases.
    const int32_t item =
        text.AddString(title_, box.minX + 10, box.maxY - font->LineHeight() / 2 - font->Descender(),
                       current_.data());
    // This index is what SetVisible later uses to show or hide the title.
    title_item_.store(item, std::memory_order_relaxed);
    text.SetItemVisible(item, Visible());
    float height = 0;
    font->MeasureText(title_, &title_width, &height);
  }
  // The lines run through the centres of the box's outermost pixels: a line on a pixel edge
  // would be drawn in the pixel outside.
  const float left = box.minX + 0.5f;
  const float right = box.maxX - 0.5f;
  const float bottom = box.minY + 0.5f;
  const float top = box.maxY - 0.5f;
  // The top edge's gap runs from 10 units right of the box's left edge. For a box starting at x 0
  // with a 40-wide title, the gap spans 10 to 50.
  frame_ = {box.minX + 10,
            top,
            left,
            top,
            left,
            bottom,
            right,
            bottom,
            right,
            top,
            box.minX + 10 + title_width,
            top};
  // Keeps the window box for Group::HitTest to check during hover tracking.
  SetOwnBox(box);
}

void NamedGroup::SetVisible(bool visible) {
  Group::SetVisible(visible);
  const int32_t item = TitleItem();
  // A negative item means there is no title item to show or hide.
  if (manager_.MainFont() != nullptr && item >= 0) {
    manager_.GetStaticText().SetItemVisible(item, visible);
  }
}

}  // namespace QV
