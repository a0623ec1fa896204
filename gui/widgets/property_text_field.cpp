/*
 * Keeps one string property of the plug-in on screen and lets the user edit it. The constructor
 * registers OnPropertyChanged with the plug-in and reads the value once. RefreshFromProperty
 * copies the value into text_ under mutex_ and sets pending_. Layout adds the static-text item and
 * records its index. Update, on the render thread, moves pending text into that item, cut to fit
 * by ShownText. MouseDown opens the dialog and writes the answer back through
 * SetPropertyAndNotify, so the new text returns through the same listener path.
 */
#include "gui/widgets/property_text_field.h"

#include <optional>
#include <utility>
#include <vector>

#include "framework/module_base.h"
#include "gui/core/font.h"
#include "gui/core/gl.h"
#include "gui/core/manager.h"
#include "gui/widgets/control.h"
#include "platform/ui/dialog_service.h"

namespace QV {
namespace {

// Passed to EaseColour on every Draw as the highlight moves toward its target colour.
constexpr float kEaseKeep = 0.85f;
// When both the current and the target alpha are below this, the highlight counts as gone and Draw
// draws nothing.
constexpr float kInvisibleAlpha = 0.001f;
// A property claiming more than this is not a text the field shows.
constexpr uint32_t kMaxPropertySize = 1u << 16;
// Room kept clear between the text and either side of the field.
constexpr float kTextInset = 3;

// At most `limit` bytes, never ending inside a character of several bytes.
std::string CutText(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // Starts at the first byte to drop and steps back over continuation bytes (10xxxxxx). For
  // example, "aé" (0x61 0xC3 0xA9) with limit 2 stops at 1 and gives "a".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string PropertyTextField::ShownText(Font& font, std::string_view text, const Box& box) {
  // A path is told apart by its file's name at the end; other texts by their start.
  const TextCut cut = text.find('/') != std::string_view::npos ? TextCut::kStart : TextCut::kEnd;
  // The usable width is the box less kTextInset on each side: a box 100 wide leaves 94.
  return FitText(font, text, box.maxX - box.minX - 2 * kTextInset, cut);
}

PropertyTextField::PropertyTextField(Manager& manager, uint32_t property_id, std::string message,
                                     float x, float y, float width, float height)
    : ControlBase(manager), property_id_(property_id), message_(std::move(message)) {
  SetBounds(x, y, width, height);
  // Once, here on the user-interface thread: GL starts must not register it again.
  if (QvrlMirelockBase* plugin = manager_.Plugin()) {
    plugin->AddPropertyListener(property_id_, &PropertyTextField::OnPropertyChanged, this);
    listened_ = plugin;
  }
  RefreshFromProperty();
}

PropertyTextField::~PropertyTextField() {
  // The listener is removed here so the plug-in cannot call back into a destroyed field.
  LeaveInstance();
}

void PropertyTextField::LeaveInstance() {
  if (listened_ == nullptr) return;
  // std::exchange clears listened_ first, so a second call, such as LeaveInstance followed by the
  // destructor, does nothing.
  std::exchange(listened_, nullptr)
      ->RemovePropertyListener(property_id_, &PropertyTextField::OnPropertyChanged, this);
}

void PropertyTextField::OnPropertyChanged(void* user_data, QvrlAuBase*, uint32_t id, uint32_t,
                                          uint32_t) {
  auto* field = static_cast<PropertyTextField*>(user_data);
  // user_data is the `this` given at registration; notifications for other ids are ignored.
  if (id == field->property_id_) field->RefreshFromProperty();
}

void PropertyTextField::RefreshFromProperty() {
  QvrlMirelockBase* plugin = manager_.Plugin();
  if (plugin == nullptr) return;
  uint32_t size = 0;
  // If the size query fails, or the size is over kMaxPropertySize, the previous text stays.
  if (plugin->GetPropertyInfo(property_id_, 0, 0, &size, nullptr) != 0) return;
  if (size > kMaxPropertySize) return;
  // One extra byte for a terminator, which is forced below even if the plug-in fills every byte.
  std::vector<char> buffer(size + 1, '\0');
  if (plugin->GetProperty(property_id_, 0, 0, buffer.data(), size + 1) != 0) return;
  buffer[size] = '\0';
  std::lock_guard lock(mutex_);
  // The copy stops at the first NUL, so anything after an embedded NUL is dropped.
  text_ = buffer.data();
  pending_ = true;
}

std::string PropertyTextField::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void PropertyTextField::Layout() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = text_;
    // The item created below already holds this text, so nothing is left pending.
    pending_ = false;
  }
  Font* font = manager_.MainFont();
  // Without a font no item is made and text_item_ stays -1, so Update and SetVisible leave the
  // static text alone.
  if (font == nullptr) return;
  Box box;
  GetWindowBounds(box);
  std::string shown = ShownText(*font, text, box);
  const Point origin = CentredTextOrigin(*font, shown, box);
  StaticText& static_text = manager_.GetStaticText();
  const int32_t item =
      static_text.AddString(std::move(shown), origin.x, origin.y, kTextColour.data());
  text_item_.store(item, std::memory_order_relaxed);
  static_text.SetItemVisible(item, Visible());
}

