/*
 * Implements the editor's dialog controls, all drawn with GL in y-up coordinates where maxY is the
 * top edge: a button, a check box, a drop-down choice list, a digit-only field and a framed group
 * box. Values that the mouse and key handlers change and Draw reads are kept in atomics with
 * relaxed order; the digit field's text is kept under a mutex instead. Each text goes through a
 * TextCache that is updated with its position just before it is drawn. While a ChoiceList is open,
 * it claims every hit and draws its rows in DrawOverlay.
 */
#include "gui/dialogs/dialog_widgets.h"

#include <algorithm>
#include <cmath>

#include "gui/core/gl.h"
#include "gui/core/manager.h"
#include "gui/widgets/control.h"
#include "gui/widgets/text_field.h"

namespace QV {
namespace {

constexpr float kTextInset = 3;

// Pen start of a text at the left of a box, centred upright.
Point LeftTextOrigin(Font& font, std::string_view text, const Box& box) {
  // Only the vertical centre is kept; the text starts kTextInset (3) units in from the box's left
  // edge.
  const Point centred = CentredTextOrigin(font, text, box);
  return {box.minX + kTextInset, centred.y};
}

}  // namespace

// ---- DialogButton -----------------------------------------------------------------------------

DialogButton::DialogButton(Manager& manager, std::string label, Callback callback, float x, float y,
                           float width, float height)
    : ZarnButton(manager, std::move(label), std::move(callback), x, y, width, height, kHoverNone) {}

void DialogButton::MouseUp(Point point, uint32_t) {
  // A press that is dragged off the button and released elsewhere runs nothing.
  if (bounds_.Contains(point)) RunCallback();
}

// ---- CheckBox ---------------------------------------------------------------------------------

CheckBox::CheckBox(Manager& manager, std::string label, bool checked, Callback callback, float x,
                   float y, float width, float height)
    : ControlBase(manager),
      label_(std::move(label)),
      checked_(checked),
      callback_(std::move(callback)),
      cache_(manager) {
  SetBounds(x, y, width, height);
}

void CheckBox::MouseUp(Point point, uint32_t) {
  // Toggles only on a release inside the control, then reports the new state.
  if (!bounds_.Contains(point)) return;
  const bool now = !Checked();
  checked_.store(now, std::memory_order_relaxed);
  if (callback_) callback_(now);
}

void CheckBox::Draw() {
  const float middle = bounds_.CentreY();
  // The square is kBoxSize wide, one unit in from the left and vertically centred. Its bottom is
  // floored to a whole unit.
  const Box square =
      Box::FromRect(bounds_.minX + 1, std::floor(middle - kBoxSize / 2), kBoxSize, kBoxSize);
  DrawFilledQuad(square, DialogColours::kField.data(), false);
  if (Checked()) {
    // The check mark is the square shrunk by 2 on each side.
    Box mark = square;
    mark.minX += 2;
    mark.minY += 2;
    mark.maxX -= 2;
    mark.maxY -= 2;
    DrawFilledQuad(mark, DialogColours::kCheck.data(), false);
  }
}

void CheckBox::DrawStatic(Font* label_font) {
  if (label_font == nullptr) return;
  Box box;
  GetWindowBounds(box);
  // The label starts 4 units past the square.
  box.minX += kBoxSize + 4;
  const Point origin = LeftTextOrigin(*label_font, label_, box);
  cache_.Update(label_font, label_, origin.x, origin.y);
  cache_.Draw(label_font, DialogColours::kText.data());
}

// ---- ChoiceList -------------------------------------------------------------------------------

ChoiceList::ChoiceList(Manager& manager, std::vector<std::string> names, int32_t selected,
                       Callback callback, float x, float y, float width, float height)
    : ControlBase(manager),
      names_(std::move(names)),
      selected_(selected >= 0 && static_cast<size_t>(selected) < names_.size() ? selected : -1),
      callback_(std::move(callback)),
      name_cache_(manager) {
  SetBounds(x, y, width, height);
}

// Every row is as tall as the closed box. The list's bottom is the one chosen by Open, and its
// height is that row height times the visible rows.
Box ChoiceList::ListBox() const {
  const float row_height = bounds_.maxY - bounds_.minY;
  return Box::FromRect(bounds_.minX, list_bottom_.load(std::memory_order_relaxed),
                       bounds_.maxX - bounds_.minX, row_height * static_cast<float>(VisibleRows()));
}

// Rows count down from the list's top, with the bottom edge excluded and the top edge included.
// For example, with maxY 300 and row height 20, a point at y 265 gives (300-265)/20 = 1, which is
// the second visible row. The std::min keeps the result within the visible rows.
int32_t ChoiceList::RowAt(Point point) const {
  if (!IsOpen()) return -1;
  const Box list = ListBox();
  const float row_height = bounds_.maxY - bounds_.minY;
  if (row_height <= 0 || point.x < list.minX || point.x >= list.maxX || point.y <= list.minY ||
      point.y > list.maxY) {
    return -1;
  }
  const auto row = static_cast<int32_t>((list.maxY - point.y) / row_height);
  return FirstRow() + std::min(row, VisibleRows() - 1);
}

// Shows as many rows as fit in the design height, at least 1. For example, with 5 names, row
// height 20 and a design height of 400, fitting is 20, so rows is 5 and the list is 100 tall.
void ChoiceList::Open() {
  if (names_.empty()) return;
  const float row_height = bounds_.maxY - bounds_.minY;
  if (row_height <= 0) return;
  const float window_height = static_cast<float>(manager_.DesignHeight());
  const auto count = static_cast<int32_t>(names_.size());
  const auto fitting = static_cast<int32_t>(std::floor(window_height / row_height));
  const int32_t rows = std::clamp(count, 1, std::max(fitting, 1));
  const float height = row_height * static_cast<float>(rows);
  // Below the box where it fits, else above it, else against the window's bottom edge.
  float bottom = bounds_.minY - height;
  // For example, with a box at minY 50 and maxY 70, bottom is 50-100 = -50. Since 70+100 fits in
  // 400, the list starts at the box's top, 70.
  if (bottom < 0) bottom = bounds_.maxY + height <= window_height ? bounds_.maxY : 0;
  const int32_t selected = std::max(Selected(), 0);
  rows_.store(rows, std::memory_order_relaxed);
  // The first row puts the selection in the middle where possible. For example, with 30 names, 20
  // rows and selection 10, clamp(10-10, 0, 10) gives 0. With no selection, the first name is
  // highlighted.
  first_row_.store(std::clamp(selected - rows / 2, 0, count - rows), std::memory_order_relaxed);
  list_bottom_.store(bottom, std::memory_order_relaxed);
  highlighted_.store(selected, std::memory_order_relaxed);
  open_.store(true, std::memory_order_relaxed);
}

void ChoiceList::Close() {
  open_.store(false, std::memory_order_relaxed);
  highlighted_.store(-1, std::memory_order_relaxed);
}

void ChoiceList::Scroll(int32_t by) {
  const auto count = static_cast<int32_t>(names_.size());
  // The upper bound keeps the last page full; std::max with 0 handles lists shorter than the
  // visible rows.
  const int32_t first = std::clamp(FirstRow() + by, 0, std::max(count - VisibleRows(), 0));
  first_row_.store(first, std::memory_order_relaxed);
}

UIElement* ChoiceList::HitTest(Point point) {
  // While open, every point belongs to the list, so a press outside it still arrives here and
  // closes it.
  if (IsOpen()) return this;
  return ControlBase::HitTest(point);
}

void ChoiceList::MouseDown(Point point, uint32_t, int32_t) {
  if (!IsOpen()) {
    Open();
    // Marks this press as the one that opened the list, so that its release on the box leaves the
    // list open.
    opening_press_ = true;
    return;
  }
  opening_press_ = false;
  const int32_t row = RowAt(point);
  // A press outside the rows, including on the closed box itself, closes the list.
  if (row < 0) {
    Close();
    return;
  }
  highlighted_.store(row, std::memory_order_relaxed);
}

void ChoiceList::MouseDragged(Point point, uint32_t) {
  if (!IsOpen()) return;
  const Box list = ListBox();
  if (point.x >= list.minX && point.x < list.maxX) {
    // Dragging below the list, within its width, scrolls down one row and highlights the bottom
    // row. Dragging above it, but not onto the box, scrolls up one row and highlights the top row.
    if (point.y <= list.minY) {
      Scroll(1);
      highlighted_.store(FirstRow() + VisibleRows() - 1, std::memory_order_relaxed);
      return;
    }
    if (point.y > list.maxY && !bounds_.Contains(point)) {
      Scroll(-1);
      highlighted_.store(FirstRow(), std::memory_order_relaxed);
      return;
    }
  }
  const int32_t row = RowAt(point);
  if (row >= 0) highlighted_.store(row, std::memory_order_relaxed);
}

void ChoiceList::MouseUp(Point point, uint32_t) {
  if (!IsOpen()) return;
  const int32_t row = RowAt(point);
  // A release on a row closes the list, makes that row the selection and passes its index to the
  // callback.
  if (row >= 0) {
    Close();
    selected_.store(row, std::memory_order_relaxed);
    if (callback_) callback_(static_cast<size_t>(row));
    return;
  }
  // A click on the box leaves the list open for the next press; any other release closes it.
  const bool keep_open = opening_press_ && bounds_.Contains(point);
  opening_press_ = false;
  if (!keep_open) Close();
}

void ChoiceList::Draw() {
  DrawFilledQuad(bounds_, DialogColours::kField.data(), false);
  Font* font = manager_.TextFieldFont();
  const int32_t selected = Selected();
  // With no selection or no font, only the empty field is drawn.
  if (font == nullptr || selected < 0) return;
  const std::string& name = names_[static_cast<size_t>(selected)];
  const Point origin = LeftTextOrigin(*font, name, bounds_);
  name_cache_.Update(font, name, origin.x, origin.y);
  name_cache_.Draw(font, DialogColours::kFieldText.data());
}

void ChoiceList::DrawOverlay() {
  if (!IsOpen()) return;
  const Box list = ListBox();
  DrawFilledQuad(list, DialogColours::kList.data(), true);
  DrawOutline(list, DialogColours::kFrame[0], DialogColours::kFrame[1], DialogColours::kFrame[2]);
  Font* font = manager_.TextFieldFont();
  if (font == nullptr) return;
  const int32_t rows = VisibleRows();
  // One cache is kept per visible row. The set grows as needed and is never shrunk.
  while (row_caches_.size() < static_cast<size_t>(rows)) {
    row_caches_.push_back(std::make_unique<TextCache>(manager_));
  }
  const float row_height = bounds_.maxY - bounds_.minY;
  const int32_t first = FirstRow();
  const int32_t highlighted = Highlighted();
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t index = first + i;
    if (index >= static_cast<int32_t>(names_.size())) break;
    // Row i is drawn downwards from the list's top, matching the numbering in RowAt.
    const float top = list.maxY - row_height * static_cast<float>(i);
    const Box row = Box::FromRect(list.minX, top - row_height, list.maxX - list.minX, row_height);
    const std::string& name = names_[static_cast<size_t>(index)];
    const Point origin = LeftTextOrigin(*font, name, row);
    const float* colour =
        index == highlighted ? DialogColours::kHighlight.data() : DialogColours::kFieldText.data();
    row_caches_[static_cast<size_t>(i)]->Update(font, name, origin.x, origin.y);
    row_caches_[static_cast<size_t>(i)]->Draw(font, colour);
  }
}

