// The GUI manager without a display: input routing, hover, focus, gestures, the resize corner,
// menu commands and design coordinates, with elements that log what they receive.
#include "gui/core/manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gui/core/group.h"
#include "gui_test_support.h"
#include "support/temp_folder.h"

namespace {

using guitest::FakeBridge;
using guitest::FakeHost;
using guitest::LoggingControl;
using QV::Point;
using Log = std::vector<std::string>;

// Holds the last pair handed to the touched-parameter sink, so a test can check which instance and
// index the manager reported.
struct Touched {
  QvrlMirelockBase* instance = nullptr;
  int32_t index = -1;
};
// Shared by every test in this file; only the gesture test installs the sink that writes it, and
// it removes the sink again before it ends.
Touched last_touched;
// Has the sink's signature; each call overwrites the pair, so only the latest report survives.
void RecordTouched(QvrlMirelockBase* instance, int32_t index) {
  last_touched = {instance, index};
}

// A group whose own box is set, as named groups set theirs: it answers for itself while the
// pointer moves over it.
class FramedGroup : public QV::Group {
 public:
  // Setting the own box lets the group answer hover. The group test expects a press inside that
  // box but outside any child to press nothing.
  FramedGroup(QV::Manager& manager, Log* log, QV::Box box) : Group(manager), log_(log) {
    SetOwnBox(box);
  }
  // The group test checks these entries in the same log the controls write to, so their order
  // against child entries is visible.
  void MouseEntered() override { log_->push_back("frame enter"); }
  void MouseExited() override { log_->push_back("frame exit"); }

 private:
  // Not owned; points at the fixture's log, which outlives the manager that owns this group.
  Log* log_;
};

// Each test starts with a fresh manager on a 400 x 200 window, a fake bridge that records sizes,
// and a fake host that logs captures, gestures and host clicks.
class ManagerTest : public ::testing::Test {
 protected:
  // The environment variable points at the test's temporary folder before any manager is built.
  ManagerTest() {
    ::setenv("MIRELOCK_CONFIG_DIR", config_.Path().c_str(), 1);
    // Most coordinates in the tests assume this size, for example the resize corner at x - y > 400
    // - 16.
    Open(400, 200);
  }

  // Rebuilds the whole manager for a new window size. The old manager is destroyed first, and both
  // logs are cleared, so entries and sizes from an earlier manager never reach the new test steps.
  // References returned by Control become invalid here.
  void Open(int32_t width, int32_t height) {
    manager_.reset();
    // New counters per manager, so LastSize sees only sizes this manager sent. The resize cases
    // depend on this.
    counters_ = std::make_shared<FakeBridge::Counters>();
    counters_->height = height;
    manager_ = std::make_unique<QV::Manager>(&instance_.Module());
    manager_->SetBridge(std::make_unique<FakeBridge>(counters_));
    manager_->SetHost(&host_);
    manager_->SetWindowSize(width, height);
    // The tests expect the size given here to stay as the design size after the window is resized.
    manager_->ComputeViewGeometry();
    log_.clear();
    host_.log.clear();
  }

  // The manager creates and owns the control; it is added to the given group, or to the root when
  // none is given. A parameter of -1 leaves the control without a parameter, which the host-click
  // test relies on.
  LoggingControl& Control(const std::string& name, float x, float y, float w, float h,
                          int32_t parameter = -1, QV::Group* group = nullptr) {
    auto& control = manager_->Create<LoggingControl>(name, &log_, x, y, w, h, parameter);
    (group != nullptr ? *group : manager_->Root()).Add(control);
    return control;
  }

  // The lock guards against the bridge writing sizes at the same time. With no size recorded it
  // returns {0, 0}, which the zero-size test compares against.
  std::pair<int32_t, int32_t> LastSize() {
    std::lock_guard lock(counters_->mutex);
    return counters_->sizes.empty() ? std::pair<int32_t, int32_t>{0, 0} : counters_->sizes.back();
  }

