// The About and Preferences dialog as a user meets it, under Xvfb: an LFO's editor laid out by a
// skin with a "Prefs" button, opened in process as a host opens it; the X server's test input
// presses the button, the dialog comes up as a window of its own, and the same input works its
// widgets while the editor's thread sits in the dialog's modal loop. Stand-ins for zenity and
// xdg-open on PATH record what they were asked to show and open.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/module_base.h"
#include "gui/core/manager.h"
#include "gui/dialogs/dialog_widgets.h"
#include "gui/dialogs/preferences_dialog.h"
#include "gui/dialogs/preferences_window.h"
#include "gui/editor.h"
#include "gui/widgets/label.h"
#include "host/top_level_view_container.h"
#include "platform/prefs/prefs.h"
#include "platform/prefs/user_folders.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"
#include "support/module_host.h"
#include "support/temp_folder.h"
#include "test_skin.h"

// Xlib last: its macros would break the headers above.
#include <X11/keysym.h>

#include "support/x_user.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using Control = QV::PreferencesControl;

constexpr int kEditorWidth = 200;
constexpr int kEditorHeight = 100;
// The "Prefs" button, in design coordinates (y up).
constexpr int kPrefsX = 20, kPrefsY = 20, kPrefsW = 80, kPrefsH = 30;

constexpr const char* kSkinScript = R"(
function getWindowSize() return 200, 100 end
function getFont() return {{name = "DejaVuSans.ttf", size = 12}} end
getLabelFont = getFont
getTextFieldFont = getFont
function createUI()
  add(button("Prefs", "Prefs", 20, 20, 80, 30))
end
)";

Lines ReadLines(const fs::path& path) {
  std::ifstream in(path);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The user, who knows where the dialog's controls are.
class DialogUser : public testsupport::XUser {
 public:
  // The middle of a control of the dialog, or of a row of its open list of `rows` rows, which
  // opens below its box where it fits and above it otherwise.
  void ClickControl(Window dialog, Control control, int list_row = -1, int rows = 0) {
    const QV::Box box = QV::PreferencesControlBox(control);
    const float row_height = box.maxY - box.minY;
    float y = box.CentreY();
    if (list_row >= 0) {
      const float top = box.minY - static_cast<float>(rows) * row_height >= 0
                            ? box.minY
                            : box.maxY + static_cast<float>(rows) * row_height;
      y = top - (static_cast<float>(list_row) + 0.5f) * row_height;
    }
    EXPECT_TRUE(Click(dialog, static_cast<int>(box.CentreX()),
                      QV::PreferencesLayout::kHeight - static_cast<int>(y)));
  }

  void TypePort(Window dialog, const std::string& digits) {
    ClickControl(dialog, Control::kPort);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(Type(dialog, XK_BackSpace));
    for (const char digit : digits) EXPECT_TRUE(Type(dialog, XK_0 + (digit - '0')));
  }
};

class PreferencesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stand-ins that record their arguments, one line per call.
    const fs::path bin = folder_.Path() / "bin";
    fs::create_directories(bin);
    WriteProgram(bin / "xdg-open", "printf '%s\\n' \"$*\" >> \"" + Opened().string() + "\"\n");
    WriteProgram(bin / "zenity", "printf '%s\\n' \"$*\" >> \"" + Shown().string() + "\"\n");
    const char* path = std::getenv("PATH");
    path_before_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin.string() + ":" + path_before_).c_str(), 1);
    platform::ui::SetDialogService(std::make_unique<platform::ui::ZenityDialogService>());
    port_before_ = OSCBasePort().load();
    // The ports under test are the ones asked for; the server listens where the system says.
    lfo_.Module().OSC().ListenOnAnyFreePort(true);

    // The skin "Test" with its "Prefs" button, chosen in the preferences of the instance's folders.
    const fs::path skin = guitest::UseTestSkin();
    ASSERT_FALSE(skin.empty());
    std::ofstream(skin / "gui_lfo.lua") << kSkinScript;
    fs::create_directories(platform::GetSkinsFolder("Mirelock") / "Dark.bundle");

    display_ = platform::ui::DisplayConnection::Open();
    ASSERT_NE(display_, nullptr);
    host_window_ =
        platform::ui::TopLevelWindow::Create(*display_, kEditorWidth, kEditorHeight, "host");
    ASSERT_NE(host_window_, nullptr);
    container_ = std::make_unique<host::TopLevelViewContainer>(*display_, *host_window_);
    ASSERT_EQ(editor_.Initialize(&lfo_.Module()), hostapi::kResultSuccess);
    ASSERT_EQ(editor_.SetViewContainer(container_.get()), hostapi::kResultSuccess);
    ASSERT_TRUE(editor_.IsOpen());
    ASSERT_TRUE(user_.Available()) << "the X server has no XTest";
  }

  void TearDown() override {
    editor_.SetViewContainer(nullptr);
    platform::ui::SetDialogService(nullptr);
    ::setenv("PATH", path_before_.c_str(), 1);
    OSCBasePort().store(port_before_);
  }

  static void WriteProgram(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }
  fs::path Opened() const { return folder_.Path() / "opened"; }
  fs::path Shown() const { return folder_.Path() / "shown"; }

  // Presses "Prefs" in the editor and runs `script` against the dialog on the user's thread,
  // while this thread serves the editor's window as a host does (and so runs the dialog's modal
  // loop). The script must close the dialog; answers whether the dialog appeared and went.
  bool WithDialog(const std::function<void(Window dialog)>& script) {
    std::atomic<bool> done{false};
    bool appeared = false;
    bool gone = false;
    std::thread user([&] {
      const Window host = user_.WaitFor("host");
      EXPECT_TRUE(
          user_.Click(host, kPrefsX + kPrefsW / 2, kEditorHeight - (kPrefsY + kPrefsH / 2)));
      const Window dialog = user_.WaitFor(QV::PreferencesDialog::kTitle);
      appeared = dialog != 0;
      if (appeared) {
        script(dialog);
        gone = user_.WaitUntilGone(QV::PreferencesDialog::kTitle);
        if (!gone) user_.Type(dialog, XK_Escape);
      }
      done.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
      editor_.TimerWakeup();
      std::this_thread::sleep_for(5ms);
    }
    user.join();
    return appeared && gone;
  }

  testsupport::TempFolder folder_;
  std::string path_before_;
  uint32_t port_before_ = 0;
  testsupport::ModuleInstance lfo_{"lfo"};
  std::unique_ptr<platform::ui::DisplayConnection> display_;
  std::unique_ptr<platform::ui::TopLevelWindow> host_window_;
  std::unique_ptr<host::TopLevelViewContainer> container_;
  QV::QvrlMirelockView editor_;
  DialogUser user_;
};

