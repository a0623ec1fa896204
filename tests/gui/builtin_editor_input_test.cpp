// The built-in editors of the LFO, the Step LFO and the Voice Controller as a host opens them,
// in a real window under Xvfb, driven by the X server's test input: a knob drag and a drop-down
// choice reach the instance as parameter changes inside a gesture, and a page switch brings the
// controls of another page under the pointer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/core/pv_manager.h"
#include "gui/core/window_input.h"
#include "gui/core/x11_bridge.h"
#include "gui/lua/plugin_lua_gui.h"
#include "gui/widgets/button.h"
#include "gui/widgets/drop_down.h"
#include "gui/widgets/knob.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"
#include "support/module_host.h"
#include "widget_test_support.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include "fake_input.h"

namespace {

using Log = std::vector<std::string>;

// One module's built-in editor in a window of its own.
class BuiltInEditor {
 public:
  explicit BuiltInEditor(const char* module) : instance_(module, 48000, 512) {}

  // As the editor object opens: layer, manager, set-up, window, input, render thread.
  ::testing::AssertionResult Open() {
    automation_.Attach();
    manager_ = std::make_unique<PVmanager>(&instance_.Module());
    gui_ = std::make_unique<QV::PluginLuaGui>(&instance_.Module(), nullptr);
    manager_->SetHost(&gestures_);
    gui_->Setup(*manager_);
    manager_->ComputeViewGeometry();
    if (!gui_->Errors().empty()) return ::testing::AssertionFailure() << gui_->Errors().front();
    width_ = manager_->WindowWidth();
    height_ = manager_->WindowHeight();
    display_ = platform::ui::DisplayConnection::Open();
    if (!display_) return ::testing::AssertionFailure() << "no X display";
    parent_ = platform::ui::TopLevelWindow::Create(*display_, width_, height_, "host");
    std::string error;
    child_ = platform::ui::ChildWindow::Create(*display_, parent_->Id(), width_, height_, &error);
    if (!child_) return ::testing::AssertionFailure() << error;
    manager_->SetBridge(std::make_unique<QV::ManagerX11Bridge>(*child_));
    pump_ = std::make_unique<QV::WindowInputPump>(*child_, *manager_);
    manager_->CreateRenderTask();
    input_ = std::make_unique<guitest::FakeInput>(*child_);
    if (!input_->Available()) return ::testing::AssertionFailure() << "the X server has no XTest";
    Pump();
    automation_.Take();
    return ::testing::AssertionSuccess();
  }
  ~BuiltInEditor() {
    input_.reset();
    pump_.reset();
    gui_.reset();
    manager_.reset();
    child_.reset();
    parent_.reset();
  }

  int32_t Index(const std::string& name) {
    const auto parameter = instance_.Host().FindParameter(name);
    return parameter ? static_cast<int32_t>(parameter->index) - 1 : -1;
  }
  float Value(const std::string& name) { return instance_.Module().GetParameterValue(Index(name)); }

  // The visible control of that class over the parameter, and its middle in window units.
  template <class T>
  T* ControlOf(const std::string& name) {
    for (const auto& element : manager_->Elements()) {
      auto* control = dynamic_cast<T*>(element.get());
      if (control != nullptr && control->Index() == Index(name) && control->Visible()) {
        return control;
      }
    }
    return nullptr;
  }
  static QV::Point Middle(QV::UIElement& element) {
    QV::Box box;
    element.GetWindowBounds(box);
    return {(box.minX + box.maxX) / 2, (box.minY + box.maxY) / 2};
  }

  // The last push or page button of that label: the right side's where each side has its own.
  QV::StatefulButton* ButtonLabelled(const std::string& label) {
    QV::StatefulButton* found = nullptr;
    for (const auto& element : manager_->Elements()) {
      auto* button = dynamic_cast<QV::ZarnStatefulButton*>(element.get());
      if (button != nullptr && button->Label() == label) found = button;
    }
    return found;
  }