  testsupport::TempFolder config_;
  guitest::TestInstance instance_;
  FakeHost host_;
  std::shared_ptr<FakeBridge::Counters> counters_;
  // Declared after host_ and instance_, so it is destroyed before them; the manager holds pointers
  // to both.
  std::unique_ptr<QV::Manager> manager_;
  Log log_;
};

// Indices -1 and 4 lie outside the records and give null rather than a record.
TEST_F(ManagerTest, RecordsDescribeEveryModuleParameter) {
  const auto records = manager_->ParameterRecords();
  ASSERT_EQ(records.size(), guitest::kTestParameterCount);
  const QV::GuiParameterRecord& cutoff = records[1];
  EXPECT_EQ(cutoff.index, 1);
  EXPECT_STREQ(cutoff.name, "Cutoff");
  EXPECT_EQ(cutoff.unit, kParameterUnitHertz);
  EXPECT_EQ(cutoff.min, 20);
  EXPECT_EQ(cutoff.max, 20000);
  EXPECT_EQ(cutoff.default_value, 1000);
  EXPECT_EQ(cutoff.plugin, &instance_.Module());
  // Names are cut to what the record holds.
  EXPECT_EQ(std::strlen(records[3].name), QV::GuiParameterRecord::kNameSize - 1);
  EXPECT_EQ(std::string(records[3].name), std::string(guitest::kTestTable[3].name).substr(0, 55));
  EXPECT_EQ(manager_->Record(-1), nullptr);
  EXPECT_EQ(manager_->Record(4), nullptr);
  EXPECT_EQ(manager_->DisplayBlock(), instance_.Module().GetDisplayBlock());
}

// The press captures the pointer at the host and the release frees it. The drag over B still goes
// to A, because the pressed element keeps every event until the release.
TEST_F(ManagerTest, PressDragAndReleaseReachTheElementUnderThePointer) {
  Control("A", 10, 10, 50, 50);
  Control("B", 100, 10, 50, 50);
  manager_->MouseDown({20, 30}, QV::kModifierShift, 1, false);
  manager_->MouseDrag({120, 35}, QV::kModifierShift);  // the pressed element keeps the drag
  manager_->MouseUp({121, 36}, QV::kModifierShift);
  EXPECT_EQ(log_, (Log{"A down 20,30 m512 c1", "A drag 120,35 m512", "A up 121,36 m512"}));
  EXPECT_EQ(host_.log, (Log{"capture", "release"}));
  EXPECT_EQ(manager_->PressedElement(), nullptr);
}

// The click count reaches the element unchanged; the log prints it after c and the modifiers after
// m.
TEST_F(ManagerTest, DoubleClickCountReachesTheElement) {
  Control("A", 10, 10, 50, 50);
  manager_->MouseDown({20, 30}, 0, 2, false);
  EXPECT_EQ(log_, (Log{"A down 20,30 m0 c2"}));
}

// With nothing pressed, the later drag and release go nowhere, even over A, and the host is never
// asked to capture.
TEST_F(ManagerTest, ClickOnAnEmptyPartPressesNothing) {
  Control("A", 10, 10, 50, 50);
  manager_->MouseDown({300, 100}, 0, 1, false);
  EXPECT_EQ(manager_->PressedElement(), nullptr);
  manager_->MouseDrag({20, 30}, 0);
  manager_->MouseUp({20, 30}, 0);
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(host_.log.empty());
}

// Trace: when the modifiers change at 21,30, A gets an up with the old modifiers, then a fresh
// down with count 1 and the new modifiers, then the drag, all at the new point. The next drag with
// the same modifiers is an ordinary drag.
TEST_F(ManagerTest, ChangingModifiersDuringADragPressesAgain) {
  Control("A", 10, 10, 50, 50);
  manager_->MouseDown({20, 30}, QV::kModifierShift, 1, false);
  manager_->MouseDrag({21, 30}, QV::kModifierShift | QV::kModifierControl);
  manager_->MouseDrag({22, 30}, QV::kModifierShift | QV::kModifierControl);
  EXPECT_EQ(log_, (Log{"A down 20,30 m512 c1", "A up 21,30 m512", "A down 21,30 m2560 c1",
                       "A drag 21,30 m2560", "A drag 22,30 m2560"}));
}

// Each case pairs a host modifier, or the secondary button, with the value the host should get in
// its click.
TEST_F(ManagerTest, HostModifiersHandTheClickToTheHost) {
  struct Case {
    uint32_t host_modifiers;
    bool secondary;
    uint32_t sent;
  };
  for (const Case& c : {Case{QV::kHostModifierControl, false, 2},
                        Case{QV::kHostModifierCommand, false, 8}, Case{0, true, 16}}) {
    // Reopening clears both logs, but host_ is kept, so host_modifiers carries over to the next
    // case.
    Open(400, 200);
    Control("A", 10, 10, 50, 50, 2);
    host_.host_modifiers = c.host_modifiers;
    manager_->MouseDown({20, 30}, QV::kModifierShift, 2, c.secondary);
    // The element is not pressed (nothing changes where the host offers nothing), no drag
    // follows, and the host gets its own parameter click.
    EXPECT_EQ(log_, Log{});
    EXPECT_EQ(host_.log, Log{"host click 3 " + std::to_string(c.sent)});
    EXPECT_EQ(manager_->PressedElement(), nullptr);
    // No gesture was begun, so no parameter counts as touched.
    EXPECT_EQ(manager_->TouchedParameter(), -1);
    manager_->MouseDrag({25, 30}, 0);
    manager_->MouseUp({25, 30}, 0);
    EXPECT_EQ(log_, Log{});
  }
  // Without a parameter there is nothing for the host to offer.
  Open(400, 200);
  // The last case left host_modifiers at 0, so only the secondary button could hand this click to
  // the host, and the control has no parameter.
  Control("B", 10, 10, 50, 50);
  manager_->MouseDown({20, 30}, 0, 1, true);
  EXPECT_EQ(host_.log, Log{});
}

// Trace: pressing B while A is held ends A's gesture (end 1) before B's begins, and the host is
// asked to capture again without a release between. The final release frees the capture, then ends
// gesture 2.
TEST_F(ManagerTest, PressingAnotherControlEndsTheRunningGestureFirst) {
  QV::SetTouchedParameterSink(&RecordTouched);
  Control("A", 10, 10, 50, 50, 1);
  Control("B", 100, 10, 50, 50, 2);
  manager_->MouseDown({20, 30}, 0, 1, false);
  manager_->MouseDown({120, 30}, 0, 1, false);
  manager_->SetTouchedParameter(2);  // the same parameter again starts nothing
  manager_->MouseUp({120, 30}, 0);
  EXPECT_EQ(host_.log,
            (Log{"begin 1", "capture", "end 1", "begin 2", "capture", "release", "end 2"}));
  EXPECT_EQ(last_touched.instance, &instance_.Module());
  EXPECT_EQ(last_touched.index, 2);
  // Removing the sink keeps later tests from writing into last_touched.
  QV::SetTouchedParameterSink(nullptr);
}

TEST_F(ManagerTest, ResizeCornerIsATriangleOfSixteenPixels) {
  Control("whole", 0, 0, 400, 200);
  // x - y just above width - 16 starts a resize, whatever lies below.
  manager_->MouseDown({390, 5}, 0, 1, false);
  // 390 - 5 = 385 exceeds 400 - 16 = 384, so the press starts a resize. The element under it,
  // which covers the whole window, gets nothing.
  EXPECT_TRUE(manager_->Resizing());
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(host_.log, Log{"capture"});
  manager_->MouseUp({390, 5}, 0);
  EXPECT_FALSE(manager_->Resizing());
  EXPECT_EQ(host_.log, (Log{"capture", "release"}));
  EXPECT_TRUE(log_.empty());
  // One pixel further left the element is pressed.
  manager_->MouseDown({389, 5}, 0, 1, false);
  EXPECT_FALSE(manager_->Resizing());
  // 389 - 5 = 384 only equals the limit, so the press goes to the element.
  EXPECT_EQ(log_, Log{"whole down 389,5 m0 c1"});
}

// Example from the first row: on 400 x 200, dx 100 beats dy 10, so the width becomes 500 and the
// height 250, keeping 2:1. In the 300 x 200 row, a width of 1024 would need a height over 512, so
// the height limit wins and the width becomes 768.
TEST_F(ManagerTest, ResizeFollowsTheLargerMovementKeepsTheAspectAndStaysInLimits) {
  struct Case {
    int32_t width;
    int32_t height;
    float dx;
    float dy;  // downwards
    int32_t want_width;
    int32_t want_height;
  };
  const Case cases[] = {
      {400, 200, 100, 10, 500, 250},   // across wins
      {400, 200, 30, 80, 560, 280},    // down wins
      {400, 200, 2000, 0, 1024, 512},  // width limit
      {400, 200, 0, 2000, 1024, 512},  // height limit
      {300, 200, 2000, 0, 768, 512},   // width limit, then the height limit
      {300, 200, 0, 2000, 768, 512},   // height limit
      {800, 200, 0, 300, 1024, 256},   // height grows, width limit
      {400, 200, -390, 0, 100, 50},    // never below a quarter of the design size
      {400, 200, 0, -195, 100, 50},
  };
  for (const Case& c : cases) {
    Open(c.width, c.height);
    // Five pixels in from the right at y 2: x - y = width - 7, which lies inside the corner for
    // every case.
    const Point start{static_cast<float>(c.width) - 5, 2};
    manager_->MouseDown(start, 0, 1, false);
    ASSERT_TRUE(manager_->Resizing());
    // dy is subtracted because the table counts it downwards.
    manager_->MouseDrag({start.x + c.dx, start.y - c.dy}, 0);
    manager_->MouseUp({start.x + c.dx, start.y - c.dy}, 0);
    // Set after the drag, so it labels only the checks below, not the assert above.
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " by " +
                 std::to_string(c.dx) + "," + std::to_string(c.dy));
    // The bridge's last recorded size is the one the drag produced.
    EXPECT_EQ(LastSize(), std::make_pair(c.want_width, c.want_height));
    EXPECT_EQ(manager_->WindowWidth(), c.want_width);
    EXPECT_EQ(manager_->WindowHeight(), c.want_height);
    // The design size stays; the render size follows the window.
    EXPECT_EQ(manager_->DesignWidth(), c.width);
    EXPECT_EQ(manager_->DesignHeight(), c.height);
    EXPECT_EQ(manager_->RenderWidth(), c.want_width);
    EXPECT_EQ(manager_->RenderHeight(), c.want_height);
  }
}

