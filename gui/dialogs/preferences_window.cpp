/*
 * Builds the About and Preferences dialog on screen and runs it until it gets a result. It opens a
 * display connection, builds a GUI manager from the dialog widgets, then makes a top-level window
 * with a child window inside it for the manager to draw into. Controls and labels are placed from
 * rectangles in dialog units, which FromUnits turns into y-up design pixels. Widget callbacks
 * forward to PreferencesDialog, which does the writing. Open must succeed before RunModal is
 * called, and the destructor takes things down in the reverse order of Open.
 */
#include "gui/dialogs/preferences_window.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "gui/core/manager.h"
#include "gui/core/window_input.h"
#include "gui/core/x11_bridge.h"
#include "gui/dialogs/dialog_widgets.h"
#include "gui/dialogs/preferences_dialog.h"
#include "gui/widgets/label.h"
#include "gui/widgets/text_field.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"

namespace QV {
namespace {

// How long the modal loop sleeps after it has drained all pending events.
constexpr std::chrono::milliseconds kInputPoll{5};
// The field holds up to 8 characters, but ParsePort refuses more than kMaxPortDigits (5), so a
// longer entry is refused only when OK is pressed.
constexpr size_t kPortFieldLength = 8;
// The ASCII escape code, compared with what EditorKeyCode returns.
constexpr uint8_t kKeyEscape = 27;

// A rectangle in dialog units: x and y are its top-left corner, with y counted down from the top.
struct UnitRect {
  float x;
  float y;
  float width;
  float height;
};

// For example, kMakerRect becomes, through FromUnits, a box at x 9 whose top is 365 - 6*1.5 = 356
// pixels, 105 wide and 15 high, so its bottom is at 341.
constexpr UnitRect kMakerRect{6, 6, 70, 10};
constexpr UnitRect kVisitRect{66, 6, 120, 12};
constexpr UnitRect kProductRect{6, 18, 70, 10};
constexpr UnitRect kVersionRect{6, 30, 70, 10};
// The frame ends two units above the OK button: they never share a line of pixels.
constexpr UnitRect kGroupRect{8, 110, 184, 116};
constexpr UnitRect kPortLabelRect{12, 120, 70, 10};
constexpr UnitRect kPortRect{84, 120, 50, 12};
constexpr UnitRect kSkinLabelRect{12, 138, 50, 10};
constexpr UnitRect kSkinRect{36, 138, 148, 12};
constexpr UnitRect kOpenSkinFolderRect{42, 156, 120, 12};
constexpr UnitRect kEyeCandyRect{12, 174, 176, 10};
constexpr UnitRect kConstantRedrawRect{12, 186, 176, 10};
constexpr UnitRect kFloatingTooltipRect{12, 198, 176, 10};
// Our font runs wider than the one the dialog's units were set for: the label takes more than
// its 80 units and the list stands further right.
constexpr UnitRect kArrangementLabelRect{12, 210, 98, 10};
constexpr UnitRect kArrangementRect{112, 210, 60, 12};
constexpr UnitRect kOkRect{78, 228, 40, 12};

Box ToBox(const UnitRect& r) {
  return PreferencesLayout::FromUnits(r.x, r.y, r.width, r.height);
}

// The dialog's window, manager and widgets, alive while it is shown.
class PreferencesWindow {
 public:
  // The dialog state reads every setting here, before any window exists, so the widgets start from
  // the stored values.
  explicit PreferencesWindow(QvrlMirelockBase* plugin) : dialog_(plugin) {}
  ~PreferencesWindow() {
    // The pump goes first because it refers to both the child window and the manager.
    pump_.reset();
    // The render thread stops before anything of the window goes, or, held past the bound,
    // frees the manager itself (it reads nothing else of the dialog).
    Manager::Dispose(std::move(manager_));
    // The child window goes before its parent, and the display connection last, since both windows
    // use it.
    child_.reset();
    top_.reset();
    display_.reset();
  }
  PreferencesWindow(const PreferencesWindow&) = delete;
  PreferencesWindow& operator=(const PreferencesWindow&) = delete;