TEST_F(PreferencesWindowTest, ChoosingASkinAndANewPortThenOkWritesThePreferenceFile) {
  lfo_.Host().SetParameter("OSC Port Offset", 4);
  ASSERT_TRUE(WithDialog([this](Window dialog) {
    // The list holds Default, Dark and Test; Test is chosen at first.
    user_.ClickControl(dialog, Control::kSkin);
    user_.ClickControl(dialog, Control::kSkin, 1, 3);
    user_.ClickControl(dialog, Control::kEyeCandy);
    user_.TypePort(dialog, "48200");
    user_.ClickControl(dialog, Control::kOk);
  }));
  // Read back from the file, as the next editor will.
  std::string skin;
  ASSERT_TRUE(platform::ReadPrefString(platform::kPrefSkin, skin));
  EXPECT_EQ(skin, "Dark");
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefEnableEyeCandy, 9), 0u);
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefOscBasePort, 9), 48200u);
  const Lines file = ReadLines(platform::GetPrefsFilePath());
  EXPECT_NE(std::find(file.begin(), file.end(), "string \"Skin\" \"Dark\""), file.end());
  EXPECT_EQ(lfo_.Module().OSC().Port(), 48204u);
  EXPECT_FALSE(fs::exists(Shown())) << "no message for a good port";
  // The editor carries on after the dialog.
  EXPECT_TRUE(editor_.IsOpen());
  EXPECT_TRUE(editor_.GetManager()->RenderTaskRunning());
}