// Before the resize, design and window coordinates match. Dragging the corner 200 right grows the
// window to 600 x 300. Then window 300,150 maps to 300 * 400 / 600 = 200 and 150 * 200 / 300 =
// 100, which lies inside A. A's log shows design coordinates.
TEST_F(ManagerTest, DesignCoordinatesScaleWithTheWindow) {
  Control("A", 190, 90, 20, 20);
  EXPECT_EQ(manager_->WindowToDesignCoords({300, 150}).x, 300);
  manager_->MouseDown({395, 2}, 0, 1, false);
  manager_->MouseDrag({595, 2}, 0);  // to 600 x 300
  manager_->MouseUp({595, 2}, 0);
  const Point design = manager_->WindowToDesignCoords({300, 150});
  EXPECT_FLOAT_EQ(design.x, 200);
  EXPECT_FLOAT_EQ(design.y, 100);
  manager_->MouseDown({300, 150}, 0, 1, false);
  EXPECT_EQ(log_, Log{"A down 200,100 m0 c1"});
}

// With no size, the point at 0,0 passes the corner test (0 > -16), yet no resize starts and the
// press reaches A. No size is sent, and coordinates pass through unscaled.
TEST_F(ManagerTest, WindowOfNoSizeIsNeverResizedNorDividedBy) {
  Open(0, 0);
  Control("A", -10, -10, 20, 20);
  manager_->MouseDown({0, 0}, 0, 1, false);  // x - y > 0 - 16: the corner, were there a size
  EXPECT_FALSE(manager_->Resizing());
  EXPECT_EQ(log_, Log{"A down 0,0 m0 c1"});
  manager_->MouseDrag({50, -50}, 0);
  manager_->MouseUp({50, -50}, 0);
  EXPECT_EQ(LastSize(), std::make_pair(0, 0));
  EXPECT_EQ(manager_->WindowToDesignCoords({3, 4}).x, 3);
}

