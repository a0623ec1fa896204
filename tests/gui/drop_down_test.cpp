// Drop-downs without a display: the list's placement over the box and inside the window, choosing
// by dragging and releasing, and a parameter without value names.
#include "gui/widgets/drop_down.h"

#include <gtest/gtest.h>

#include "widget_test_support.h"

namespace {

using guitest::WidgetTest;
using Log = std::vector<std::string>;

class DropDownTest : public WidgetTest {
 protected:
  QV::PVDropDown& Menu(float y, int32_t parameter = guitest::kMode) {
    return Add<QV::PVDropDown>(parameter, 100.0f, y, 60.0f, 20.0f);
  }
};

TEST_F(DropDownTest, NamesComeFromTheParameterAndTheListOpensOverTheBox) {
  auto& menu = Menu(100);
  EXPECT_EQ(menu.Names(), (std::vector<std::string>{"Sine", "Square", "Saw"}));
  SetValue(guitest::kMode, 1);
  manager_->MouseDown({110, 105}, 0, 1, false);
  ASSERT_TRUE(menu.Open());
  EXPECT_EQ(menu.Highlighted(), 1);
  // Row 0 on top; the current row (1) lies over the box.
  const QV::Box list = menu.ListBox();
  EXPECT_EQ(list.minX, 100);
  EXPECT_EQ(list.minY, 80);
  EXPECT_EQ(list.maxY, 140);
  manager_->MouseDrag({110, 85}, 0);
  EXPECT_EQ(menu.Highlighted(), 2);
  manager_->MouseDrag({110, 80}, 0);  // the lower edge belongs to the last row
  EXPECT_EQ(menu.Highlighted(), 2);
  manager_->MouseDrag({300, 135}, 0);  // outside: the highlight stays
  EXPECT_EQ(menu.Highlighted(), 2);
  manager_->MouseDrag({110, 135}, 0);
  manager_->MouseUp({110, 135}, 0);
  EXPECT_FALSE(menu.Open());
  EXPECT_EQ(Value(guitest::kMode), 0);
  EXPECT_EQ(Requests(), (Log{"touch Mode", "set Mode", "release Mode"}));
}

TEST_F(DropDownTest, ReleaseOutsideClosesWithoutAChangeAndAClickRewritesTheValue) {
  Menu(100);
  SetValue(guitest::kMode, 2);
  manager_->MouseDown({110, 105}, 0, 1, false);
  manager_->MouseUp({110, 10}, 0);
  EXPECT_EQ(Value(guitest::kMode), 2);
  EXPECT_EQ(Requests(), (Log{"touch Mode", "release Mode"}));
  manager_->MouseDown({110, 105}, 0, 1, false);
  manager_->MouseUp({110, 105}, 0);
  EXPECT_EQ(Value(guitest::kMode), 2);
  EXPECT_EQ(Requests(), (Log{"touch Mode", "set Mode", "release Mode"}));
}

TEST_F(DropDownTest, TheListStaysInsideTheWindow) {
  struct Case {
    float y;
    float value;
    float bottom;
  };
  const Case cases[] = {
      {175, 2, 140},  // would reach 235: ends at the top edge (200)
      {5, 0, 0},      // would start at -35: starts at 0
      {50, 1, 30},    // fits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    SetValue(guitest::kMode, c.value);
    auto& menu = Menu(c.y);
    menu.MouseDown({110, c.y + 5}, 0, 1);
    EXPECT_EQ(menu.ListBox().minY, c.bottom);
    // The rows move with the list: its top row is the first name.
    menu.MouseDragged({110, c.bottom + 59}, 0);
    menu.MouseUp({110, c.bottom + 59}, 0);
    EXPECT_EQ(Value(guitest::kMode), 0);
  }
}

TEST_F(DropDownTest, WithoutValueNamesOnlyTheBoxIsShown) {
  auto& menu = Menu(100, guitest::kUnnamed);
  EXPECT_TRUE(menu.Names().empty());
  EXPECT_EQ(menu.CurrentIndex(), -1);
  manager_->MouseDown({110, 105}, 0, 1, false);
  EXPECT_FALSE(menu.Open());
  manager_->MouseDrag({110, 85}, 0);
  manager_->MouseUp({110, 105}, 0);
  EXPECT_EQ(Requests(), (Log{"touch Unnamed", "release Unnamed"}));
}

}  // namespace