// ---- DigitField -------------------------------------------------------------------------------

DigitField::DigitField(Manager& manager, std::string text, size_t max_length, float x, float y,
                       float width, float height)
    : ControlBase(manager), text_(std::move(text)), max_length_(max_length), cache_(manager) {
  SetBounds(x, y, width, height);
}

std::string DigitField::Text() const {
  // Returns a copy, taken under the mutex because HandleKey changes the text.
  std::lock_guard lock(mutex_);
  return text_;
}

void DigitField::MouseDown(Point, uint32_t, int32_t) {
  // The window takes the keyboard first, when there is a bridge. Then this field becomes the focus
  // element, so key presses reach HandleKey.
  if (ManagerPlatformBridge* bridge = manager_.Bridge()) bridge->SetFocus();
  manager_.SetFocusElement(this);
}

bool DigitField::HandleKey(uint8_t key) {
  std::lock_guard lock(mutex_);
  // Backspace and digits answer true even when nothing changes, because the text is already empty
  // or full. Any other key answers false.
  if (key == kKeyBackspace) {
    if (!text_.empty()) text_.pop_back();
    return true;
  }
  if (key >= '0' && key <= '9') {
    if (text_.size() < max_length_) text_.push_back(static_cast<char>(key));
    return true;
  }
  return false;
}

