// The dialog widgets without a display, driven through a manager of their own as the dialog
// window drives them: choosing from a list by dragging or by two clicks, the list taking every
// press while open, its place in the window and its scrolling; check boxes, digit fields and
// buttons that act only when released over them.
#include "gui/dialogs/dialog_widgets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/core/manager.h"
#include "gui/widgets/text_field.h"

namespace {

using Log = std::vector<std::string>;

class DialogWidgetsTest : public ::testing::Test {
 protected:
  static constexpr float kRow = 20;

  // Each test gets a fresh manager with no platform behind it, in a 300 by 200 window, so that
  // list placement can be checked against both window edges.
  DialogWidgetsTest() : manager_(std::make_unique<QV::Manager>(nullptr)) {
    manager_->SetWindowSize(300, 200);
    manager_->ComputeViewGeometry();
  }

  template <class T, class... Args>
  T& Add(Args&&... args) {
    T& element = manager_->Create<T>(std::forward<Args>(args)...);
    manager_->Root().Add(element);
    return element;
  }

  // Every list box is 80 wide at x 100 with rows of kRow (20), so row k of an open list spans 20
  // units. The callback logs each chosen index, which lets tests tell a real choice from a close
  // with no change.
  QV::ChoiceList& List(std::vector<std::string> names, int32_t selected, float y) {
    return Add<QV::ChoiceList>(
        std::move(names), selected, [this](size_t index) { log_.push_back(std::to_string(index)); },
        100.0f, y, 80.0f, kRow);
  }

  // A press and release at one point, so anything that acts on release over itself sees a full
  // click.
  void Click(QV::Point point) {
    manager_->MouseDown(point, 0, 1, false);
    manager_->MouseUp(point, 0);
  }