// The group's offset places A at 110..150 by 60..100 in the window, so 120,70 hovers A. HoveredId
// reports the hovered control's parameter.
TEST_F(ManagerTest, HoverLeavesOneWidgetBeforeItEntersTheNext) {
  QV::Group& group = manager_->Create<QV::Group>();
  manager_->Root().Add(group);
  group.SetPosition(100, 50);
  LoggingControl& a = Control("A", 10, 10, 40, 40, 1, &group);
  Control("B", 60, 10, 40, 40, 2, &group);
  manager_->MouseMoved({120, 70});
  EXPECT_EQ(manager_->LightElement(), &a);
  EXPECT_EQ(manager_->HoveredId(), 1);
  manager_->MouseMoved({125, 75});  // still inside: nothing new
  manager_->MouseMoved({170, 70});
  EXPECT_EQ(manager_->HoveredId(), 2);
  manager_->MouseMoved({300, 190});
  EXPECT_EQ(log_, (Log{"A enter", "A exit", "B enter", "B exit"}));
  EXPECT_EQ(manager_->LightElement(), nullptr);
  EXPECT_EQ(manager_->HoveredId(), QV::kHoverNone);
  // Leaving every element ends hover tracking.
  EXPECT_FALSE(QV::HoverTracking());
}

// Log order: the frame is entered first, the child is entered without the frame being left, and on
// leaving both the frame exits before the child.
TEST_F(ManagerTest, GroupsAnswerForThemselvesOnlyWhileThePointerMoves) {
  FramedGroup& frame = manager_->Create<FramedGroup>(&log_, QV::Box::FromRect(0, 0, 200, 100));
  manager_->Root().Add(frame);
  Control("inside", 10, 10, 20, 20, -1, &frame);
  manager_->MouseDown({150, 50}, 0, 1, false);
  EXPECT_EQ(manager_->PressedElement(), nullptr);
  manager_->MouseUp({150, 50}, 0);
  manager_->MouseMoved({150, 50});
  manager_->MouseMoved({15, 15});  // a child inside the frame: the frame stays entered
  manager_->MouseMoved({300, 150});
  EXPECT_EQ(log_, (Log{"frame enter", "inside enter", "frame exit", "inside exit"}));
}