TEST_F(PreferencesWindowTest, AnOutOfRangePortIsRefusedWithAMessageAndTheDialogStaysOpen) {
  bool open_after_refusal = false;
  Window owner = 0;
  ASSERT_TRUE(WithDialog([this, &open_after_refusal, &owner](Window dialog) {
    owner = dialog;
    user_.TypePort(dialog, "65436");
    user_.ClickControl(dialog, Control::kOk);
    // Enter is OK too; once its refusal is shown, the dialog is still there.
    EXPECT_TRUE(user_.Type(dialog, XK_Return));
    const auto deadline = std::chrono::steady_clock::now() + testsupport::XUser::kWait;
    while (ReadLines(Shown()).size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    open_after_refusal = user_.Find(QV::PreferencesDialog::kTitle) != 0;
    EXPECT_TRUE(user_.Type(dialog, XK_Escape));
  }));
  EXPECT_TRUE(open_after_refusal);
  // The message belongs to the dialog, whether OK was clicked or Enter typed.
  const std::string message =
      "--attach=" + std::to_string(owner) +
      " --modal --info --no-markup --title=About --text=" + QV::PreferencesDialog::kPortRefused;
  EXPECT_EQ(ReadLines(Shown()), (Lines{message, message}));
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefOscBasePort, 9), 9u) << "nothing stored";
  EXPECT_EQ(OSCBasePort().load(), port_before_);
}

TEST_F(PreferencesWindowTest, ClosingTheWindowDropsThePortButKeepsWhatWasChosenBefore) {
  ASSERT_TRUE(WithDialog([this](Window dialog) {
    user_.ClickControl(dialog, Control::kArrangement);
    user_.ClickControl(dialog, Control::kArrangement, 2, 3);
    user_.TypePort(dialog, "9000");
    user_.RequestClose(dialog);
  }));
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefVcOutputArrangement, 9), 2u)
      << "written when chosen";
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefOscBasePort, 9), 9u);
  EXPECT_EQ(OSCBasePort().load(), port_before_);
}

// The dialog draws what it holds: the switches' states, the fields, and the skin list over the
// other widgets once opened.
TEST_F(PreferencesWindowTest, TheDialogShowsTheSwitchesAndTheOpenList) {
  struct Rgb {
    int r, g, b;
  };
  const int width = QV::PreferencesLayout::kWidth;
  const int height = QV::PreferencesLayout::kHeight;
  // A pixel of the dialog, in design coordinates (y up).
  const auto at = [&](const std::vector<uint8_t>& rgba, float x, float y) {
    const int row = height - 1 - static_cast<int>(y);
    const uint8_t* p = &rgba[(static_cast<size_t>(row) * width + static_cast<int>(x)) * 4];
    return Rgb{p[0], p[1], p[2]};
  };
  const auto square = [](Control control) {
    const QV::Box box = QV::PreferencesControlBox(control);
    return QV::Point{box.minX + 1 + QV::CheckBox::kBoxSize / 2, box.CentreY()};
  };
  const auto orange = [](Rgb c) { return c.r > 200 && c.g > 90 && c.g < 160 && c.b < 90; };
  const auto field = [](Rgb c) { return c.r > 180 && c.g > 180 && c.b > 190; };
  const auto grey_list = [](Rgb c) {
    return c.r > 130 && c.r < 175 && std::abs(c.r - c.g) < 6 && std::abs(c.r - c.b) < 6;
  };
  const QV::Box skin = QV::PreferencesControlBox(Control::kSkin);
  const float row_height = skin.maxY - skin.minY;
  // Past the names' text, in the list's second row: over the "Eye candy" label when closed.
  const QV::Point list_row{skin.maxX - 4, skin.minY - 1.5f * row_height};

  bool switches_shown = false;
  bool list_shown = false;
  Rgb seen_closed{};
  ASSERT_TRUE(WithDialog([&](Window dialog) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 300 && !switches_shown; ++i) {
      std::this_thread::sleep_for(10ms);
      rgba = user_.Picture(dialog, width, height);
      switches_shown =
          orange(at(rgba, square(Control::kEyeCandy).x, square(Control::kEyeCandy).y)) &&
          orange(
              at(rgba, square(Control::kConstantRedraw).x, square(Control::kConstantRedraw).y)) &&
          field(at(rgba, square(Control::kFloatingTooltip).x, square(Control::kFloatingTooltip).y));
    }
    seen_closed = at(rgba, list_row.x, list_row.y);
    user_.ClickControl(dialog, Control::kSkin);
    for (int i = 0; i < 300 && !list_shown; ++i) {
      std::this_thread::sleep_for(10ms);
      list_shown = grey_list(at(user_.Picture(dialog, width, height), list_row.x, list_row.y));
    }
    EXPECT_TRUE(user_.Type(dialog, XK_Escape));
  }));
  EXPECT_TRUE(switches_shown) << "eye candy and constant redraw on, floating tooltip off";
  EXPECT_FALSE(grey_list(seen_closed)) << "no list before the click";
  EXPECT_TRUE(list_shown);
}

