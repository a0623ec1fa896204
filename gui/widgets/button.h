// The editor's buttons, all drawn as a translucent filled rectangle with a centred label:
//   ZarnButton          push button; its callback runs on release, wherever the pointer is;
//   ZarnStatefulButton  push or toggle button with a state; its callback runs on the press;
//   ZarnPropertyButton  shows and sets a one-byte property (momentary, toggle or indicator);
//   MrlkButton          an on/off switch bound to a parameter;
//   MIDIBrowseButton    lets the user choose a MIDI output device, stored in a string property.
// Button, StatefulButton and PropertyButton hold the behaviour; ButtonFace the look.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/core/shared_value.h"
#include "gui/widgets/control.h"

namespace QV {

// The names of the system's MIDI output devices, in device order: those the MIDI output layer
// lists, unless a test installs a source of its own (none restores the system's list).
using MidiOutputNameSource = std::function<std::vector<std::string>()>;
void SetMidiOutputNameSource(MidiOutputNameSource source);
std::vector<std::string> MidiOutputDeviceNames();

// The look: a label in the manager's static text, and a colour eased towards a target each frame.
class ButtonFace {
 public:
  static constexpr std::array<float, 4> kNormal{0.3f, 0.3f, 0.3f, 0.4f};
  static constexpr std::array<float, 4> kHover{0.8f, 0.4f, 0.1f, 0.3f};
  static constexpr std::array<float, 4> kOn{1.0f, 0.5f, 0.5f, 0.9f};

  // Render thread, at GL start: the label centred over the element's window bounds.
  void PlaceLabel(UIElement& element, const std::string& label);
  // The label item follows the element's flag.
  void SetVisible(Manager& manager, bool visible);
  // Render thread: current <- current * keep + target * (1 - keep), then the quad.
  void Draw(const Box& bounds, float keep);

  // Any thread: the pointer's moves set it while frames are drawn.
  void SetTarget(const std::array<float, 4>& target) { target_.Set(target); }
  const std::array<float, 4>& Current() const { return current_; }  // render thread
  std::array<float, 4> Target() const { return target_.Get(); }
  int32_t LabelItem() const { return label_item_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> label_item_{-1};
  std::array<float, 4> current_ = kNormal;
  SharedValue<std::array<float, 4>> target_{kNormal};
};

class Button : public ControlBase {
 public:
  using Callback = std::function<void(Button&)>;

  // Bounds (x, y) to (x + width, y + height); `hover_id` is the menu command whose text the
  // banner shows while the pointer is over the button.
  Button(Manager& manager, std::string label, Callback callback, float x, float y, float width,
         float height, int32_t hover_id);

  // A plain button's outline.
  void Draw() override;
  // Runs the callback.
  void MouseUp(Point point, uint32_t modifiers) override;
  void MouseEntered() override;
  void MouseExited() override;

  const std::string& Label() const { return label_; }
  int32_t HoverId() const { return hover_id_; }

 protected:
  void RunCallback();

  std::string label_;
  Callback callback_;
  int32_t hover_id_;
};

class StatefulButton : public Button {
 public:
  // A push button's state is 1 at rest and 0 while held; a toggle button's starts at 0.
  StatefulButton(Manager& manager, std::string label, Callback callback, float x, float y,
                 float width, float height, int32_t hover_id, bool toggle);

  // Flips (toggle) or clears (push) the state, then runs the callback.
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  // A push button's state returns to 1; no callback.
  void MouseUp(Point point, uint32_t modifiers) override;

  uint8_t State() const { return state_.load(std::memory_order_relaxed); }
  void SetState(uint8_t state) { state_.store(state, std::memory_order_relaxed); }
  bool Toggle() const { return toggle_; }

 private:
  std::atomic<uint8_t> state_;
  bool toggle_;
};

class PropertyButton : public Button {
 public:
  enum Mode : uint32_t { kMomentary = 0, kToggle = 1, kIndicator = 2 };

  PropertyButton(Manager& manager, std::string label, uint32_t property_id, float x, float y,
                 float width, float height, int32_t hover_id, uint32_t mode);

  // Shows the flag the instance shares for the property (see EditorShare::ShowFlag).
  void Update() override;
  // Momentary: writes 0; toggle: writes the flipped state; an indicator writes nothing.
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  // Momentary: writes 1.
  void MouseUp(Point point, uint32_t modifiers) override;

  uint8_t State() const { return state_.load(std::memory_order_relaxed); }
  uint32_t PropertyId() const { return property_id_; }

 private:
  void ReadFromInstance();
  void Write();

  std::atomic<uint8_t> state_{0};
  uint32_t mode_;
  uint32_t property_id_;
};

// A Button or StatefulButton drawn with a ButtonFace that lights while the pointer is over it.
template <typename Base>
class ZarnHoverButton : public Base {
 public:
  using Base::Base;

  void Draw() override;
  void MouseEntered() override;
  void MouseExited() override;
  void Layout() override;
  void SetVisible(bool visible) override;
  const ButtonFace& Face() const { return face_; }

 private:
  ButtonFace face_;
};

class ZarnButton : public ZarnHoverButton<Button> {
 public:
  using ZarnHoverButton::ZarnHoverButton;
};

class ZarnStatefulButton : public ZarnHoverButton<StatefulButton> {
 public:
  using ZarnHoverButton::ZarnHoverButton;
};

class ZarnPropertyButton : public PropertyButton {
 public:
  using PropertyButton::PropertyButton;

  // The state, then the target colour from it.
  void Update() override;
  void Draw() override;
  void Layout() override;
  void SetVisible(bool visible) override;
  const ButtonFace& Face() const { return face_; }

 private:
  ButtonFace face_;
};

class MrlkButton : public Control {
 public:
  MrlkButton(Manager& manager, std::string label, float x, float y, float width, float height,
             int32_t parameter_index);

  // The position, then the target colour from whether it is on.
  void Update() override;
  void Draw() override;
  // Begins the gesture, then switches: off goes to the top of the range, anything else to the
  // bottom.
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  void Layout() override;
  void SetVisible(bool visible) override;
  const ButtonFace& Face() const { return face_; }
  const std::string& Label() const { return label_; }

 private:
  std::string label_;
  ButtonFace face_;
};

class MIDIBrowseButton : public ZarnButton {
 public:
  // The chosen device's name is written, with its terminator, to the string property.
  MIDIBrowseButton(Manager& manager, std::string label, uint32_t property_id, float x, float y,
                   float width, float height, int32_t hover_id);

  // The "MIDI Browser" dialog over the current device list (user-interface thread).
  void ShowMIDIBrowser();
  uint32_t PropertyId() const { return property_id_; }

 private:
  uint32_t property_id_;
  std::vector<std::string> devices_;  // while the dialog is open
};

}  // namespace QV