// Window bounds add up every ancestor's position: 100 + 20 = 120 and 10 + 5 = 15.
TEST_F(ManagerTest, HitTestsFollowTheTreeVisibilityAndEdges) {
  QV::Group& outer = manager_->Create<QV::Group>();
  QV::Group& inner = manager_->Create<QV::Group>();
  manager_->Root().Add(outer);
  outer.Add(inner);
  outer.SetPosition(100, 10);
  inner.SetPosition(20, 5);
  LoggingControl& deep = Control("deep", 0, 0, 10, 10, -1, &inner);
  QV::Box box;
  deep.GetWindowBounds(box);
  EXPECT_EQ(box.minX, 120);
  EXPECT_EQ(box.minY, 15);
  EXPECT_EQ(box.maxX, 130);
  EXPECT_EQ(box.maxY, 25);
  // Edges are inside.
  EXPECT_EQ(manager_->Root().HitTest({130, 25}), &deep);
  EXPECT_EQ(manager_->Root().HitTest({130.5f, 25}), nullptr);
  // A hidden control in a visible group is still hit; a hidden group hides its children.
  deep.SetVisible(false);
  EXPECT_EQ(manager_->Root().HitTest({125, 20}), &deep);
  outer.SetVisible(false);
  EXPECT_EQ(manager_->Root().HitTest({125, 20}), nullptr);
  // The hidden group makes deep report invisible. Once outer is shown again, the test expects deep
  // to report visible, although deep itself was hidden earlier.
  EXPECT_FALSE(deep.Visible());
  outer.SetVisible(true);
  EXPECT_TRUE(deep.Visible());
  // A control never given bounds is never hit; an element never added has no ancestors.
  LoggingControl& loose = manager_->Create<LoggingControl>("loose", &log_, 0, 0, 0, 0);
  QV::ControlBase& empty = manager_->Create<QV::ControlBase>();
  manager_->Root().Add(empty);
  EXPECT_EQ(empty.HitTest({0, 0}), nullptr);
  QV::Box loose_box;
  loose.GetWindowBounds(loose_box);
  // A control created with zero size and never added reports bounds that end at 0.
  EXPECT_EQ(loose_box.maxX, 0);
  // Overlapping children: the first added wins.
  Control("first", 300, 100, 50, 50);
  Control("second", 300, 100, 50, 50);
  manager_->MouseDown({310, 110}, 0, 1, false);
  // Both controls cover the press, and only the one added first receives it.
  EXPECT_EQ(log_, Log{"first down 310,110 m0 c1"});
}

