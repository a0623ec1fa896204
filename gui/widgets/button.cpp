/*
 * Implements the editor's buttons, the replaceable source of MIDI output device names, and the
 * ButtonFace look. The behaviour classes turn mouse events into callbacks, states or property
 * writes. The Zarn classes and MrlkButton add a ButtonFace on top: hover or state sets its target
 * colour, Draw eases towards that colour each frame, and Layout places the label in the manager's
 * static text. Property buttons read the editor share in Update but read and write the instance
 * itself on mouse events. A mutex guards the name source, so it can be replaced while another
 * thread lists devices.
 */
#include "gui/widgets/button.h"

#include <mutex>
#include <optional>

#include "framework/module_base.h"
#include "gui/core/font.h"
#include "gui/core/manager.h"
#include "platform/midiout/midi_output.h"
#include "platform/ui/dialog_service.h"

namespace QV {
namespace {

constexpr float kLabelColour[4] = {0.8f, 0.8f, 0.8f, 1};
// Each frame keeps 85% of the current colour, so after 10 frames about 0.85^10 ≈ 20% of the gap to
// the target is left. The switch's 0.5 leaves 1/8 after 3 frames.
constexpr float kEaseKeep = 0.85f;
constexpr float kSwitchEaseKeep = 0.5f;

// The mutex is a function-local static, so it exists on first use whatever the order of static
// initialisation.
std::mutex& NameSourceMutex() {
  static std::mutex mutex;
  return mutex;
}

// The devices the MIDI sender opens by name.
MidiOutputNameSource& NameSource() {
  static MidiOutputNameSource source = platform::ListMidiOutputDevices;
  return source;
}

}  // namespace

void SetMidiOutputNameSource(MidiOutputNameSource source) {
  std::lock_guard lock(NameSourceMutex());
  // An empty source puts the platform lister back.
  NameSource() = source ? std::move(source) : platform::ListMidiOutputDevices;
}

std::vector<std::string> MidiOutputDeviceNames() {
  // The function is copied under the lock and called outside it, so a slow device listing does not
  // hold the mutex, and a concurrent replacement cannot change the function while it runs.
  MidiOutputNameSource source;
  {
    std::lock_guard lock(NameSourceMutex());
    source = NameSource();
  }
  return source ? source() : std::vector<std::string>{};
}

// ---- ButtonFace -------------------------------------------------------------------------------

void ButtonFace::PlaceLabel(UIElement& element, const std::string& label) {
  Manager& manager = element.GetManager();
  Font* font = manager.MainFont();
  // Without a main font no label is added; label_item_ keeps its value (-1 until placed), and
  // SetVisible then does nothing.
  if (font == nullptr) return;
  Box box;
  element.GetWindowBounds(box);
  const Point origin = CentredTextOrigin(*font, label, box);
  StaticText& text = manager.GetStaticText();
  const int32_t item = text.AddString(label, origin.x, origin.y, kLabelColour);
  // Stored atomically because SetVisible reads it through LabelItem.
  label_item_.store(item, std::memory_order_relaxed);
  // The new label starts with the element's current visibility.
  text.SetItemVisible(item, element.Visible());
}

void ButtonFace::SetVisible(Manager& manager, bool visible) {
  const int32_t item = LabelItem();
  if (manager.MainFont() != nullptr && item >= 0) {
    manager.GetStaticText().SetItemVisible(item, visible);
  }
}

void ButtonFace::Draw(const Box& bounds, float keep) {
  // The target is copied once, because SetTarget may change it from another thread during the
  // frame.
  const std::array<float, 4> target = target_.Get();
  EaseColour(current_.data(), target.data(), keep);
  DrawFilledQuad(bounds, current_.data(), true);
}

// ---- Button -----------------------------------------------------------------------------------

Button::Button(Manager& manager, std::string label, Callback callback, float x, float y,
               float width, float height, int32_t hover_id)
    : ControlBase(manager),
      label_(std::move(label)),
      callback_(std::move(callback)),
      hover_id_(hover_id) {
  SetBounds(x, y, width, height);
}

void Button::Draw() {
  DrawOutline(bounds_, 0, 1, 0);
}

void Button::RunCallback() {
  // The callback may be empty; PropertyButton passes nullptr.
  if (callback_) callback_(*this);
}

// Runs on every release, whether or not the pointer is still over the button.
void Button::MouseUp(Point, uint32_t) {
  RunCallback();
}

void Button::MouseEntered() {
  manager_.SetHoveredId(hover_id_);
  manager_.SetHoveredElement(this);
}

void Button::MouseExited() {
  // The hovered id is cleared only if it is still this button's, so an enter on another element
  // that came first is not undone.
  if (manager_.HoveredId() == hover_id_) manager_.SetHoveredId(kHoverNone);
}

StatefulButton::StatefulButton(Manager& manager, std::string label, Callback callback, float x,
                               float y, float width, float height, int32_t hover_id, bool toggle)
    : Button(manager, std::move(label), std::move(callback), x, y, width, height, hover_id),
      state_(toggle ? 0 : 1),
      toggle_(toggle) {}

void StatefulButton::MouseDown(Point, uint32_t, int32_t) {
  // A push button drops to 0 while held; a toggle flips between 0 and 1.
  SetState(toggle_ ? !State() : 0);
  RunCallback();
}

void StatefulButton::MouseUp(Point, uint32_t) {
  // A toggle keeps its state on release.
  if (!toggle_) SetState(1);
}

PropertyButton::PropertyButton(Manager& manager, std::string label, uint32_t property_id, float x,
                               float y, float width, float height, int32_t hover_id, uint32_t mode)
    : Button(manager, std::move(label), nullptr, x, y, width, height, hover_id),
      mode_(mode),
      property_id_(property_id) {}

void PropertyButton::Update() {
  // The drawing thread calls this: it reads the flag the instance shares, never the instance,
  // which may be gone by the time a held thread goes on.
  const EditorShare* share = manager_.Share();
  if (share == nullptr) return;
  // A property without a flag in the share leaves the state as it was.
  if (const std::optional<bool> on = share->Flag(property_id_)) {
    state_.store(*on ? 1 : 0, std::memory_order_relaxed);
  }
}

void PropertyButton::ReadFromInstance() {
  QvrlMirelockBase* plugin = manager_.Plugin();
  if (plugin == nullptr) return;
  uint8_t state = 0;
  // The state is taken only when GetProperty answers 0; otherwise the last state stays.
  if (plugin->GetProperty(property_id_, 0, 0, &state, 1) == 0) {
    state_.store(state, std::memory_order_relaxed);
  }
}

void PropertyButton::Write() {
  QvrlMirelockBase* plugin = manager_.Plugin();
  if (plugin == nullptr) return;
  const uint8_t state = State();
  plugin->SetPropertyAndNotify(property_id_, &state, 1);
}

void PropertyButton::MouseDown(Point, uint32_t, int32_t) {
  // The user-interface thread, the instance alive: the state flipped is the instance's own.
  ReadFromInstance();
  if (mode_ == kIndicator) return;
  // Momentary writes 0 here and 1 on release; toggle writes 1 from 0 and 0 from 1.
  state_.store(mode_ == kMomentary ? 0 : !State(), std::memory_order_relaxed);
  Write();
}

void PropertyButton::MouseUp(Point, uint32_t) {
  if (mode_ != kMomentary) return;
  state_.store(1, std::memory_order_relaxed);
  Write();
}

// ---- the looks ----------------------------------------------------------------------------------

template <typename Base>
void ZarnHoverButton<Base>::Draw() {
  face_.Draw(this->bounds_, kEaseKeep);
}

template <typename Base>
void ZarnHoverButton<Base>::MouseEntered() {
  face_.SetTarget(ButtonFace::kHover);
  Base::MouseEntered();
}

template <typename Base>
void ZarnHoverButton<Base>::MouseExited() {
  face_.SetTarget(ButtonFace::kNormal);
  Base::MouseExited();
}

template <typename Base>
void ZarnHoverButton<Base>::Layout() {
  face_.PlaceLabel(*this, this->label_);
}

template <typename Base>
void ZarnHoverButton<Base>::SetVisible(bool visible) {
  Base::SetVisible(visible);
  face_.SetVisible(this->manager_, visible);
}

// The template's members are defined here, so only these two bases are instantiated for other
// files to use.
template class ZarnHoverButton<Button>;
template class ZarnHoverButton<StatefulButton>;

void ZarnPropertyButton::Update() {
  PropertyButton::Update();
  // Any non-zero state lights the face.
  face_.SetTarget(State() != 0 ? ButtonFace::kOn : ButtonFace::kNormal);
}

void ZarnPropertyButton::Draw() {
  face_.Draw(bounds_, kEaseKeep);
}

void ZarnPropertyButton::Layout() {
  face_.PlaceLabel(*this, label_);
}

void ZarnPropertyButton::SetVisible(bool visible) {
  PropertyButton::SetVisible(visible);
  face_.SetVisible(manager_, visible);
}

MrlkButton::MrlkButton(Manager& manager, std::string label, float x, float y, float width,
                       float height, int32_t parameter_index)
    : Control(manager, parameter_index), label_(std::move(label)) {
  SetBounds(x, y, width, height);
}

void MrlkButton::Update() {
  RefreshNormalized();
  face_.SetTarget(Normalized() != 0 ? ButtonFace::kOn : ButtonFace::kNormal);
}

void MrlkButton::Draw() {
  face_.Draw(bounds_, kSwitchEaseKeep);
}

void MrlkButton::MouseDown(Point point, uint32_t modifiers, int32_t click_count) {
  // The switch is read now rather than from the last frame, and set inside the gesture.
  Control::MouseDown(point, modifiers, click_count);
  // The value is read from the parameter now: a position of 0 goes to 1.0, and any other, e.g.
  // 0.3, goes to 0. RefreshNormalized then reads the write back.
  SetNormalized(GetNormalized(record_) == 0 ? 1.0f : 0.0f);
  RefreshNormalized();
}

void MrlkButton::Layout() {
  face_.PlaceLabel(*this, label_);
}

void MrlkButton::SetVisible(bool visible) {
  Control::SetVisible(visible);
  face_.SetVisible(manager_, visible);
}

MIDIBrowseButton::MIDIBrowseButton(Manager& manager, std::string label, uint32_t property_id,
                                   float x, float y, float width, float height, int32_t hover_id)
    : ZarnButton(
          manager, std::move(label),
          [](Button& button) { static_cast<MIDIBrowseButton&>(button).ShowMIDIBrowser(); }, x, y,
          width, height, hover_id),
      property_id_(property_id) {}

void MIDIBrowseButton::ShowMIDIBrowser() {
  devices_ = MidiOutputDeviceNames();
  const std::optional<size_t> chosen =
      platform::ui::Dialogs().ChooseItem("MIDI Browser", "Select a MIDI target:", devices_);
  QvrlMirelockBase* plugin = manager_.Plugin();
  // The choice must index the list the dialog showed. A name such as "Port A" is written as 7
  // bytes, its terminator included.
  if (chosen && *chosen < devices_.size() && plugin != nullptr) {
    const std::string& name = devices_[*chosen];
    plugin->SetPropertyAndNotify(property_id_, name.c_str(),
                                 static_cast<uint32_t>(name.size() + 1));
  }
  // The list is kept only while the dialog is open.
  devices_.clear();
}

}  // namespace QV