  void Pump() {
    display_->Sync();
    pump_->Pump();
  }
  void MoveTo(float x, float y) {
    input_->MoveTo(static_cast<int>(x), height_ - static_cast<int>(y));
    Pump();
  }
  void Press(float x, float y) {
    MoveTo(x, y);
    input_->Button(true);
    Pump();
  }
  void Release() {
    input_->Button(false);
    Pump();
  }
  void Click(QV::UIElement& element) {
    const QV::Point p = Middle(element);
    Press(p.x, p.y);
    Release();
  }
  void RightClick(QV::UIElement& element) {
    const QV::Point p = Middle(element);
    MoveTo(p.x, p.y);
    input_->Button(true, 3);
    input_->Button(false, 3);
    Pump();
  }

  // Every parameter value (the Step LFO's steps among them) and every button's state.
  std::vector<float> Snapshot() {
    std::vector<float> values;
    for (const QV::GuiParameterRecord& record : manager_->ParameterRecords()) {
      values.push_back(instance_.Module().GetParameterValue(record.index));
    }
    for (const auto& element : manager_->Elements()) {
      if (auto* button = dynamic_cast<QV::StatefulButton*>(element.get())) {
        values.push_back(button->State());
      } else if (auto* property = dynamic_cast<QV::PropertyButton*>(element.get())) {
        values.push_back(property->State());
      }
    }
    return values;
  }

  // Drags the knob `dy` units up from its middle; the parameter's value after.
  float DragKnob(const std::string& name, float dy) {
    QV::ArcKnob* knob = ControlOf<QV::ArcKnob>(name);
    EXPECT_NE(knob, nullptr) << name;
    if (knob == nullptr) return 0;
    const QV::Point p = Middle(*knob);
    Press(p.x, p.y);
    MoveTo(p.x, p.y + dy / 2);
    MoveTo(p.x, p.y + dy);
    Release();
    return Value(name);
  }

  // Opens the drop-down, moves to the row of `choice` and lets go there.
  void Choose(const std::string& name, int32_t choice) {
    QV::PVDropDown* drop = ControlOf<QV::PVDropDown>(name);
    ASSERT_NE(drop, nullptr) << name;
    const QV::Point p = Middle(*drop);
    Press(p.x, p.y);
    const QV::Box list = drop->ListBox();
    const float row = (list.maxY - list.minY) / static_cast<float>(drop->Names().size());
    MoveTo(p.x, list.maxY - (static_cast<float>(choice) + 0.5f) * row);
    Release();
  }

