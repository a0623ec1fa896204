// An editor built from the widgets over a real LFO instance, in a real window under Xvfb and
// Mesa: the X server's test input (XTest) presses, drags and types through the window, its events
// reach the manager through the window input pump, and every edit must arrive at the instance as a
// host parameter change inside a touch and release. Frames read back before they are shown are
// checked at a few points: the knob arc's angle, the spin knob's turn, the label's colours, the
// slider thumb and the drop-down's list in the overlay pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/core/pv_manager.h"
#include "gui/core/window_input.h"
#include "gui/core/x11_bridge.h"
#include "gui/widgets/button.h"
#include "gui/widgets/drop_down.h"
#include "gui/widgets/knob.h"
#include "gui/widgets/label.h"
#include "gui/widgets/slider.h"
#include "gui/widgets/text_field.h"
#include "picture.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"
#include "png_codec.h"
#include "support/module_host.h"
#include "support/temp_folder.h"
#include "widget_test_support.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include "fake_input.h"

namespace {

using guitest::FakeInput;
using guitest::Near;
using guitest::Picture;
using guitest::Rgb;
using Log = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr float kPi = 3.14159265f;

// Atlas cells, 64 texels each: the arc knob's lit cell red and its track cell blue; the spin
// knob's cell green in its upper half and yellow in its lower half; the slider thumb cyan.
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kCyan{0, 255, 255};
constexpr Rgb kBackground{26, 26, 26};

std::vector<uint8_t> AtlasPixels() {
  std::vector<uint8_t> rgba(128 * 128 * 4);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      Rgb c = kCyan;
      if (y < 64) c = x < 64 ? kRed : kBlue;
      if (y >= 64 && x < 64) c = y < 96 ? kGreen : kYellow;
      uint8_t* p = &rgba[(static_cast<size_t>(y) * 128 + x) * 4];
      p[0] = static_cast<uint8_t>(c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.b);
      p[3] = 255;
    }
  }
  return rgba;
}

// A flat normal map: every normal faces the viewer.
std::vector<uint8_t> FlatNormals() {
  std::vector<uint8_t> rgba(16 * 16 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 128;
    rgba[i + 1] = 128;
    rgba[i + 2] = 255;
    rgba[i + 3] = 255;
  }
  return rgba;
}

// The LFO's editor: the widgets over its parameters, in a window of its own.
class LfoEditorTest : public ::testing::Test {
 protected:
  // Design positions (y up); the window has the design's size.
  static constexpr float kArcX = 20, kArcY = 200, kKnobSize = 64;
  static constexpr float kSpinX = 110, kSpinY = 200;
  static constexpr float kDropX = 220, kDropY = 150, kDropW = 80, kDropH = 20;
  static constexpr float kFieldX = 310, kFieldY = 200, kFieldW = 70, kFieldH = 20;
  static constexpr float kButtonX = 310, kButtonY = 150, kButtonW = 60, kButtonH = 20;
  static constexpr float kSliderX = 20, kSliderY = 40, kSliderW = 200, kSliderH = 20;
  static constexpr float kLabelX = 200, kLabelY = 250, kLabelW = 80, kLabelH = 24;
  static constexpr std::array<float, 4> kLabelBackground{1, 0.5f, 0, 1};
  static constexpr std::array<float, 4> kLabelText{0, 0, 1, 1};

