// The interface between the GUI manager and every widget, group and display of the editor
// window (UIElement), and the batch drawers the manager owns beside them (Effect).
//
// Coordinates: x to the right, y up from the lower-left corner of the design area, one unit per
// design pixel. An element's bounds are in its parent group's frame; window coordinates add the
// positions of every ancestor. Drawing, Update, Layout and DrawStatic run on the render thread;
// mouse, key and visibility calls on the user-interface thread. State that crosses between them
// is kept to single words.
#pragma once

#include <atomic>
#include <cstdint>

namespace QV {

class Font;
class Group;
class Manager;

struct Point {
  float x = 0;
  float y = 0;
};

// A box on three axes. The empty box has its minima above its maxima, so that a union with it
// changes nothing and no point lies inside it.
struct Box {
  static constexpr float kEmptyMin = 1e10f;
  static constexpr float kEmptyMax = -1e10f;

  float minX = kEmptyMin;
  float minY = kEmptyMin;
  float minZ = kEmptyMin;
  float maxX = kEmptyMax;
  float maxY = kEmptyMax;
  float maxZ = kEmptyMax;

  static Box FromRect(float x, float y, float width, float height) {
    return {x, y, 0, x + width, y + height, 0};
  }
  bool IsEmpty() const { return minX > maxX || minY > maxY; }
  // Edges included.
  bool Contains(Point p) const { return minX <= p.x && p.x <= maxX && minY <= p.y && p.y <= maxY; }
  void Unite(const Box& other);
  void Offset(float x, float y, float z);
  float CentreX() const { return (minX + maxX) * 0.5f; }
  float CentreY() const { return (minY + maxY) * 0.5f; }
};

// Modifier bits of the mouse operations.
inline constexpr uint32_t kModifierAlt = 0x100;
inline constexpr uint32_t kModifierShift = 0x200;
inline constexpr uint32_t kModifierControl = 0x800;

// Set only while the manager finds the element under a moving pointer: groups with bounds of
// their own then answer for themselves. Kept per thread, as it only spans one hit test.
bool HoverTracking();
void SetHoverTracking(bool on);

class UIElement {
 public:
  // Elements are made through Manager::Create, which owns them.
  explicit UIElement(Manager& manager) : manager_(manager) {}
  virtual ~UIElement() = default;
  UIElement(const UIElement&) = delete;
  UIElement& operator=(const UIElement&) = delete;

  virtual void Update() {}
  virtual void Draw() {}
  virtual void DrawOverlay() {}
  // Extends the box by what the element covers, in its parent's frame; a plain element adds
  // nothing.
  virtual void UnionBounds(Box& box) {}
  virtual void MouseDown(Point point, uint32_t modifiers, int32_t click_count) {}
  virtual void MouseDragged(Point point, uint32_t modifiers) {}
  virtual void MouseUp(Point point, uint32_t modifiers) {}
  virtual void MouseEntered() {}
  virtual void MouseExited() {}
  virtual UIElement* HitTest(Point point) { return nullptr; }
  virtual void Layout() {}
  virtual void PostLayout() {}
  virtual void DrawStatic(Font* label_font) {}
  // True when the key was used; false lets the window's default handling run.
  virtual bool HandleKey(uint8_t key) { return false; }
  // `next` is the element that takes the focus, or null.
  virtual void LoseFocus(UIElement* next) {}
  // The parameter the host's menu is about when the element is clicked for the host; none: -1.
  virtual int32_t HostParameterIndex() const { return -1; }
  // The instance stops calling this element (its listeners go) and the element lets go of every
  // pointer into the instance: the element is about to outlive the editor, freed later by a render
  // thread left to finish alone. User-interface thread, whatever the render thread is doing: the
  // manager's Plugin() is already null.
  virtual void LeaveInstance() {}
  virtual void SetVisible(bool visible) { visible_.store(visible, std::memory_order_relaxed); }

  // The element's union in window coordinates, united into `box` (normally an empty box).
  void GetWindowBounds(Box& box);
  // Adds the positions of `group` and each of its ancestors to both corners of the box.
  static void OffsetByAncestors(const Group* group, Box& box);

  Manager& GetManager() const { return manager_; }
  Group* Parent() const { return parent_.load(std::memory_order_relaxed); }
  bool Visible() const { return visible_.load(std::memory_order_relaxed); }
  const Box& Bounds() const { return bounds_; }

 protected:
  // An element that stands for part of another takes that one's group, so that its window
  // bounds come out where the other's do.
  void TakeParentFrom(const UIElement& other) {
    parent_.store(other.Parent(), std::memory_order_relaxed);
  }

  Manager& manager_;
  Box bounds_;

 private:
  friend class Group;
  // Set while the editor is built, and again by hit tests of elements that stand for part of
  // another, while the render thread reads it for window bounds.
  std::atomic<Group*> parent_{nullptr};
  std::atomic<bool> visible_{true};
};

// The base of every interactive widget: bounds set from a rectangle, hit when the point lies in
// them. Its own visible flag does not stop hits; hiding works through the groups.
class ControlBase : public UIElement {
 public:
  explicit ControlBase(Manager& manager) : UIElement(manager) {}

  void UnionBounds(Box& box) override { box.Unite(bounds_); }
  UIElement* HitTest(Point point) override { return bounds_.Contains(point) ? this : nullptr; }

  void SetBounds(float x, float y, float width, float height) {
    bounds_ = Box::FromRect(x, y, width, height);
  }

 protected:
  uint8_t stepped_ = 0;
};

// A batch drawer owned by the manager (renderers, the static text). All on the render thread.
class Effect {
 public:
  Effect() = default;
  virtual ~Effect() = default;
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  virtual void Update() {}
  virtual void Draw() {}
  virtual void DrawLit() {}
  virtual void InitGL() {}
  virtual void ShutdownGL() {}
};

}  // namespace QV
