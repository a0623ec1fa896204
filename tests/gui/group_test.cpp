// Groups without a display: hiding and showing children together, unions with margins, which of
// overlapping children is hit, and the named group's frame, title and pointer colour.
#include "gui/core/group.h"

#include <gtest/gtest.h>

#include "gui/widgets/knob.h"
#include "widget_test_support.h"

namespace {

using guitest::WidgetTest;

class GroupTest : public WidgetTest {
 protected:
  // The main font is set here because the named-group tests need it: the frame test measures the
  // title with MainFont() without checking it for null, and Layout must find a title item.
  GroupTest() {
    const QV::FontListEntry fonts[] = {{std::string(QV::kFallbackFontName), 12}};
    manager_->SetMainFont(QV::LoadFirstAvailableFont(fonts));
  }

  // Makes a 20 by 20 control bound to kLevel at (x, y), relative to the group's position, and adds
  // it to the group as its last child.
  QV::Control& Control(QV::Group& group, float x, float y) {
    auto& control = manager_->Create<QV::Control>(guitest::kLevel);
    control.SetBounds(x, y, 20, 20);
    group.Add(control);
    return control;
  }
};

TEST_F(GroupTest, VisibilityReachesEveryChildAndTheirDrawnParts) {
  auto& outer = manager_->Create<QV::NamedGroup>("Outer");
  manager_->Root().Add(outer);
  auto& inner = manager_->Create<QV::Group>();
  outer.Add(inner);
  auto& a = Control(inner, 0, 0);
  auto& b = Control(outer, 40, 0);
  QV::Texture& texture = manager_->AddTexture(std::make_unique<QV::Texture>("unused.png"));
  auto& renderer =
      manager_->CreateEffect<QV::ArcKnobRenderer>(texture, 0.0f, 0.0f, 8.0f, 8.0f, 0.0f);
  auto& knob = manager_->Create<QV::ArcKnob>(renderer, guitest::kLevel, 80.0f, 0.0f, 20.0f);
  inner.Add(knob);
  b.SetVisible(false);  // hidden on its own before
  outer.Layout();
  ASSERT_GE(outer.TitleItem(), 0);

  // b was hidden on its own before, yet the check below expects it visible once outer is shown
  // again. Showing a group shows every child, even one hidden separately.
  outer.SetVisible(false);
  for (QV::UIElement* e : std::initializer_list<QV::UIElement*>{&outer, &inner, &a, &b, &knob}) {
    EXPECT_FALSE(e->Visible());
  }
  // The knob's drawn state lives in a renderer record of its own, so hiding the group must reach
  // that record as well as the element.
  EXPECT_FALSE(renderer.Record(knob.RecordIndex()).visible.load());
  // (5, 5) lies inside a, which is now hidden, so nothing is hit.
  EXPECT_EQ(manager_->Root().HitTest({5, 5}), nullptr);

  outer.SetVisible(true);
  for (QV::UIElement* e : std::initializer_list<QV::UIElement*>{&outer, &inner, &a, &b, &knob}) {
    EXPECT_TRUE(e->Visible());
  }
  EXPECT_TRUE(renderer.Record(knob.RecordIndex()).visible.load());
  EXPECT_EQ(manager_->Root().HitTest({5, 5}), &a);
}

// With the group at (100, 50), the first child covers 100..120 by 50..70 and the second covers
// 110..130 by 60..80. (115, 65) is inside both, and the first added child wins. (125, 75) is
// inside the second only.
TEST_F(GroupTest, TheChildAddedFirstWinsWhereChildrenOverlap) {
  auto& group = manager_->Create<QV::Group>();
  manager_->Root().Add(group);
  group.SetPosition(100, 50);
  auto& first = Control(group, 0, 0);
  Control(group, 10, 10);
  EXPECT_EQ(manager_->Root().HitTest({115, 65}), &first);
  EXPECT_EQ(manager_->Root().HitTest({125, 75}), group.Children()[1]);
}

TEST_F(GroupTest, UnionsAddThePositionAndTheMargins) {
  auto& empty = manager_->Create<QV::NamedGroup>("Empty");
  QV::Box box;
  empty.UnionBounds(box);
  EXPECT_TRUE(box.IsEmpty());

  // The margins fill maxY, minY, minX and maxX in that order: 1 raises maxY, 2 lowers minY, 3
  // lowers minX and 4 raises maxX.
  auto& named = manager_->Create<QV::NamedGroup>("Named", QV::GroupMargins{1, 2, 3, 4});
  manager_->Root().Add(named);
  named.SetPosition(10, 20);
  Control(named, 0, 0);
  Control(named, 30, 40);
  // Children span 0..50 by 0..60. Moved by (10, 20), that gives 10..60 by 20..80, and with the
  // margins 7..64 by 18..81. UnionBounds only grows the box, so the far corner at -100 stays.
  box = QV::Box::FromRect(-100, -100, 1, 1);
  named.UnionBounds(box);
  EXPECT_EQ(box.minX, -100);
  EXPECT_EQ(box.maxX, 10 + 50 + 4);
  EXPECT_EQ(box.maxY, 20 + 60 + 1);
  QV::Box own;
  named.UnionBounds(own);
  EXPECT_EQ(own.minX, 10 - 3);
  EXPECT_EQ(own.minY, 20 - 2);
}

TEST_F(GroupTest, NamedGroupFramesItsChildrenLeavingRoomForTheTitle) {
  auto& parent = manager_->Create<QV::Group>();
  manager_->Root().Add(parent);
  parent.SetPosition(5, 5);
  auto& named = manager_->Create<QV::NamedGroup>("LFO");
  parent.Add(named);
  Control(named, 20, 20);
  named.Layout();
  // Children 20..40, margins 10, the parent's position 5: 15..55 in the window, the lines through
  // the centres of its outermost pixels.
  float width = 0;
  float height = 0;
  manager_->MainFont()->MeasureText("LFO", &width, &height);
  // The points form a polyline that starts 10 past the left edge on the top line, at x = 25. It
  // runs round the corners and stops at 25 plus the title's width, which leaves a gap for the
  // title.
  const std::array<float, 12> expected = {25,    54.5f, 15.5f, 54.5f, 15.5f,      15.5f,
                                          54.5f, 15.5f, 54.5f, 54.5f, 25 + width, 54.5f};
  EXPECT_EQ(named.FramePoints(), expected);
  EXPECT_EQ(named.OwnBox().minX, 15);
  EXPECT_EQ(named.OwnBox().maxY, 55);
}

// With no parent and margins of 10, the frame around the control at 20..40 covers 10..50. Before
// any pointer move, the frame has the inactive colour.
TEST_F(GroupTest, FrameColourFollowsThePointer) {
  auto& named = manager_->Create<QV::NamedGroup>("LFO");
  manager_->Root().Add(named);
  Control(named, 20, 20);
  named.Layout();
  EXPECT_EQ(named.TargetColour(), QV::GroupInactiveColour());
  manager_->MouseMoved({12, 12});  // inside the frame, beside the control
  EXPECT_EQ(named.TargetColour(), QV::GroupActiveColour());
  manager_->MouseMoved({30, 30});  // over the control: still inside the frame
  EXPECT_EQ(named.TargetColour(), QV::GroupActiveColour());
  manager_->MouseMoved({200, 150});
  EXPECT_EQ(named.TargetColour(), QV::GroupInactiveColour());
}

}  // namespace