  std::unique_ptr<QV::Manager> manager_;
  Log log_;
};

TEST_F(DialogWidgetsTest, AListOpensBelowItsBoxAndAReleaseOnARowChoosesIt) {
  auto& list = List({"Default", "Dark", "Light"}, 0, 120);
  EXPECT_EQ(list.Selected(), 0);
  manager_->MouseDown({110, 130}, 0, 1, false);
  ASSERT_TRUE(list.IsOpen());
  const QV::Box box = list.ListBox();
  // Three rows of 20 hang below the box at 120: row 0 spans 100 to 120, row 1 spans 80 to 100 and
  // row 2 spans 60 to 80, so 90 highlights row 1 and 61 highlights row 2.
  EXPECT_EQ(box.maxY, 120);
  EXPECT_EQ(box.minY, 60);
  EXPECT_EQ(list.Highlighted(), 0);
  manager_->MouseDrag({110, 90}, 0);
  EXPECT_EQ(list.Highlighted(), 1);
  manager_->MouseDrag({110, 61}, 0);
  EXPECT_EQ(list.Highlighted(), 2);
  manager_->MouseUp({110, 61}, 0);
  EXPECT_FALSE(list.IsOpen());
  EXPECT_EQ(list.Selected(), 2);
  EXPECT_EQ(log_, (Log{"2"}));
}

TEST_F(DialogWidgetsTest, AClickOpensTheListForASecondClickAndAPressElsewhereClosesIt) {
  int pressed = 0;
  // A button under the list: an open list takes the press before it.
  auto& list = List({"5.1", "Stereo x3", "Mono x6"}, 1, 120);
  Add<QV::DialogButton>(
      std::string("under"), [&pressed](QV::Button&) { ++pressed; }, 100.0f, 70.0f, 80.0f, 20.0f);
  Click({110, 130});
  ASSERT_TRUE(list.IsOpen());
  // The point at y 75 is on row 2 of the open list (60 to 80) and also inside the button (70 to
  // 90), so only the list may see it.
  Click({110, 75});
  EXPECT_FALSE(list.IsOpen());
  EXPECT_EQ(list.Selected(), 2);
  EXPECT_EQ(pressed, 0);

  Click({110, 130});
  ASSERT_TRUE(list.IsOpen());
  Click({250, 20});  // outside list and box
  EXPECT_FALSE(list.IsOpen());
  Click({110, 130});
  // A second click on the box closes the list without a choice, so the log still holds only the
  // earlier "2".
  Click({110, 130});  // the box again
  EXPECT_FALSE(list.IsOpen());
  EXPECT_EQ(list.Selected(), 2);
  EXPECT_EQ(log_, (Log{"2"}));
  // Closed, the button is reachable again.
  Click({110, 75});
  EXPECT_EQ(pressed, 1);
}

TEST_F(DialogWidgetsTest, TheListOpensAboveWithoutRoomBelowAndScrollsWhenLongerThanTheWindow) {
  auto& low = List({"a", "b", "c"}, -1, 30);
  manager_->MouseDown({110, 40}, 0, 1, false);
  // Below a box at 30, three rows would reach down to -30, so the list sits on top of the box,
  // from 50 to 110.
  EXPECT_EQ(low.ListBox().minY, 50) << "above the box";
  EXPECT_EQ(low.Highlighted(), 0) << "nothing chosen yet: the first row";
  manager_->MouseUp({250, 190}, 0);
  EXPECT_FALSE(low.IsOpen());
  EXPECT_EQ(low.Selected(), -1);

  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("skin " + std::to_string(i));
  auto& long_list = List(many, 20, 100);
  manager_->MouseDown({110, 110}, 0, 1, false);
  ASSERT_TRUE(long_list.IsOpen());
  // Thirty rows of 20 need 600 units, but the 200-high window fits 200 / 20 = 10 rows.
  EXPECT_EQ(long_list.VisibleRows(), 10) << "as many rows as the window holds";
  EXPECT_EQ(long_list.ListBox().minY, 0);
  // Row 20 is kept mid-view: 20 - 10 / 2 = 15.
  EXPECT_EQ(long_list.FirstRow(), 15) << "the chosen row in the middle";
  manager_->MouseDrag({110, -5}, 0);
  manager_->MouseDrag({110, -5}, 0);
  // Each drag below the window scrolls one row, so two drags give 17, and the bottom row
  // highlighted is 17 + 9 = 26.
  EXPECT_EQ(long_list.FirstRow(), 17);
  EXPECT_EQ(long_list.Highlighted(), 26);
  for (int i = 0; i < 10; ++i) manager_->MouseDrag({110, -5}, 0);
  // The last start is 30 - 10 = 20.
  EXPECT_EQ(long_list.FirstRow(), 20) << "no further than the last row";
  manager_->MouseUp({110, 195}, 0);
  // A release at 195 lands on the top row, which is FirstRow, 20.
  EXPECT_EQ(long_list.Selected(), 20);
}

TEST_F(DialogWidgetsTest, ChecksAndButtonsActOnlyWhenReleasedOverThem) {
  Log checks;
  int pushed = 0;
  auto& check = Add<QV::CheckBox>(
      std::string("Eye candy"), true, [&checks](bool now) { checks.push_back(now ? "on" : "off"); },
      10.0f, 10.0f, 150.0f, 15.0f);
  Add<QV::DialogButton>(
      std::string("OK"), [&pushed](QV::Button&) { ++pushed; }, 10.0f, 50.0f, 60.0f, 18.0f);
  Click({20, 15});
  EXPECT_FALSE(check.Checked());
  // x 140 is still inside the 150-wide box, so a click away from the mark also toggles it.
  Click({140, 15});
  EXPECT_TRUE(check.Checked());
  manager_->MouseDown({20, 15}, 0, 1, false);
  manager_->MouseUp({20, 100}, 0);
  EXPECT_TRUE(check.Checked());
  EXPECT_EQ(checks, (Log{"off", "on"}));

  Click({30, 60});
  manager_->MouseDown({30, 60}, 0, 1, false);
  // Released at x 200, outside the button's 10 to 70 span, so nothing is pushed and the count
  // stays at the first click's 1.
  manager_->MouseUp({200, 60}, 0);
  EXPECT_EQ(pushed, 1);
}

TEST_F(DialogWidgetsTest, ADigitFieldTakesDigitsUpToItsLengthAndBackspace) {
  auto& field = Add<QV::DigitField>(std::string("7000"), 6, 10.0f, 100.0f, 60.0f, 18.0f);
  EXPECT_FALSE(manager_->KeyDown('1')) << "no focus before a click";
  Click({20, 105});
  EXPECT_EQ(manager_->FocusElement(), &field);
  EXPECT_TRUE(manager_->KeyDown(QV::kKeyBackspace));
  // After the backspace "700" has three digits, so '5' fits and makes "7005".
  EXPECT_TRUE(manager_->KeyDown('5'));
  EXPECT_EQ(field.Text(), "7005");
  for (const uint8_t refused : {'-', '.', 'a', ' ', '+'}) EXPECT_FALSE(manager_->KeyDown(refused));
  // The length limit is 6: '1' and '2' fill the field, and '3' is refused.
  for (const uint8_t digit : {'1', '2', '3'}) manager_->KeyDown(digit);
  EXPECT_EQ(field.Text(), "700512");
  // Eight backspaces on six digits: the extra two find an empty field and change nothing.
  for (int i = 0; i < 8; ++i) manager_->KeyDown(QV::kKeyBackspace);
  EXPECT_EQ(field.Text(), "");
  // A click elsewhere takes the focus away.
  Click({250, 20});
  EXPECT_EQ(manager_->FocusElement(), nullptr);
}

}  // namespace
