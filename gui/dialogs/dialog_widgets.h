// The widgets of the product's own dialogs, bound to plain values instead of plug-in parameters:
// a push button that acts only when released over it, a check box, a drop-down list of names, a
// field that takes digits and a framed group box. Texts that never change go into the cached
// background layer; what changes is drawn every frame.
//
// Threads as for every element: input on the user-interface thread, drawing on the render thread;
// what both touch is kept in single atomic words or behind a mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/core/element.h"
#include "gui/core/font.h"
#include "gui/widgets/button.h"

namespace QV {

// The colours of the dialogs.
struct DialogColours {
  static constexpr std::array<float, 4> kBackground{0.16f, 0.16f, 0.18f, 1};
  static constexpr std::array<float, 4> kText{0.85f, 0.85f, 0.85f, 1};
  static constexpr std::array<float, 4> kFrame{0.5f, 0.5f, 0.55f, 1};
  static constexpr std::array<float, 4> kField{0.8f, 0.8f, 0.85f, 1};
  static constexpr std::array<float, 4> kFieldFocused{0.8f, 1.0f, 0.8f, 1};
  static constexpr std::array<float, 4> kFieldText{0.1f, 0.1f, 0.1f, 1};
  static constexpr std::array<float, 4> kList{0.6f, 0.6f, 0.6f, 0.97f};
  static constexpr std::array<float, 4> kHighlight{1, 1, 1, 1};
  static constexpr std::array<float, 4> kCheck{1.0f, 0.5f, 0.2f, 1};
};

// A push button whose callback runs when the press ends over it; a release elsewhere cancels.
class DialogButton : public ZarnButton {
 public:
  DialogButton(Manager& manager, std::string label, Callback callback, float x, float y,
               float width, float height);

  void MouseUp(Point point, uint32_t modifiers) override;
};

class CheckBox : public ControlBase {
 public:
  static constexpr float kBoxSize = 10;

  using Callback = std::function<void(bool checked)>;

  // The square sits at the left edge, the label after it.
  CheckBox(Manager& manager, std::string label, bool checked, Callback callback, float x, float y,
           float width, float height);

  // A press ended over the box flips it and runs the callback with the new state.
  void MouseUp(Point point, uint32_t modifiers) override;
  void Draw() override;
  void DrawStatic(Font* label_font) override;

  bool Checked() const { return checked_.load(std::memory_order_relaxed); }
  const std::string& Label() const { return label_; }

 private:
  std::string label_;
  std::atomic<bool> checked_;
  Callback callback_;
  TextCache cache_;
};

// A closed box showing the chosen name; a press opens the list below it (above when there is no
// room), which then takes every press until it closes. Choosing: drag onto a name and release,
// or click the box and then click a name; a press anywhere else closes the list unchanged. A list
// longer than the window shows the rows that fit and scrolls while the pointer is dragged past its
// ends.
class ChoiceList : public ControlBase {
 public:
  using Callback = std::function<void(size_t index)>;

  // `selected` outside the names shows an empty box.
  ChoiceList(Manager& manager, std::vector<std::string> names, int32_t selected, Callback callback,
             float x, float y, float width, float height);

  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  void MouseDragged(Point point, uint32_t modifiers) override;
  void MouseUp(Point point, uint32_t modifiers) override;
  // While open every point belongs to the list.
  UIElement* HitTest(Point point) override;
  void Draw() override;
  void DrawOverlay() override;

  const std::vector<std::string>& Names() const { return names_; }
  int32_t Selected() const { return selected_.load(std::memory_order_relaxed); }
  bool IsOpen() const { return open_.load(std::memory_order_relaxed); }
  int32_t Highlighted() const { return highlighted_.load(std::memory_order_relaxed); }
  // The open list, in the parent's frame.
  Box ListBox() const;
  // The row under a point of the open list, or -1.
  int32_t RowAt(Point point) const;
  int32_t FirstRow() const { return first_row_.load(std::memory_order_relaxed); }
  int32_t VisibleRows() const { return rows_.load(std::memory_order_relaxed); }

 private:
  void Open();
  void Close();
  void Scroll(int32_t by);

  std::vector<std::string> names_;
  std::atomic<int32_t> selected_;
  Callback callback_;
  std::atomic<bool> open_{false};
  std::atomic<int32_t> highlighted_{-1};
  std::atomic<int32_t> first_row_{0};
  std::atomic<int32_t> rows_{0};
  std::atomic<float> list_bottom_{0};
  bool opening_press_ = false;  // the press that opened the list is still held
  TextCache name_cache_;
  std::vector<std::unique_ptr<TextCache>> row_caches_;
};

// A text field that takes digits only, up to a length: a click gives it the keyboard focus,
// digits are appended and Backspace takes the last one away.
class DigitField : public ControlBase {
 public:
  DigitField(Manager& manager, std::string text, size_t max_length, float x, float y, float width,
             float height);

  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  // Digits and Backspace; anything else is left to the window.
  bool HandleKey(uint8_t key) override;
  void Draw() override;

  std::string Text() const;

 private:
  mutable std::mutex mutex_;  // the text between the user-interface and render threads
  std::string text_;
  size_t max_length_;
  TextCache cache_;
};

// A thin frame with a title in a gap of its top edge, drawn into the background layer.
class GroupBox : public ControlBase {
 public:
  GroupBox(Manager& manager, std::string title, float x, float y, float width, float height);

  // Never hit: the controls inside take the input.
  UIElement* HitTest(Point) override { return nullptr; }
  void DrawStatic(Font* label_font) override;

 private:
  std::string title_;
  TextCache cache_;
};

}  // namespace QV