// Setting the element that already has focus logs nothing. Moving focus tells the old holder where
// focus went, and a press on an empty spot clears focus, logged as lost to none.
TEST_F(ManagerTest, FocusMovesBetweenElementsAndAPressClearsIt) {
  LoggingControl& a = Control("A", 10, 10, 20, 20);
  LoggingControl& b = Control("B", 50, 10, 20, 20);
  manager_->SetFocusElement(&a);
  manager_->SetFocusElement(&a);  // the same element keeps it silently
  manager_->SetFocusElement(&b);
  EXPECT_EQ(manager_->FocusElement(), &b);
  manager_->MouseDown({300, 150}, 0, 1, false);
  EXPECT_EQ(manager_->FocusElement(), nullptr);
  EXPECT_EQ(log_, (Log{"A lose focus to element", "B lose focus to none"}));
}

// The wheel amount becomes an upward drag: 2 moves y from 30 to 50. The whole movement sits inside
// one host gesture and one capture.
TEST_F(ManagerTest, WheelIsAPressADragUpAndARelease) {
  Control("A", 10, 10, 50, 50, 1);
  manager_->MouseWheel({20, 30}, 2, QV::kModifierShift);
  EXPECT_EQ(log_, (Log{"A down 20,30 m512 c1", "A drag 20,50 m512", "A up 20,50 m512"}));
  EXPECT_EQ(host_.log, (Log{"begin 1", "capture", "release", "end 1"}));
}

// Before InitMenuCommands, custom commands start at -2, and adding the same text again returns its
// existing id.
TEST_F(ManagerTest, MenuCommandIdsCountDownFromTheBuiltIns) {
  EXPECT_EQ(manager_->AddMenuCommand("First"), -2);
  EXPECT_EQ(manager_->AddMenuCommand("Second"), -3);
  EXPECT_EQ(manager_->AddMenuCommand("First"), -2);

  // A fresh manager drops the commands added above.
  Open(400, 200);
  manager_->InitMenuCommands();
  EXPECT_EQ(manager_->MenuCommandText(-3), "Save calibration data");
  EXPECT_EQ(manager_->MenuCommandText(-6), "Transfer from Voice Controller");
  // The first equal text in ascending id order.
  EXPECT_EQ(manager_->AddMenuCommand("Load calibration data"), -5);
  EXPECT_EQ(manager_->AddMenuCommand("Show the help"), -7);
  EXPECT_EQ(manager_->AddMenuCommand("Show the help"), -7);
  EXPECT_EQ(manager_->AddMenuCommand("Another"), -8);
  // -1 has no text.
  EXPECT_EQ(manager_->MenuCommandText(-1), "");
}

// Without a main font the banner spans 20 to 380 across the 400 window and is 5 high. The box is
// computed when the position is set, so it is set again after the font.
TEST_F(ManagerTest, BannerHeightComesFromTheMainFont) {
  manager_->SetBannerPosition(170);
  const QV::Box without = manager_->BannerBox();
  EXPECT_EQ(without.minX, 20);
  EXPECT_EQ(without.maxX, 380);
  EXPECT_EQ(without.minY, 170);
  EXPECT_EQ(without.maxY, 175);

  const QV::FontListEntry list[] = {{std::string(QV::kFallbackFontName), 13}};
  manager_->SetMainFont(QV::LoadFirstAvailableFont(list));
  ASSERT_NE(manager_->MainFont(), nullptr);
  manager_->SetBannerPosition(170);
  EXPECT_FLOAT_EQ(manager_->BannerBox().maxY, 170 + manager_->MainFont()->LineHeight());
  EXPECT_GT(manager_->MainFont()->LineHeight(), 10);
}

}  // namespace