void PropertyTextField::Update() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // pending_ is cleared even when no item exists yet, because Layout reads text_ itself.
    if (!pending_) return;
    pending_ = false;
    text = text_;
  }
  const int32_t item = TextItem();
  if (item < 0) return;
  Box box;
  GetWindowBounds(box);
  // Without a font the whole text is passed on, uncut.
  if (Font* font = manager_.MainFont()) text = ShownText(*font, text, box);
  manager_.GetStaticText().SetItemText(item, std::move(text), box);
}

void PropertyTextField::Draw() {
  const std::array<float, 4>& target =
      hovered_.load(std::memory_order_relaxed) && Editable() ? kHoverColour : kRestColour;
  // Once the highlight has faded out and is not hovered, nothing is drawn.
  if (current_[3] < kInvisibleAlpha && target[3] < kInvisibleAlpha) return;
  EaseColour(current_.data(), target.data(), kEaseKeep);
  glEnable(GL_BLEND);
  // Additive blending brightens whatever lies beneath. The standard alpha blend is restored
  // afterwards.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glColor4fv(current_.data());
  glBegin(GL_QUADS);
  glVertex2f(bounds_.minX, bounds_.minY);
  glVertex2f(bounds_.maxX, bounds_.minY);
  glVertex2f(bounds_.maxX, bounds_.maxY);
  glVertex2f(bounds_.minX, bounds_.maxY);
  glEnd();
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_BLEND);
}

void PropertyTextField::DrawStatic(Font*) {
  Box box;
  GetWindowBounds(box);
  DrawFilledQuad(box, kBoxColour.data(), true);
}

void PropertyTextField::MouseDown(Point, uint32_t, int32_t) {
  if (Editable()) EditInDialog();
}

void PropertyTextField::MouseEntered() {
  hovered_.store(true, std::memory_order_relaxed);
}

void PropertyTextField::MouseExited() {
  hovered_.store(false, std::memory_order_relaxed);
}

void PropertyTextField::SetVisible(bool visible) {
  // The text item lives in the shared static text, so it has to be hidden or shown separately from
  // the control.
  ControlBase::SetVisible(visible);
  const int32_t item = TextItem();
  if (manager_.MainFont() != nullptr && item >= 0) {
    manager_.GetStaticText().SetItemVisible(item, visible);
  }
}

void PropertyTextField::EditInDialog() {
  const std::optional<std::string> entered =
      platform::ui::Dialogs().EnterText("Enter Property", message_, Text());
  QvrlMirelockBase* plugin = manager_.Plugin();
  // A cancelled dialog (an empty optional) or a missing plug-in writes nothing.
  if (!entered || plugin == nullptr) return;
  // Limited to kMaxEnteredLength bytes and cut only at a character boundary.
  const std::string text = CutText(*entered, kMaxEnteredLength);
  // With its terminator; the listener then shows it.
  plugin->SetPropertyAndNotify(property_id_, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

}  // namespace QV