  testsupport::ModuleInstance instance_;
  guitest::RecordingAutomation automation_{instance_.Host(), instance_.Module()};
  guitest::GestureHost gestures_{instance_.Module()};
  std::unique_ptr<PVmanager> manager_;
  std::unique_ptr<QV::PluginLuaGui> gui_;
  std::unique_ptr<platform::ui::DisplayConnection> display_;
  std::unique_ptr<platform::ui::TopLevelWindow> parent_;
  std::unique_ptr<platform::ui::ChildWindow> child_;
  std::unique_ptr<QV::WindowInputPump> pump_;
  std::unique_ptr<guitest::FakeInput> input_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// A touch of the parameter first, its release last.
::testing::AssertionResult InGesture(const Log& requests, const std::string& name) {
  if (requests.size() >= 3 && requests.front() == "touch " + name &&
      requests.back() == "release " + name) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << ::testing::PrintToString(requests);
}

struct Interaction {
  const char* module;
  const char* page;  // the page button pressed first; none: the first page
  const char* knob;
  const char* dropDown;
};

TEST(BuiltInEditorInputTest, AKnobDragAndADropDownChoiceEditTheInstance) {
  const Interaction cases[] = {
      {"lfo", nullptr, "Speed L", "Sync L"},
      {"lfo", nullptr, "Phase R", "Input Mode R"},
      {"steplfo", nullptr, "Phase R", "Sync R"},
      {"steplfo", "Inputs", "Reset Note Min R", "Signal Input R"},
      {"voicecontroller", nullptr, "Portamento Time", "Note Priority"},
      {"voicecontroller", "Outputs", "Output 2 Env1", "Poly Mode"},
      {"voicecontroller", "Env 2", "Env 2 Shape A1", "Portamento Mode"},
  };
  for (const Interaction& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.knob);
    BuiltInEditor editor(c.module);
    ASSERT_TRUE(editor.Open());
    if (c.page != nullptr) {
      // Before the switch the page's knob is not on show; after it, it is.
      EXPECT_EQ(editor.ControlOf<QV::ArcKnob>(c.knob), nullptr);
      QV::StatefulButton* page = editor.ButtonLabelled(c.page);
      ASSERT_NE(page, nullptr);
      editor.Click(*page);
      editor.automation_.Take();
    }

    const float before = editor.Value(c.knob);
    const float after = editor.DragKnob(c.knob, 30);
    EXPECT_GT(after, before);
    EXPECT_TRUE(InGesture(editor.automation_.Take(), c.knob));

    const int32_t count =
        static_cast<int32_t>(editor.ControlOf<QV::PVDropDown>(c.dropDown)->Names().size());
    const int32_t choice = (static_cast<int32_t>(editor.Value(c.dropDown)) + 1) % count;
    editor.Choose(c.dropDown, choice);
    EXPECT_EQ(editor.Value(c.dropDown), static_cast<float>(choice));
    EXPECT_TRUE(InGesture(editor.automation_.Take(), c.dropDown));
  }
}

// Our hosts offer no parameter menu: a right click on anything of a built-in editor changes no
// value, presses no button and opens no dialog.
TEST(BuiltInEditorInputTest, ARightClickChangesNothing) {
  for (const char* module : {"lfo", "steplfo", "voicecontroller", "cvtomidi"}) {
    SCOPED_TRACE(module);
    auto dialogs = std::make_unique<platform::ui::ScriptedDialogService>();
    platform::ui::ScriptedDialogService& asked = *dialogs;
    platform::ui::SetDialogService(std::move(dialogs));
    const std::shared_ptr<void> restore(nullptr,
                                        [](void*) { platform::ui::SetDialogService(nullptr); });
    BuiltInEditor editor(module);
    ASSERT_TRUE(editor.Open());
    const std::vector<float> before = editor.Snapshot();
    std::vector<QV::UIElement*> targets;
    for (const auto& element : editor.manager_->Elements()) {
      if (element->Visible() && dynamic_cast<QV::ControlBase*>(element.get()) != nullptr) {
        targets.push_back(element.get());
      }
    }
    EXPECT_GT(targets.size(), 10u);
    for (QV::UIElement* target : targets) editor.RightClick(*target);
    EXPECT_EQ(editor.Snapshot(), before);
    EXPECT_EQ(editor.automation_.Take(), Log{});
    EXPECT_EQ(asked.Asked(), Log{});
  }
}

// A dialog opened by a click belongs to the host's window: the list of CV To MIDI's "Browse".
TEST(BuiltInEditorInputTest, ADialogOpenedByAClickBelongsToTheHostsWindow) {
  auto dialogs = std::make_unique<platform::ui::ScriptedDialogService>();
  platform::ui::ScriptedDialogService& asked = *dialogs;
  platform::ui::SetDialogService(std::move(dialogs));
  const std::shared_ptr<void> restore(nullptr,
                                      [](void*) { platform::ui::SetDialogService(nullptr); });
  QV::SetMidiOutputNameSource([] { return std::vector<std::string>{"Synth A"}; });
  const std::shared_ptr<void> names(nullptr, [](void*) { QV::SetMidiOutputNameSource(nullptr); });
  BuiltInEditor editor("cvtomidi");
  ASSERT_TRUE(editor.Open());
  QV::MIDIBrowseButton* browse = nullptr;
  for (const auto& element : editor.manager_->Elements()) {
    if (auto* button = dynamic_cast<QV::MIDIBrowseButton*>(element.get())) browse = button;
  }
  ASSERT_NE(browse, nullptr);
  editor.Click(*browse);
  ASSERT_EQ(asked.Asked().size(), 1u);
  EXPECT_EQ(asked.Owners(), std::vector<unsigned long>{editor.parent_->Id()});
}

}  // namespace
