// Buttons without a display: when callbacks run, states and property writes, the parameter switch
// inside its gesture, hover texts, and the MIDI browser through the scripted dialog service.
#include "gui/widgets/button.h"

#include <gtest/gtest.h>

#include "platform/ui/dialog_service.h"
#include "widget_test_support.h"

namespace {

using guitest::WidgetTest;
using Log = std::vector<std::string>;

// Drives each button kind through the widget test fixture's manager without a window, recording
// callback names into calls_ and reading module property writes and parameter requests back from
// the fixture. The constructor installs a ScriptedDialogService as the process-wide dialog service
// and keeps a raw pointer to it, so tests can queue answers and read what was asked. The
// destructor clears both that service and the MIDI output name source, so nothing one test
// installs answers in the next. Mouse events go either through manager_, which routes them by
// position, or straight to a created button when position does not matter.
class ButtonTest : public WidgetTest {
 protected:
  ButtonTest() {
    auto dialogs = std::make_unique<platform::ui::ScriptedDialogService>();
    // The pointer is taken before the move because the unique_ptr is empty afterwards; ownership
    // passes to the dialog service.
    dialogs_ = dialogs.get();
    platform::ui::SetDialogService(std::move(dialogs));
  }
  ~ButtonTest() override {
    platform::ui::SetDialogService(nullptr);
    QV::SetMidiOutputNameSource(nullptr);
  }

  // Each returned callback appends its name once per call, so calls_ shows both which buttons
  // fired and in what order.
  QV::Button::Callback Recorder(const std::string& name) {
    return [this, name](QV::Button&) { calls_.push_back(name); };
  }

  platform::ui::ScriptedDialogService* dialogs_ = nullptr;
  Log calls_;
};

TEST_F(ButtonTest, PushButtonFiresOnReleaseEvenOutsideItsBounds) {
  Add<QV::ZarnButton>("Go", Recorder("go"), 10.0f, 10.0f, 40.0f, 20.0f, -7);
  // The press lands inside the 10..50 by 10..30 rectangle, and the push button records nothing
  // until the release.
  manager_->MouseDown({20, 20}, 0, 1, false);
  EXPECT_TRUE(calls_.empty());
  // The drag and the release are both far outside the rectangle, yet the call still comes on
  // release, so the press holds the button to the end of the gesture.
  manager_->MouseDrag({300, 150}, 0);
  manager_->MouseUp({300, 150}, 0);
  EXPECT_EQ(calls_, Log{"go"});
}

TEST_F(ButtonTest, StatefulButtonsFireOnThePress) {
  auto& push =
      Add<QV::ZarnStatefulButton>("Push", Recorder("push"), 10.0f, 10.0f, 40.0f, 20.0f, -7, false);
  auto& toggle = Add<QV::ZarnStatefulButton>("Toggle", Recorder("toggle"), 60.0f, 10.0f, 40.0f,
                                             20.0f, -7, true);
  // The trailing flag picks toggle (true) or push (false); the push starts at state 1 and the
  // toggle at 0.
  EXPECT_EQ(push.State(), 1);
  EXPECT_EQ(toggle.State(), 0);
  manager_->MouseDown({20, 20}, 0, 1, false);
  EXPECT_EQ(calls_, Log{"push"});
  EXPECT_EQ(push.State(), 0);  // held
  manager_->MouseUp({20, 20}, 0);
  EXPECT_EQ(push.State(), 1);
  EXPECT_EQ(calls_, Log{"push"});  // nothing on release
  // Three clicks flip the toggle 0, 1, 0, 1, each one firing on its press, so exactly three toggle
  // entries follow the single push entry.
  for (uint8_t expected : {1, 0, 1}) {
    manager_->MouseDown({70, 20}, 0, 1, false);
    manager_->MouseUp({70, 20}, 0);
    EXPECT_EQ(toggle.State(), expected);
  }
  EXPECT_EQ(calls_, (Log{"push", "toggle", "toggle", "toggle"}));
}

TEST_F(ButtonTest, PropertyButtonsWriteByMode) {
  struct Case {
    uint32_t mode;
    uint8_t before;
    Log writes;
  };
  const Case cases[] = {
      {QV::PropertyButton::kMomentary, 1, {"byte 0", "byte 1"}},
      {QV::PropertyButton::kToggle, 0, {"byte 1"}},
      {QV::PropertyButton::kToggle, 1, {"byte 0"}},
      {QV::PropertyButton::kIndicator, 1, {}},
  };
  // Each case starts from a cleared write log and a set byte, then clicks a new button: momentary
  // writes 0 on press and 1 on release, toggle writes the inverse of the byte it reads, and
  // indicator writes nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Module().property_writes.clear();
    Module().SetByte(c.before);
    auto& button = manager_->Create<QV::ZarnPropertyButton>("P", guitest::kByteProperty, 0.0f, 0.0f,
                                                            10.0f, 10.0f, -7, c.mode);
    // Events go straight to the button, so the empty point does not matter.
    button.MouseDown({}, 0, 1);
    button.MouseUp({}, 0);
    EXPECT_EQ(Module().property_writes, c.writes);
  }
}