// The OK button stands below the "Preferences" frame with a row of background between its fill
// and the frame's bottom line, read from the drawn pixels in a column through both.
TEST_F(PreferencesWindowTest, TheOkButtonKeepsARowOfBackgroundBelowTheFrame) {
  const int width = QV::PreferencesLayout::kWidth;
  const int height = QV::PreferencesLayout::kHeight;
  const QV::Box ok = QV::PreferencesControlBox(Control::kOk);
  const int x = static_cast<int>(ok.minX) + 2;
  // A pixel of the dialog in design coordinates (y up), packed for comparing.
  const auto at = [&](const std::vector<uint8_t>& rgba, int px, int py) {
    const uint8_t* p = &rgba[(static_cast<size_t>(height - 1 - py) * width + px) * 4];
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  };
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(WithDialog([&](Window dialog) {
    // Until the dialog has drawn its button, however slowly the machine goes.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      rgba = user_.Picture(dialog, width, height);
      if (!rgba.empty() && at(rgba, x, static_cast<int>(ok.CentreY())) != at(rgba, 1, 1)) break;
    }
    EXPECT_TRUE(user_.Type(dialog, XK_Escape));
  }));
  ASSERT_FALSE(rgba.empty());
  const uint32_t background = at(rgba, 1, 1);
  const uint32_t fill = at(rgba, x, static_cast<int>(ok.CentreY()));
  ASSERT_NE(fill, background);
  int y = static_cast<int>(ok.CentreY());
  while (y < height && at(rgba, x, y) == fill) ++y;
  int gap = 0;
  while (y < height && at(rgba, x, y) == background) {
    ++gap;
    ++y;
  }
  EXPECT_GE(gap, 1) << "the button's fill ends at row " << y - gap - 1 << ", the frame at row "
                    << y;
  EXPECT_LT(y, height) << "no frame above the button";
}

TEST_F(PreferencesWindowTest, OpenSkinFolderAndVisitStartTheOpenerWithTheirLocation) {
  ASSERT_TRUE(WithDialog([this](Window dialog) {
    user_.ClickControl(dialog, Control::kOpenSkinFolder);
    user_.ClickControl(dialog, Control::kVisit);
    EXPECT_TRUE(user_.Type(dialog, XK_Escape));
  }));
  // The opener runs detached: wait for both records.
  Lines opened;
  for (int i = 0; i < 400 && opened.size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
    opened = ReadLines(Opened());
  }
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (Lines{fs::absolute(platform::GetSkinsFolder("Mirelock")).string(),
                           QV::PreferencesDialog::kMakerAddress}));
}

// Each static text of the dialog, drawn as the dialog draws it in its font, stays inside its box
// and clear of every control.
TEST(PreferencesLabelsTest, EveryTextStaysInsideItsBoxAndClearOfTheControls) {
  QV::Manager manager(nullptr);
  const QV::FontListEntry font[] = {{std::string(QV::kFallbackFontName), QV::kPreferencesFontSize}};
  manager.SetLabelFont(QV::LoadFirstAvailableFont(font));
  ASSERT_NE(manager.LabelFont(), nullptr);
  const Control controls[] = {
      Control::kVisit,           Control::kPort,        Control::kSkin,
      Control::kOpenSkinFolder,  Control::kEyeCandy,    Control::kConstantRedraw,
      Control::kFloatingTooltip, Control::kArrangement, Control::kOk};
  for (const QV::PreferencesLabel& text : QV::PreferencesLabels("Mirelock")) {
    SCOPED_TRACE(text.text);
    const QV::Box& box = text.box;
    QV::Label& label = manager.Create<QV::Label>(text.text, box.minX, box.maxY, QV::Label::kLeft);
    QV::Box drawn;
    label.GetWindowBounds(drawn);
    EXPECT_GE(drawn.minX, box.minX);
    EXPECT_LE(drawn.maxX, box.maxX);
    EXPECT_GE(drawn.minY, box.minY);
    EXPECT_LE(drawn.maxY, box.maxY);
    for (const Control control : controls) {
      const QV::Box other = QV::PreferencesControlBox(control);
      EXPECT_FALSE(drawn.minX < other.maxX && other.minX < drawn.maxX && drawn.minY < other.maxY &&
                   other.minY < drawn.maxY)
          << "meets control " << static_cast<int>(control);
    }
  }
}

}  // namespace
