/*
 * Implements a drop-down control over a parameter that has value names. The constructor reads and
 * trims the names, CurrentIndex maps the parameter value to one of them, and the mouse handlers
 * open, track and commit a list. MouseDown works out where the list goes on the user-interface
 * thread and hands a copy to the render thread through drawn_list_ before it publishes the
 * highlighted row; DrawList reads the row first and the copy after. highlighted_ also serves as
 * the open flag, with -1 meaning closed. PVDropDown changes only the colours and the static box,
 * and draws nothing while hidden.
 */
#include "gui/widgets/drop_down.h"

#include <algorithm>
#include <cmath>

#include "framework/module_base.h"
#include "gui/core/gl.h"

namespace QV {
namespace {

// Option names longer than this do not occur; longer ones are cut.
constexpr size_t kMaxNameLength = 127;

}  // namespace

DropDown::DropDown(Manager& manager, int32_t parameter_index, float x, float y, float width,
                   float height)
    : Control(manager, parameter_index), name_cache_(manager) {
  SetBounds(x, y, width, height);
  QvrlMirelockBase* plugin = record_.plugin;
  if (plugin == nullptr) return;
  CFRef<CFArray> names;
  // A failing call or a null array leaves names_ empty, so the control draws only its box and
  // never opens.
  if (plugin->GetParameterValueStrings(0, static_cast<uint32_t>(record_.index),
                                       names.OutPointer()) != 0 ||
      !names) {
    return;
  }
  for (size_t i = 0; i < names->Count(); ++i) {
    const CFString* name = names->StringAt(i);
    // A null entry still takes a slot, left empty, so indices keep matching the parameter's
    // values.
    std::string text = name != nullptr ? std::string(name->CString()) : std::string();
    if (text.size() > kMaxNameLength) text.resize(kMaxNameLength);
    names_.push_back(std::move(text));
  }
}

int32_t DropDown::CurrentIndex() const {
  if (names_.empty()) return -1;
  const float value = GetParameterValue(record_);
  const float last = static_cast<float>(names_.size() - 1);
  // NaN reads as the first name; any other value is truncated toward zero and then clamped. With 3
  // names, 2.7 gives 2, 5 gives 2 and -0.5 gives 0.
  const float limited = std::isnan(value) ? 0 : std::clamp(std::trunc(value), 0.0f, last);
  return static_cast<int32_t>(limited);
}

Box DropDown::ListBox() const {
  return Box::FromRect(list_.x, list_.bottom, list_.width, list_.height);
}

void DropDown::MouseDown(Point, uint32_t, int32_t) {
  // The touched parameter is set even when there are no names, so the press still counts as a
  // gesture.
  manager_.SetTouchedParameter(record_.index);
  // Without names there is no list to open.
  if (names_.empty()) return;
  const int32_t current = CurrentIndex();
  const float count = static_cast<float>(names_.size());
  Box window;
  GetWindowBounds(window);
  ListPlace list;
  list.item_height = window.maxY - window.minY;
  list.x = window.minX;
  list.width = window.maxX - window.minX;
  list.height = count * list.item_height;
  // Places the current row over the box. Rows run from the top down, and row i sits at bottom +
  // (count - 1 - i) * item_height. With 4 names, current 1, rows 20 high and window.minY 100,
  // bottom is 100 - 2 * 20 = 60, and row 1 starts at 60 + 40 = 100.
  list.bottom = window.minY - (count - static_cast<float>(current) - 1) * list.item_height;
  list.own_x = bounds_.minX;
  // The same bottom, moved into the element's own frame by the offset between its bounds and its
  // window bounds.
  list.own_bottom = list.bottom + bounds_.minY - window.minY;
  const float window_height = static_cast<float>(manager_.DesignHeight());
  float shift = 0;
  // A list that runs past the top is moved down. One that starts below 0 is moved up to 0 instead,
  // so a list taller than the window keeps its bottom at 0.
  if (list.bottom >= 0 && list.bottom + list.height > window_height) {
    shift = window_height - (list.bottom + list.height);
  } else if (list.bottom < 0) {
    shift = -list.bottom;
  }
  list.bottom += shift;
  list.own_bottom += shift;
  list_ = list;
  // This is handed over before the release store below, so a render thread that sees the list open
  // also sees this place.
  drawn_list_.Set(list);
  highlighted_.store(current, std::memory_order_release);
}

bool DropDown::InList(Point point, bool include_top_and_right) const {
  const float dx = point.x - list_.x;
  const float dy = point.y - list_.bottom;
  if (dx < 0 || dy < 0) return false;
  return include_top_and_right ? dx <= list_.width && dy <= list_.height
                               : dx < list_.width && dy < list_.height;
}

void DropDown::MouseDragged(Point point, uint32_t) {
  // Drags while closed, on a list with zero row height, or outside it are ignored, so the last
  // highlighted row stays.
  if (!Open() || list_.item_height <= 0 || !InList(point, true)) return;
  const float dy = point.y - list_.bottom;
  const int32_t last = static_cast<int32_t>(names_.size()) - 1;
  // (height - dy) / item_height counts rows from the top. With a height of 80 and rows of 20, dy
  // 65 gives row 0, and dy 0 (the bottom edge) gives 4, which min() turns into the last row, 3.
  highlighted_.store(std::min(static_cast<int32_t>((list_.height - dy) / list_.item_height), last),
                     std::memory_order_relaxed);
}

void DropDown::MouseUp(Point point, uint32_t modifiers) {
  const int32_t highlighted = Highlighted();
  // The test is strict here, so a release exactly on the top or right edge selects nothing,
  // although a drag there still highlights.
  if (highlighted >= 0 && InList(point, false)) {
    SetParameterValue(record_, static_cast<float>(highlighted));
  }
  // Clearing this closes the list whether or not a value was chosen.
  highlighted_.store(-1, std::memory_order_relaxed);
  Control::MouseUp(point, modifiers);
}

void DropDown::DrawName(const float* rgb) {
  Font* font = manager_.TextFieldFont();
  const int32_t current = CurrentIndex();
  if (font == nullptr || current < 0) return;
  const std::string& name = names_[static_cast<size_t>(current)];
  float width = 0;
  float height = 0;
  font->MeasureText(name, &width, &height);
  const float colour[4] = {rgb[0], rgb[1], rgb[2], 1};
  // Centred horizontally in the box, 2 units above its bottom.
  name_cache_.Update(font, name, bounds_.minX + ((bounds_.maxX - bounds_.minX) - width) / 2,
                     bounds_.minY + 2);
  name_cache_.Draw(font, colour);
}

void DropDown::DrawList(const float* box_rgba, const float* name_rgb, const float* highlight_rgb,
                        bool blend) {
  // Acquire: a list seen open comes with the place it was opened at.
  const int32_t highlighted = highlighted_.load(std::memory_order_acquire);
  // A closed list draws nothing.
  if (highlighted < 0) return;
  const ListPlace place = drawn_list_.Get();
  const Box list = Box::FromRect(place.own_x, place.own_bottom, place.width, place.height);
  DrawFilledQuad(list, box_rgba, blend);
  Font* font = manager_.TextFieldFont();
  if (font == nullptr) return;
  // The caches only grow, one per name, and are created the first time the list is drawn with a
  // font.
  if (item_caches_.size() < names_.size()) {
    while (item_caches_.size() < names_.size()) {
      item_caches_.push_back(std::make_unique<TextCache>(manager_));
    }
  }
  const size_t count = names_.size();
  for (size_t i = 0; i < count; ++i) {
    float width = 0;
    float height = 0;
    font->MeasureText(names_[i], &width, &height);
    const float* rgb = static_cast<int32_t>(i) == highlighted ? highlight_rgb : name_rgb;
    const float colour[4] = {rgb[0], rgb[1], rgb[2], 1};
    // Rows are placed as in MouseDown, with the first name on top and each name 1 unit above its
    // row's bottom.
    const float y = place.own_bottom + static_cast<float>(count - 1 - i) * place.item_height + 1;
    item_caches_[i]->Update(font, names_[i], place.own_x + (place.width - width) / 2, y);
    item_caches_[i]->Draw(font, colour);
  }
}

void DropDown::Draw() {
  DrawOutline(bounds_, 0, 1, 0);
  static constexpr float kGreen[3] = {0, 1, 0};
  DrawName(kGreen);
}

void DropDown::DrawOverlay() {
  static constexpr float kBox[4] = {0, 0.5f, 0, 1};
  static constexpr float kName[3] = {0, 1, 0};
  static constexpr float kHighlight[3] = {1, 1, 0};
  DrawList(kBox, kName, kHighlight, false);
}

void PVDropDown::Draw() {
  // A hidden PVDropDown draws neither its name nor, in DrawOverlay, its list.
  if (!Visible()) return;
  static constexpr float kName[3] = {0.1f, 0.1f, 0.1f};
  DrawName(kName);
}

void PVDropDown::DrawStatic(Font*) {
  static constexpr float kBox[4] = {0.8f, 0.8f, 0.85f, 1};
  Box box;
  GetWindowBounds(box);
  // Fills the whole window-bounds box as the static background that the name is drawn over.
  DrawFilledQuad(box, kBox, false);
}

void PVDropDown::DrawOverlay() {
  if (!Visible()) return;
  static constexpr float kBox[4] = {0.6f, 0.6f, 0.6f, 0.95f};
  static constexpr float kName[3] = {0.1f, 0.1f, 0.1f};
  static constexpr float kHighlight[3] = {1, 1, 1};
  DrawList(kBox, kName, kHighlight, true);
}

}  // namespace QV