TEST_F(ButtonTest, PropertyButtonShowsThePropertyItReads) {
  auto& button = Add<QV::ZarnPropertyButton>("P", guitest::kByteProperty, 0.0f, 0.0f, 10.0f, 10.0f,
                                             -7, QV::PropertyButton::kIndicator);
  Module().SetByte(1);
  // Update reads the byte back into State and the face target: kOn for 1, kNormal for 0.
  button.Update();
  EXPECT_EQ(button.State(), 1);
  EXPECT_EQ(button.Face().Target(), QV::ButtonFace::kOn);
  Module().SetByte(0);
  button.Update();
  EXPECT_EQ(button.Face().Target(), QV::ButtonFace::kNormal);
}

TEST_F(ButtonTest, ParameterButtonSwitchesInsideAGesture) {
  struct Case {
    int32_t parameter;
    float before;
    float after;
  };
  // A click treats the bottom of the range as off: from the bottom it goes to the top (-5 to 5),
  // and from any other value to the bottom (2 to -5, -0.2 to -1).
  const Case cases[] = {
      {guitest::kSwitch, 0, 1}, {guitest::kSwitch, 1, 0},
      {guitest::kSteps, -5, 5},  // off is the bottom of the range
      {guitest::kSteps, 2, -5}, {guitest::kLevel, -0.2f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(guitest::kWidgetTable[c.parameter].name) + " from " +
                 std::to_string(c.before));
    SetValue(c.parameter, c.before);
    auto& button = manager_->Create<QV::MrlkButton>("B", 0.0f, 0.0f, 10.0f, 10.0f, c.parameter);
    button.MouseDown({}, 0, 1);
    button.MouseUp({}, 0);
    EXPECT_EQ(Value(c.parameter), c.after);
    const std::string name = guitest::kWidgetTable[c.parameter].name;
    // One click makes exactly touch, set and release, in that order, around a single value write.
    EXPECT_EQ(Requests(), (Log{"touch " + name, "set " + name, "release " + name}));
    button.Update();
    // The face follows the normalized position: any non-zero one shows kOn.
    EXPECT_EQ(button.Face().Target(),
              button.Normalized() != 0 ? QV::ButtonFace::kOn : QV::ButtonFace::kNormal);
  }
}

TEST_F(ButtonTest, HoverShowsTheButtonsCommandAndTheHoverColour) {
  // The id of a registered menu command becomes the button's hover id, which the manager reports
  // while the pointer is over the button.
  const int32_t id = manager_->AddMenuCommand("Open the browser");
  auto& button = Add<QV::ZarnButton>("Go", nullptr, 10.0f, 10.0f, 40.0f, 20.0f, id);
  manager_->MouseMoved({20, 20});
  EXPECT_EQ(manager_->HoveredId(), id);
  EXPECT_EQ(button.Face().Target(), QV::ButtonFace::kHover);
  manager_->MouseMoved({200, 150});
  EXPECT_EQ(manager_->HoveredId(), QV::kHoverNone);
  EXPECT_EQ(button.Face().Target(), QV::ButtonFace::kNormal);
}

TEST_F(ButtonTest, MidiBrowserStoresTheChosenDeviceWithItsTerminator) {
  // The source replaces the device list the browser offers; the leading dash in the second name is
  // kept as it stands.
  QV::SetMidiOutputNameSource([] { return std::vector<std::string>{"Synth A", "-Synth B"}; });
  Add<QV::MIDIBrowseButton>("MIDI", guitest::kTextProperty, 10.0f, 10.0f, 40.0f, 20.0f, -7);
  // Choice index 1 picks the second name.
  dialogs_->QueueChoice(1);
  manager_->MouseDown({20, 20}, 0, 1, false);
  manager_->MouseUp({20, 20}, 0);
  EXPECT_EQ(dialogs_->Asked(), Log{"list|MIDI Browser|Select a MIDI target:|Synth A,-Synth B"});
  EXPECT_EQ(Module().Text(), "-Synth B");
  // The write log shows length 9: the 8 characters of -Synth B and the terminator.
  EXPECT_EQ(Module().property_writes, Log{"text -Synth B (9)"});
}

TEST_F(ButtonTest, MidiBrowserCancelledOrWithoutDevicesChangesNothing) {
  auto& button =
      Add<QV::MIDIBrowseButton>("MIDI", guitest::kTextProperty, 10.0f, 10.0f, 40.0f, 20.0f, -7);
  // The source is set after the button is added, so it is read when the browser opens, not when
  // the button is made.
  QV::SetMidiOutputNameSource([] { return std::vector<std::string>{}; });
  dialogs_->QueueChoice(0);  // OK with no list to choose from
  button.ShowMIDIBrowser();
  QV::SetMidiOutputNameSource([] { return std::vector<std::string>{"Synth A"}; });
  dialogs_->QueueChoice(std::nullopt);  // cancelled
  button.ShowMIDIBrowser();
  EXPECT_EQ(dialogs_->Asked(), (Log{"list|MIDI Browser|Select a MIDI target:|",
                                    "list|MIDI Browser|Select a MIDI target:|Synth A"}));
  EXPECT_TRUE(Module().property_writes.empty());
  // out 1 is the text the fixture's module starts with, left as it was by both attempts.
  EXPECT_EQ(Module().Text(), "out 1");
}

}  // namespace