  void SetUp() override {
    const std::string atlas = folder_.Path().string() + "/atlas.png";
    const std::string normals = folder_.Path().string() + "/normals.png";
    ASSERT_TRUE(guitest::WritePngFile(atlas, 128, 128, AtlasPixels()));
    ASSERT_TRUE(guitest::WritePngFile(normals, 16, 16, FlatNormals()));
    automation_.Attach();

    display_ = platform::ui::DisplayConnection::Open();
    ASSERT_NE(display_, nullptr);
    parent_ = platform::ui::TopLevelWindow::Create(*display_, kWidth, kHeight, "host");
    ASSERT_NE(parent_, nullptr);
    std::string error;
    child_ = platform::ui::ChildWindow::Create(*display_, parent_->Id(), kWidth, kHeight, &error);
    ASSERT_NE(child_, nullptr) << error;

    manager_ = std::make_unique<PVmanager>(&lfo_.Module());
    manager_->SetHost(&gestures_);
    manager_->SetWindowSize(kWidth, kHeight);
    const QV::FontListEntry font[] = {{std::string(QV::kFallbackFontName), 11}};
    manager_->SetMainFont(QV::LoadFirstAvailableFont(font));
    manager_->SetLabelFont(QV::LoadFirstAvailableFont(font));
    manager_->SetTextFieldFont(QV::LoadFirstAvailableFont(font));
    manager_->SetBackgroundColour(0.1f, 0.1f, 0.1f);
    manager_->SetOverlay(true);
    QV::Texture& texture = manager_->AddTexture(std::make_unique<QV::Texture>(atlas));
    QV::Texture& normal_map = manager_->AddTexture(std::make_unique<QV::Texture>(normals));
    arcs_ = &manager_->CreateEffect<QV::ArcKnobRenderer>(texture, 0.0f, 0.0f, 64.0f, 64.0f, 0.0f);
    spins_ = &manager_->CreateEffect<QV::TexturedKnobRenderer>(texture, 0.0f, 64.0f, 64.0f);
    thumbs_ = &manager_->CreateEffect<QV::TexturedSliderRenderer>(texture, &normal_map);

    Add<QV::ArcKnob>(*arcs_, Index("Offset L"), kArcX, kArcY, kKnobSize);
    Add<QV::ZarnKnob>(*spins_, Index("Sine L"), kSpinX, kSpinY, kKnobSize);
    Add<QV::PVDropDown>(Index("Sync L"), kDropX, kDropY, kDropW, kDropH);
    Add<QV::TextField>(Index("Phase L"), kFieldX, kFieldY, kFieldW, kFieldH, std::string("%.2f"));
    Add<QV::MrlkButton>(std::string("3"), kButtonX, kButtonY, kButtonW, kButtonH,
                        Index("Triplet L"));
    Add<QV::TexturedSlider>(*thumbs_, 96.0f, 96.0f, 8.0f, 8.0f, Index("Noise L"), kSliderX,
                            kSliderY, kSliderW, kSliderH, true);
    auto& label =
        Add<QV::Label>(std::string("LFO"), kLabelX, kLabelY, QV::Label::kLeft, kLabelW, kLabelH);
    label.SetBackgroundColour(kLabelBackground[0], kLabelBackground[1], kLabelBackground[2],
                              kLabelBackground[3]);
    label.SetForegroundColour(kLabelText[0], kLabelText[1], kLabelText[2], kLabelText[3]);
    manager_->ComputeViewGeometry();
    manager_->SetBridge(std::make_unique<QV::ManagerX11Bridge>(*child_));
    pump_ = std::make_unique<QV::WindowInputPump>(*child_, *manager_);
    manager_->CreateRenderTask();
    input_ = std::make_unique<FakeInput>(*child_);
    ASSERT_TRUE(input_->Available()) << "the X server has no XTest";
    ASSERT_NE(Capture(), nullptr);
    Pump();
    automation_.Take();
  }
  void TearDown() override {
    input_.reset();
    pump_.reset();
    manager_.reset();
    child_.reset();
    parent_.reset();
  }

  template <class T, class... Args>
  T& Add(Args&&... args) {
    T& element = manager_->Create<T>(std::forward<Args>(args)...);
    manager_->Root().Add(element);
    return element;
  }
  int32_t Index(const std::string& name) {
    for (const QV::GuiParameterRecord& record : manager_->ParameterRecords()) {
      if (name == record.name) return record.index;
    }
    ADD_FAILURE() << "no parameter " << name;
    return 0;
  }
  float Value(const std::string& name) { return lfo_.Module().GetParameterValue(Index(name)); }
  void SetValue(const std::string& name, float value) {
    lfo_.Host().SetParameter(name, value);
    automation_.Take();
  }