  // Any failure returns false and leaves whatever was made so far for the destructor to free. The
  // manager is built first, so the bridge and pump can be attached as soon as the child window
  // exists.
  bool Open(const std::string& display_name, platform::ui::WindowId owner) {
    display_ = platform::ui::DisplayConnection::Open(display_name);
    if (!display_) {
      std::fprintf(stderr, "Mirelock preferences: cannot reach the display '%s'\n",
                   display_name.c_str());
      return false;
    }
    BuildManager();
    top_ = platform::ui::TopLevelWindow::Create(*display_, PreferencesLayout::kWidth,
                                                PreferencesLayout::kHeight,
                                                PreferencesDialog::kTitle, owner);
    if (!top_) return false;
    std::string error;
    child_ = platform::ui::ChildWindow::Create(*display_, top_->Id(), PreferencesLayout::kWidth,
                                               PreferencesLayout::kHeight, &error);
    if (!child_) {
      std::fprintf(stderr, "Mirelock preferences: no window: %s\n", error.c_str());
      return false;
    }
    manager_->SetBridge(std::make_unique<ManagerX11Bridge>(*child_));
    pump_ = std::make_unique<WindowInputPump>(*child_, *manager_);
    // The render task starts only once the bridge and the input pump are in place.
    manager_->CreateRenderTask();
    // Keys go to the dialog wherever the pointer is: it takes the focus as it opens, and takes it
    // on from its top-level window whenever a window manager gives it there.
    top_->PassFocusTo(child_->Id());
    child_->SetFocus();
    return true;
  }

  // result_ staying at kDialogFailed means the dialog is still open; any other value ends the loop
  // and is returned.
  int RunModal() {
    // Its messages belong to it, not to the editor below.
    const platform::ui::DialogOwnerScope owner([this] { return top_->Id(); });
    while (result_ == kDialogFailed) {
      // Called each round, so focus given to the top-level window is handed on to the child
      // window.
      top_->ServeFocus();
      // A close request is taken after the input that came before it.
      const bool close_requested = top_->CloseRequested();
      platform::ui::WindowEvent event;
      while (result_ == kDialogFailed && child_->NextEvent(event)) Handle(event);
      if (result_ != kDialogFailed) break;
      // An OK or Escape handled in the same round wins over the close request, because the result
      // is checked first.
      if (close_requested) {
        result_ = kDialogCancel;
        break;
      }
      std::this_thread::sleep_for(kInputPoll);
    }
    return result_;
  }