void DigitField::Draw() {
  const bool focused = manager_.FocusElement() == this;
  DrawFilledQuad(bounds_, (focused ? DialogColours::kFieldFocused : DialogColours::kField).data(),
                 false);
  Font* font = manager_.TextFieldFont();
  if (font == nullptr) return;
  const std::string text = Text();
  // An empty field is placed as if it held "0", so the caret keeps the height it has with digits.
  const Point origin = LeftTextOrigin(*font, text.empty() ? std::string_view("0") : text, bounds_);
  const float end = cache_.Update(font, text, origin.x, origin.y);
  cache_.Draw(font, DialogColours::kFieldText.data());
  if (focused) {
    // The caret lies over the text's last pixels, so the text goes first.
    manager_.Texts().Flush();
    // The caret after the last digit.
    const Box caret = Box::FromRect(end + 1, bounds_.minY + 2, 1, bounds_.maxY - bounds_.minY - 4);
    DrawFilledQuad(caret, DialogColours::kFieldText.data(), false);
  }
}

// ---- GroupBox ---------------------------------------------------------------------------------

GroupBox::GroupBox(Manager& manager, std::string title, float x, float y, float width, float height)
    : ControlBase(manager), title_(std::move(title)), cache_(manager) {
  SetBounds(x, y, width, height);
}

void GroupBox::DrawStatic(Font* label_font) {
  Box box;
  GetWindowBounds(box);
  // The frame is drawn on the group's window bounds; the title is optional.
  DrawOutline(box, DialogColours::kFrame[0], DialogColours::kFrame[1], DialogColours::kFrame[2]);
  if (label_font == nullptr || title_.empty()) return;
  const float width = label_font->TextAdvance(title_);
  const float line = label_font->LineHeight();
  // The title sits in a gap of the top edge.
  const Box gap = Box::FromRect(box.minX + 6, box.maxY - line / 2, width + 6, line);
  DrawFilledQuad(gap, DialogColours::kBackground.data(), false);
  const Point origin = CentredTextOrigin(*label_font, title_, gap);
  cache_.Update(label_font, title_, origin.x, origin.y);
  cache_.Draw(label_font, DialogColours::kText.data());
}

}  // namespace QV