  // Everything the server has sent the window so far goes to the manager.
  void Pump() {
    display_->Sync();
    pump_->Pump();
  }
  // Design point to window pixel, y down.
  static int PixelX(float x) { return static_cast<int>(x); }
  static int PixelY(float y) { return kHeight - static_cast<int>(y); }
  void MoveTo(float x, float y) {
    input_->MoveTo(PixelX(x), PixelY(y));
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
  void Click(float x, float y) {
    Press(x, y);
    Release();
  }
  void Drag(float x, float y, float dy) {
    Press(x, y);
    MoveTo(x, y + dy / 2);
    MoveTo(x, y + dy);
    Release();
  }

  // A frame drawn after at least two more, read back before it was shown.
  std::unique_ptr<Picture> Capture() {
    const uint64_t wanted = manager_->FramesDrawn() + 2;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (manager_->FramesDrawn() < wanted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    QV::FrameCapture frame;
    if (!manager_->CaptureFrame(frame, 60s)) return nullptr;
    return std::make_unique<Picture>(frame.width, frame.height, std::move(frame.rgba));
  }

  // One gesture with at least one set between its touch and release, and nothing else.
  static ::testing::AssertionResult OneGesture(const Log& requests, const std::string& name) {
    if (requests.size() < 3 || requests.front() != "touch " + name ||
        requests.back() != "release " + name) {
      return ::testing::AssertionFailure() << ::testing::PrintToString(requests);
    }
    for (size_t i = 1; i + 1 < requests.size(); ++i) {
      if (requests[i] != "set " + name) {
        return ::testing::AssertionFailure() << ::testing::PrintToString(requests);
      }
    }
    return ::testing::AssertionSuccess();
  }

  testsupport::TempFolder folder_;
  testsupport::ModuleInstance lfo_{"lfo", 48000, 512};
  guitest::RecordingAutomation automation_{lfo_.Host(), lfo_.Module()};
  guitest::GestureHost gestures_{lfo_.Module()};
  std::unique_ptr<platform::ui::DisplayConnection> display_;
  std::unique_ptr<platform::ui::TopLevelWindow> parent_;
  std::unique_ptr<platform::ui::ChildWindow> child_;
  std::unique_ptr<PVmanager> manager_;
  std::unique_ptr<QV::WindowInputPump> pump_;
  std::unique_ptr<FakeInput> input_;
  QV::ArcKnobRenderer* arcs_ = nullptr;
  QV::TexturedKnobRenderer* spins_ = nullptr;
  QV::TexturedSliderRenderer* thumbs_ = nullptr;
};

TEST_F(LfoEditorTest, KnobDragFineDragAndResetArriveAsGestures) {
  const float cx = kArcX + kKnobSize / 2;
  const float cy = kArcY + kKnobSize / 2;
  // Offset L spans -1..1: 40 units up from the middle is 0.2 of the range, 0.4.
  Drag(cx - 12, cy, 40);
  EXPECT_NEAR(Value("Offset L"), 0.4f, 1e-5);
  EXPECT_TRUE(OneGesture(automation_.Take(), "Offset L"));

  // With Shift held 60 units move 0.03 of the range. Presses land apart, so that two of them
  // never make a double click.
  input_->Key(XK_Shift_L, true);
  Drag(cx + 12, cy - 10, 60);
  input_->Key(XK_Shift_L, false);
  EXPECT_NEAR(Value("Offset L"), 0.46f, 1e-5);
  EXPECT_TRUE(OneGesture(automation_.Take(), "Offset L"));

  // A click with Control resets to the default, inside the click's gesture.
  input_->Key(XK_Control_L, true);
  Click(cx, cy + 20);
  input_->Key(XK_Control_L, false);
  EXPECT_EQ(Value("Offset L"), 0);
  EXPECT_TRUE(OneGesture(automation_.Take(), "Offset L"));

  // The spin knob steps with the same law.
  Drag(kSpinX + kKnobSize / 2, cy, -20);
  EXPECT_NEAR(Value("Sine L"), -0.2f, 1e-5);
  EXPECT_TRUE(OneGesture(automation_.Take(), "Sine L"));
}

TEST_F(LfoEditorTest, DropDownTextFieldAndButtonEditTheInstance) {
  // The drop-down opens its list over the box; the third row down is "Transport".
  SetValue("Sync L", 0);
  Press(kDropX + 40, kDropY + 10);
  MoveTo(kDropX + 40, kDropY - 30);
  auto open = Capture();
  Release();
  EXPECT_EQ(Value("Sync L"), 2);
  EXPECT_TRUE(OneGesture(automation_.Take(), "Sync L"));
  // The list was drawn in the overlay pass while open, and is gone after the release.
  ASSERT_NE(open, nullptr);
  // 0.6 grey at 0.95 over the background.
  const Rgb list{147, 147, 147};
  EXPECT_TRUE(Near(open->At(static_cast<int>(kDropX) + 2, 55), list, 8));
  auto closed = Capture();
  ASSERT_NE(closed, nullptr);
  EXPECT_TRUE(Near(closed->At(static_cast<int>(kDropX) + 2, 55), kBackground, 6));

  // A click gives the field the keyboard; "2.5" and Enter set 2.5.
  Click(kFieldX + kFieldW / 2, kFieldY + kFieldH / 2);
  automation_.Take();
  for (KeySym key : {XK_2, XK_period, XK_5, XK_Return}) input_->Type(key);
  Pump();
  EXPECT_EQ(Value("Phase L"), 2.5f);
  EXPECT_TRUE(OneGesture(automation_.Take(), "Phase L"));
  // Once the field shows "2.50" again, Up sends what it shows and then steps by its last
  // decimal place: two gestures.
  ASSERT_NE(Capture(), nullptr);
  input_->Type(XK_Up);
  Pump();
  EXPECT_NEAR(Value("Phase L"), 2.51f, 1e-4);
  EXPECT_EQ(automation_.Take(), (Log{"touch Phase L", "set Phase L", "release Phase L",
                                     "touch Phase L", "set Phase L", "release Phase L"}));

  // The parameter button toggles, each time in a gesture of its own.
  SetValue("Triplet L", 0);
  Click(kButtonX + 20, kButtonY + 10);
  EXPECT_EQ(Value("Triplet L"), 1);
  EXPECT_TRUE(OneGesture(automation_.Take(), "Triplet L"));
  Click(kButtonX + 40, kButtonY + 10);
  EXPECT_EQ(Value("Triplet L"), 0);
  EXPECT_TRUE(OneGesture(automation_.Take(), "Triplet L"));
}

TEST_F(LfoEditorTest, LosingTheKeyboardTheMiddleButtonAndASecondButtonAct) {
  // Losing the keyboard ends the typing as a click elsewhere would: the half-typed text goes,
  // and with it the focus colour; nothing is set.
  const float phase = Value("Phase L");
  Click(kFieldX + kFieldW / 2, kFieldY + kFieldH / 2);
  input_->Type(XK_7);
  Pump();
  auto* field = dynamic_cast<QV::TextField*>(manager_->FocusElement());
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->Editing());
  automation_.Take();
  input_->FocusTo(parent_->Id());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (manager_->FocusElement() != nullptr && std::chrono::steady_clock::now() < deadline) {
    Pump();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(manager_->FocusElement(), nullptr);
  EXPECT_FALSE(field->Editing());
  EXPECT_EQ(Value("Phase L"), phase);
  EXPECT_TRUE(automation_.Take().empty());

  // The middle button presses as the left one does.
  SetValue("Triplet L", 0);
  MoveTo(kButtonX + 20, kButtonY + 10);
  input_->Button(true, 2);
  input_->Button(false, 2);
  Pump();
  EXPECT_EQ(Value("Triplet L"), 1);
  EXPECT_TRUE(OneGesture(automation_.Take(), "Triplet L"));

  // A second button while the first is held releases the first there, then presses; the first
  // button's own release later does nothing.
  Press(kArcX + kKnobSize / 2, kArcY + kKnobSize / 2);
  MoveTo(kArcX + kKnobSize / 2, kArcY + kKnobSize / 2 + 15);
  MoveTo(kButtonX + 20, kButtonY + 10);
  input_->Button(true, 2);
  input_->Button(false, 2);
  Pump();
  Release();
  EXPECT_EQ(Value("Triplet L"), 0);
  const Log requests = automation_.Take();
  const auto second = std::find(requests.begin(), requests.end(), "touch Triplet L");
  EXPECT_TRUE(OneGesture(Log(requests.begin(), second), "Offset L"));
  EXPECT_TRUE(OneGesture(Log(second, requests.end()), "Triplet L"));
}

// The pointer going out of the window leaves what it was over, so the banner names nothing; a
// drag taken out keeps its knob until the release out there, which then leaves it too.
TEST_F(LfoEditorTest, ThePointerLeavingTheWindowLeavesWhatItWasOver) {
  const int32_t knob = Index("Offset L");
  const auto pumpUntilNothingHovered = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (manager_->HoveredId() != QV::kHoverNone && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      Pump();
    }
  };
  const float cx = kArcX + kKnobSize / 2;
  const float cy = kArcY + kKnobSize / 2;
  MoveTo(cx, cy);
  ASSERT_EQ(manager_->HoveredId(), knob);
  ASSERT_NE(manager_->LightElement(), nullptr);
  // Out past the right edge, onto the root window.
  input_->MoveTo(kWidth + 40, PixelY(cy));
  pumpUntilNothingHovered();
  EXPECT_EQ(manager_->HoveredId(), QV::kHoverNone);
  EXPECT_EQ(manager_->LightElement(), nullptr);

  Press(cx, cy);
  ASSERT_EQ(manager_->HoveredId(), knob);
  input_->MoveTo(kWidth + 40, PixelY(cy) - 20);
  Pump();
  EXPECT_EQ(manager_->HoveredId(), knob);
  EXPECT_EQ(manager_->TouchedParameter(), knob);
  Release();
  pumpUntilNothingHovered();
  EXPECT_EQ(manager_->HoveredId(), QV::kHoverNone);
  EXPECT_TRUE(OneGesture(automation_.Take(), "Offset L"));
}

// The point at `degrees` (counter-clockwise from the right) and `fraction` of the radius from a
// knob's centre.
Rgb KnobPixel(const Picture& picture, float x, float y, float degrees, float fraction) {
  const float radius = 32 * fraction;
  const float a = degrees * kPi / 180;
  return picture.At(static_cast<int>(std::lround(x + 32 + radius * std::cos(a))),
                    static_cast<int>(std::lround(y + 32 + radius * std::sin(a))));
}

TEST_F(LfoEditorTest, KnobsShowTheirValueAsArcAndTurn) {
  struct Case {
    float value;
    float degrees;
    Rgb arc;   // red where the arc is lit, blue where only the track shows
    Rgb spin;  // the cell's upper half is green, its lower half yellow
  };
  // The arc runs clockwise from 7:30 (value -1) over 12 o'clock (0) to 4:30 (1); the spin knob's
  // cell stands upright at 0 and turns 135 degrees either way.
  const Case cases[] = {
      {-1, 150, kBlue, kGreen}, {-1, 270, kBlue, kGreen}, {-1, 45, kBlue, kYellow},
      {0, 150, kRed, kGreen},   {0, 30, kBlue, kGreen},   {0, 270, kBlue, kYellow},
      {1, 30, kRed, kGreen},    {1, 270, kBlue, kGreen},  {1, 135, kRed, kYellow},
      {0.5f, 60, kRed, kGreen}, {0.5f, 0, kBlue, kGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value " + std::to_string(c.value) + " at " + std::to_string(c.degrees));
    SetValue("Offset L", c.value);
    SetValue("Sine L", c.value);
    auto frame = Capture();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(Near(KnobPixel(*frame, kArcX, kArcY, c.degrees, 0.6f), c.arc, 8));
    EXPECT_TRUE(Near(KnobPixel(*frame, kSpinX, kSpinY, c.degrees, 0.5f), c.spin, 8));
  }
  // The same colours through the fixed pipeline when the shaders are switched off.
  ASSERT_TRUE(arcs_->HasShader());
  ASSERT_TRUE(spins_->HasShader());
  SetValue("Offset L", 0);
  SetValue("Sine L", 0);
  QV::EyeCandyEnabled().store(false);
  auto plain = Capture();
  QV::EyeCandyEnabled().store(true);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(Near(KnobPixel(*plain, kArcX, kArcY, 150, 0.6f), kRed, 8));
  EXPECT_TRUE(Near(KnobPixel(*plain, kArcX, kArcY, 30, 0.6f), kBlue, 8));
  EXPECT_TRUE(Near(KnobPixel(*plain, kSpinX, kSpinY, 90, 0.5f), kGreen, 8));
  EXPECT_TRUE(Near(KnobPixel(*plain, kSpinX, kSpinY, 270, 0.5f), kYellow, 8));

  // The lit cell turns about the centre, so it may reach out to the square's corners' distance,
  // but no further.
  auto frame = Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(
      Near(frame->At(static_cast<int>(kArcX) - 16, static_cast<int>(kArcY) + 32), kBackground, 6));
}

TEST_F(LfoEditorTest, LabelAndSliderThumbDrawWhereAndHowTheyShould) {
  SetValue("Noise L", 0.75f);
  auto frame = Capture();
  ASSERT_NE(frame, nullptr);
  // The label's box in its background colour, its text in its own.
  EXPECT_TRUE(Near(frame->At(static_cast<int>(kLabelX) + 2, static_cast<int>(kLabelY) + 2),
                   {255, 127, 0}, 4));
  EXPECT_GT(frame->CountNear(static_cast<int>(kLabelX), static_cast<int>(kLabelY),
                             static_cast<int>(kLabelX + kLabelW),
                             static_cast<int>(kLabelY + kLabelH), {0, 0, 255}, 40),
            5);

  // The thumb sits on the track's lower edge at 0.75 of the travel, less half its half width.
  auto cyan = [](Rgb p) { return p.g > p.r + 40 && p.b > p.r + 40; };
  const int thumb_x = static_cast<int>(0.75f * kSliderW + kSliderX - 4);
  EXPECT_TRUE(cyan(frame->At(thumb_x, static_cast<int>(kSliderY) + 4)));
  EXPECT_TRUE(cyan(frame->At(thumb_x - 6, static_cast<int>(kSliderY) - 6)));
  EXPECT_FALSE(cyan(frame->At(thumb_x - 12, static_cast<int>(kSliderY) + 4)));
  EXPECT_FALSE(cyan(frame->At(static_cast<int>(kSliderX) + 4, static_cast<int>(kSliderY) + 4)));

  // Dragged by real input the thumb follows the pointer.
  Drag(kSliderX + 50, kSliderY + 10, 0);
  EXPECT_NEAR(Value("Noise L"), 0.25f, 1e-5);
  EXPECT_TRUE(OneGesture(automation_.Take(), "Noise L"));
  frame = Capture();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(cyan(frame->At(static_cast<int>(0.25f * kSliderW + kSliderX - 4),
                             static_cast<int>(kSliderY) + 4)));
  EXPECT_FALSE(cyan(frame->At(thumb_x, static_cast<int>(kSliderY) + 4)));
}

TEST(WindowInputTest, KeysBecomeTheCodesTheFieldsRead) {
  using platform::ui::NamedKey;
  struct Case {
    NamedKey key;
    char character;
    uint8_t code;
  };
  const Case cases[] = {
      {NamedKey::kLeft, 0, 28},    {NamedKey::kRight, 0, 29},   {NamedKey::kUp, 0, 30},
      {NamedKey::kDown, 0, 31},    {NamedKey::kDelete, 127, 8}, {NamedKey::kNone, 8, 8},
      {NamedKey::kNone, '\r', 13}, {NamedKey::kMinus, 0, '-'},  {NamedKey::kPeriod, 0, '.'},
      {NamedKey::kNone, '7', '7'}, {NamedKey::kNone, 0, 0},     {NamedKey::kNone, '\xE9', 0},
  };
  for (const Case& c : cases) {
    platform::ui::WindowEvent event;
    event.kind = platform::ui::WindowEvent::Kind::kKey;
    event.key = c.key;
    event.character = c.character;
    EXPECT_EQ(QV::EditorKeyCode(event), c.code) << static_cast<int>(c.key) << " " << +c.character;
  }
}

}  // namespace