 private:
  // The manager gets its size, one font list loaded three times for its three font slots, the
  // dialog background colour and overlay drawing, and then the widgets. Widgets are added to the
  // root in this order.
  void BuildManager() {
    manager_ = std::make_unique<Manager>(nullptr);
    manager_->SetWindowSize(PreferencesLayout::kWidth, PreferencesLayout::kHeight);
    const FontListEntry font[] = {{std::string(kFallbackFontName), kPreferencesFontSize}};
    manager_->SetMainFont(LoadFirstAvailableFont(font));
    manager_->SetLabelFont(LoadFirstAvailableFont(font));
    manager_->SetTextFieldFont(LoadFirstAvailableFont(font));
    const auto& background = DialogColours::kBackground;
    manager_->SetBackgroundColour(background[0], background[1], background[2]);
    manager_->SetBannerContent(BannerContent::kNone);
    manager_->SetOverlay(true);
    Group& root = manager_->Root();

    // The lists first: an open list takes every press before the widgets under it.
    AddList(root, PreferencesControl::kSkin, dialog_.SkinNames(),
            static_cast<int32_t>(dialog_.SelectedSkin()),
            [this](size_t index) { dialog_.ChooseSkin(index); });
    // ChoiceList takes owned strings, so the constant names are copied.
    std::vector<std::string> arrangements(PreferencesDialog::kArrangements.begin(),
                                          PreferencesDialog::kArrangements.end());
    AddList(root, PreferencesControl::kArrangement, std::move(arrangements),
            static_cast<int32_t>(dialog_.Arrangement()),
            [this](size_t index) { dialog_.ChooseArrangement(index); });

    for (const PreferencesLabel& label : PreferencesLabels(dialog_.ProductName())) {
      AddLabel(root, label);
    }
    // The group box is not a PreferencesControl, so its box comes straight from its unit
    // rectangle.
    const Box group = ToBox(kGroupRect);
    root.Add(manager_->Create<GroupBox>(std::string("Preferences"), group.minX, group.minY,
                                        group.maxX - group.minX, group.maxY - group.minY));

    AddButton(root, PreferencesControl::kVisit, PreferencesDialog::VisitLabel(),
              [this](Button&) { dialog_.Visit(); });
    // The field is owned by the manager; the raw pointer is kept only so Accept can read its text.
    const Box port = PreferencesControlBox(PreferencesControl::kPort);
    port_ = &manager_->Create<DigitField>(dialog_.PortText(), kPortFieldLength, port.minX,
                                          port.minY, port.maxX - port.minX, port.maxY - port.minY);
    root.Add(*port_);
    AddButton(root, PreferencesControl::kOpenSkinFolder, "Open skin folder",
              [this](Button&) { dialog_.OpenSkinFolder(); });
    AddCheck(root, PreferencesControl::kEyeCandy, "Eye candy", dialog_.EyeCandy(),
             [this](bool) { dialog_.ToggleEyeCandy(); });
    AddCheck(root, PreferencesControl::kConstantRedraw, "Constant redraw", dialog_.ConstantRedraw(),
             [this](bool) { dialog_.ToggleConstantRedraw(); });
    AddCheck(root, PreferencesControl::kFloatingTooltip, "Floating tooltip",
             dialog_.FloatingTooltip(), [this](bool) { dialog_.ToggleFloatingTooltip(); });
    // OK takes the same path as Enter, through Accept.
    AddButton(root, PreferencesControl::kOk, "OK", [this](Button&) { Accept(); });
    manager_->ComputeViewGeometry();
  }

  // In y-up pixels the box's top-left corner is (minX, maxY), so that is where the label is
  // anchored.
  void AddLabel(Group& root, const PreferencesLabel& text) {
    // Sized to its text from the box's top-left corner, as a dialog's static text is drawn.
    Label& label = manager_->Create<Label>(text.text, text.box.minX, text.box.maxY, Label::kLeft);
    const auto& background = DialogColours::kBackground;
    const auto& foreground = DialogColours::kText;
    label.SetBackgroundColour(background[0], background[1], background[2], background[3]);
    label.SetForegroundColour(foreground[0], foreground[1], foreground[2], foreground[3]);
    root.Add(label);
  }

  void AddButton(Group& root, PreferencesControl control, const std::string& text,
                 Button::Callback callback) {
    const Box box = PreferencesControlBox(control);
    root.Add(manager_->Create<DialogButton>(text, std::move(callback), box.minX, box.minY,
                                            box.maxX - box.minX, box.maxY - box.minY));
  }

  void AddCheck(Group& root, PreferencesControl control, const std::string& text, bool checked,
                CheckBox::Callback callback) {
    const Box box = PreferencesControlBox(control);
    root.Add(manager_->Create<CheckBox>(text, checked, std::move(callback), box.minX, box.minY,
                                        box.maxX - box.minX, box.maxY - box.minY));
  }

  void AddList(Group& root, PreferencesControl control, std::vector<std::string> names,
               int32_t selected, ChoiceList::Callback callback) {
    const Box box = PreferencesControlBox(control);
    root.Add(manager_->Create<ChoiceList>(std::move(names), selected, std::move(callback), box.minX,
                                          box.minY, box.maxX - box.minX, box.maxY - box.minY));
  }

  // A refused port leaves result_ at kDialogFailed, so the loop keeps running and the dialog stays
  // open after the message.
  void Accept() {
    if (dialog_.Accept(port_->Text())) result_ = kDialogOk;
  }

  void Handle(const platform::ui::WindowEvent& event) {
    using Kind = platform::ui::WindowEvent::Kind;
    // Enter and Escape are taken here, before dispatch, so no widget, the digit field included,
    // ever receives them.
    if (event.kind == Kind::kKey) {
      // Enter is the default button's, Escape the cancel's, whatever has the focus.
      const uint8_t key = EditorKeyCode(event);
      if (key == kKeyEnter) {
        Accept();
        return;
      }
      if (key == kKeyEscape) {
        result_ = kDialogCancel;
        return;
      }
    }
    // The dialog keeps its size: the manager's resize corner gets no press.
    if (event.kind == Kind::kButtonPress &&
        event.x + event.y >
            static_cast<float>(PreferencesLayout::kWidth + PreferencesLayout::kHeight) -
                kResizeCorner) {
      return;
    }
    pump_->Dispatch(event);
  }

  PreferencesDialog dialog_;
  std::unique_ptr<platform::ui::DisplayConnection> display_;
  std::unique_ptr<Manager> manager_;
  std::unique_ptr<platform::ui::TopLevelWindow> top_;
  std::unique_ptr<platform::ui::ChildWindow> child_;
  std::unique_ptr<WindowInputPump> pump_;
  DigitField* port_ = nullptr;
  // Starts as kDialogFailed, which also serves as the still-running state read by RunModal.
  int result_ = kDialogFailed;
};

}  // namespace

// Flips y and scales by 1.5. For kOkRect {78, 228, 40, 12}: top = 365 - 228*1.5 = 23, bottom = 23
// - 12*1.5 = 5, left = 117, width = 60.
Box PreferencesLayout::FromUnits(float x, float y, float width, float height) {
  const float top = static_cast<float>(kHeight) - y * kPixelsPerUnit;
  return Box::FromRect(x * kPixelsPerUnit, top - height * kPixelsPerUnit, width * kPixelsPerUnit,
                       height * kPixelsPerUnit);
}

// The texts come with the boxes they must stay inside. The product name is passed as given and may
// be empty when the dialog has no plug-in.
std::vector<PreferencesLabel> PreferencesLabels(const std::string& product_name) {
  return {
      {PreferencesDialog::kMakerName, ToBox(kMakerRect)},
      {product_name, ToBox(kProductRect)},
      {PreferencesDialog::VersionText(), ToBox(kVersionRect)},
      {"OSC Base Port:", ToBox(kPortLabelRect)},
      {"Skin:", ToBox(kSkinLabelRect)},
      {"VC output arrangement:", ToBox(kArrangementLabelRect)},
  };
}

Box PreferencesControlBox(PreferencesControl control) {
  switch (control) {
    case PreferencesControl::kVisit:
      return ToBox(kVisitRect);
    case PreferencesControl::kPort:
      return ToBox(kPortRect);
    case PreferencesControl::kSkin:
      return ToBox(kSkinRect);
    case PreferencesControl::kOpenSkinFolder:
      return ToBox(kOpenSkinFolderRect);
    case PreferencesControl::kEyeCandy:
      return ToBox(kEyeCandyRect);
    case PreferencesControl::kConstantRedraw:
      return ToBox(kConstantRedrawRect);
    case PreferencesControl::kFloatingTooltip:
      return ToBox(kFloatingTooltipRect);
    case PreferencesControl::kArrangement:
      return ToBox(kArrangementRect);
    case PreferencesControl::kOk:
      return ToBox(kOkRect);
  }
  // Reached only for a value outside the enumerators; the result is a default Box.
  return {};
}

// The window lives on this stack frame. The callback therefore runs after RunModal returns but
// before the window's destructor at the end of the scope. When Open fails, the callback does not
// run and kDialogFailed is returned.
int ShowPreferencesDialog(QvrlMirelockBase* plugin, const std::string& display_name,
                          unsigned long owner, const std::function<void()>& closing) {
  PreferencesWindow window(plugin);
  if (!window.Open(display_name, owner)) return kDialogFailed;
  const int result = window.RunModal();
  if (closing) closing();
  return result;
}

}  // namespace QV
