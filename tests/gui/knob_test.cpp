// Knob behaviour without a display, driven through the manager's input routing: the drag law,
// the fine drag, snapping, the reset and toggle clicks, the highlight, and the modifier change in
// the middle of a drag.
#include "gui/widgets/knob.h"

#include <gtest/gtest.h>

#include "widget_test_support.h"

namespace {

using guitest::WidgetTest;
using Log = std::vector<std::string>;

class KnobTest : public WidgetTest {
 protected:
  // A knob of 40 units at (100, 50).
  QV::ArcKnob& Knob(int32_t parameter) {
    return Add<QV::ArcKnob>(renderer_, parameter, 100.0f, 50.0f, 40.0f);
  }
  void Drag(float dy, uint32_t modifiers = 0) {
    manager_->MouseDown({120, 70}, modifiers, 1, false);
    manager_->MouseDrag({125, 70 + dy}, modifiers);
    manager_->MouseUp({125, 70 + dy}, modifiers);
  }

  QV::Texture& texture_ = manager_->AddTexture(std::make_unique<QV::Texture>("unused.png"));
  QV::ArcKnobRenderer& renderer_ =
      manager_->CreateEffect<QV::ArcKnobRenderer>(texture_, 0.0f, 0.0f, 64.0f, 64.0f, 0.0f);
};

TEST_F(KnobTest, VerticalDragFollowsTheDragLaw) {
  struct Case {
    float start;
    float dy;
    uint32_t modifiers;
    float value;
  };
  // Level spans -1..1: 200 units cover the range, 2000 with Shift; the ends hold.
  const Case cases[] = {
      {0, 20, 0, 0.2f},
      {0, -20, 0, -0.2f},
      {0, 100, 0, 1},
      {0, 150, 0, 1},
      {0, -300, 0, -1},
      {0, 100, QV::kModifierShift, 0.1f},
      {0.5f, -40, QV::kModifierShift, 0.46f},
      {0, 37, QV::kModifierAlt, 0.37f},  // Alt changes nothing for a knob
  };
  auto& knob = Knob(guitest::kLevel);
  for (const Case& c : cases) {
    SCOPED_TRACE("dy " + std::to_string(c.dy) + " modifiers " + std::to_string(c.modifiers));
    SetValue(guitest::kLevel, c.start);
    knob.Update();
    Drag(c.dy, c.modifiers);
    EXPECT_NEAR(Value(guitest::kLevel), c.value, 1e-5);
  }
}

TEST_F(KnobTest, DragIsBracketedByOneGesture) {
  Knob(guitest::kLevel);
  manager_->MouseDown({120, 70}, 0, 1, false);
  manager_->MouseDrag({120, 75}, 0);
  manager_->MouseDrag({120, 80}, 0);
  manager_->MouseUp({120, 80}, 0);
  EXPECT_EQ(Requests(), (Log{"touch Level", "set Level", "set Level", "release Level"}));
}

TEST_F(KnobTest, ControlDragGivesOnlyWholeValues) {
  SetValue(guitest::kLevel, 0);
  auto& level = Knob(guitest::kLevel);
  level.Update();
  // From the middle of -1..1 up by 60 units is 0.3 of the range: 0.6, snapped to 1.
  level.MouseDown({120, 70}, 0, 1);
  level.MouseDragged({120, 130}, QV::kModifierControl);
  EXPECT_EQ(Value(guitest::kLevel), 1);
  EXPECT_EQ(level.Normalized(), 1);
  level.MouseDragged({120, 90}, QV::kModifierControl);
  EXPECT_EQ(Value(guitest::kLevel), 0);
  level.MouseUp({120, 90}, 0);
}

TEST_F(KnobTest, ClicksResetToggleOrSetZero) {
  struct Case {
    int32_t parameter;
    float before;
    uint32_t modifiers;
    int32_t clicks;
    float after;
  };
  const Case cases[] = {
      {guitest::kLevel, 0.9f, 0, 2, 0.25f},                     // double click: default
      {guitest::kLevel, 0.9f, QV::kModifierControl, 1, 0.25f},  // Control click: default
      {guitest::kLevel, 0.9f, QV::kModifierControl, 2, 0},      // Control double click: zero
      {guitest::kCutoff, 5000, QV::kModifierControl, 2, 20},    // zero outside the range: min
      {guitest::kToggle, 0, 0, 1, 1},                           // stepped 0..1: toggles
      {guitest::kToggle, 1, 0, 1, 0},
      {guitest::kSwitch, 1, 0, 1, 0},
      {guitest::kSteps, -3, 0, 1, -3},  // other ranges: no change
      {guitest::kLevel, 0.9f, 0, 1, 0.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(guitest::kWidgetTable[c.parameter].name) + " clicks " +
                 std::to_string(c.clicks) + " modifiers " + std::to_string(c.modifiers));
    auto& knob = Knob(c.parameter);
    SetValue(c.parameter, c.before);
    knob.Update();
    knob.MouseDown({120, 70}, c.modifiers, c.clicks);
    knob.MouseUp({120, 70}, c.modifiers);
    // A reset or toggle reaches the host inside the click's gesture.
    const Log requests = Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front(), "touch " + std::string(guitest::kWidgetTable[c.parameter].name));
    EXPECT_EQ(requests.back(), "release " + std::string(guitest::kWidgetTable[c.parameter].name));
    EXPECT_NEAR(Value(c.parameter), c.after, 1e-4);
    EXPECT_NEAR(knob.Normalized(), QV::GetNormalized(knob.Record()), 1e-6);
  }
}

TEST_F(KnobTest, TheDragAfterAToggleStartsFromTheToggledValue) {
  auto& knob = Knob(guitest::kToggle);
  SetValue(guitest::kToggle, 0);
  knob.MouseDown({120, 70}, 0, 1);
  knob.MouseDragged({120, 60}, 0);  // down 10 units from 1: still rounds to 1
  EXPECT_EQ(Value(guitest::kToggle), 1);
  knob.MouseDragged({120, -40}, 0);
  EXPECT_EQ(Value(guitest::kToggle), 0);
}

// Pressing Control in the middle of a drag is a release and a new press with Control, and a
// Control press resets the knob: the snap drag starts from the default.
TEST_F(KnobTest, ControlPressedMidDragResetsBeforeSnapping) {
  SetValue(guitest::kLevel, -1);
  Knob(guitest::kLevel).Update();
  manager_->MouseDown({120, 70}, 0, 1, false);
  manager_->MouseDrag({120, 120}, 0);  // -1 + 0.5 = -0.5
  EXPECT_NEAR(Value(guitest::kLevel), -0.5f, 1e-5);
  manager_->MouseDrag({120, 121}, QV::kModifierControl);
  // Reset to 0.25 at the new press, then snapped at once: (0.625 of -1..1) + 0.5 floors to 0.
  EXPECT_EQ(Value(guitest::kLevel), 0);
  manager_->MouseDrag({120, 161}, QV::kModifierControl);  // + 0.2 of the range from 0.625
  EXPECT_EQ(Value(guitest::kLevel), 1);
  manager_->MouseUp({120, 161}, QV::kModifierControl);
  const Log requests = Requests();
  ASSERT_GE(requests.size(), 6u);
  EXPECT_EQ(requests[0], "touch Level");
  EXPECT_EQ(requests[1], "set Level");
  EXPECT_EQ(requests[2], "release Level");  // the modifier change released the first press
  EXPECT_EQ(requests[3], "touch Level");
  EXPECT_EQ(requests[4], "set Level");  // the reset, inside the new gesture
  EXPECT_EQ(requests.back(), "release Level");
}

TEST_F(KnobTest, HighlightEasesInWhileTouchedAndSnapsAtTheEnd) {
  auto& knob = Knob(guitest::kLevel);
  knob.Update();
  EXPECT_EQ(knob.Highlight(), 0);
  knob.MouseDown({120, 70}, 0, 1);
  std::vector<float> factors;
  for (int i = 0; i < 30 && (factors.empty() || factors.back() != 1.25f); ++i) {
    knob.Update();
    factors.push_back(1 + 0.25f * knob.Highlight());
  }
  ASSERT_GE(factors.size(), 3u);
  EXPECT_NEAR(factors[0], 1.075f, 1e-6);
  EXPECT_NEAR(factors[1], 1.1275f, 1e-6);
  EXPECT_EQ(factors.back(), 1.25f);
  EXPECT_LT(factors.size(), 30u);
  knob.MouseUp({120, 70}, 0);
  for (int i = 0; i < 30; ++i) knob.Update();
  EXPECT_EQ(knob.Highlight(), 0);
}

TEST_F(KnobTest, LayoutPlacesTheRecordInWindowCoordinatesAndVisibilityReachesIt) {
  auto& group = manager_->Create<QV::Group>();
  manager_->Root().Add(group);
  group.SetPosition(10, 20);
  auto& knob = manager_->Create<QV::ArcKnob>(renderer_, guitest::kLevel, 100.0f, 50.0f, 40.0f);
  group.Add(knob);
  knob.Layout();
  const QV::KnobRecord& record = renderer_.Record(knob.RecordIndex());
  EXPECT_EQ(record.centre_x, 130);
  EXPECT_EQ(record.centre_y, 90);
  EXPECT_EQ(record.radius, 20);
  EXPECT_TRUE(record.visible.load());
  group.SetVisible(false);
  EXPECT_FALSE(record.visible.load());
  EXPECT_FALSE(knob.Visible());
}

// The spin knob shares the arc knob's behaviour and also steps relative semitones.
TEST_F(KnobTest, SpinKnobStepsSemitonesWhereTheArcKnobDoesNot) {
  auto& spin_texture = manager_->AddTexture(std::make_unique<QV::Texture>("unused.png"));
  auto& spin_renderer =
      manager_->CreateEffect<QV::TexturedKnobRenderer>(spin_texture, 0.0f, 0.0f, 64.0f);
  struct Case {
    const char* name;
    bool spin;
    int32_t parameter;
    float dy;
    float value;
  };
  // From the middle of -5..5 up by 25 units: 0.625 of the range, 1.25; whole values give 1.
  const Case cases[] = {
      {"spin, semitones", true, guitest::kTranspose, 25, 1},
      {"arc, semitones", false, guitest::kTranspose, 25, 1.25f},
      {"spin, generic", true, guitest::kLevel, 20, 0.2f},
      {"spin, indexed", true, guitest::kSteps, 25, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QV::Knob* knob = nullptr;
    if (c.spin) {
      knob = &manager_->Create<QV::ZarnKnob>(spin_renderer, c.parameter, 100.0f, 50.0f, 40.0f);
    } else {
      knob = &manager_->Create<QV::ArcKnob>(renderer_, c.parameter, 100.0f, 50.0f, 40.0f);
    }
    SetValue(c.parameter, 0);
    knob->Update();
    knob->MouseDown({120, 70}, 0, 1);
    knob->MouseDragged({120, 70 + c.dy}, 0);
    knob->MouseUp({120, 70 + c.dy}, 0);
    EXPECT_NEAR(Value(c.parameter), c.value, 1e-5);
    const std::string name = guitest::kWidgetTable[c.parameter].name;
    EXPECT_EQ(Requests(), (Log{"touch " + name, "set " + name, "release " + name}));
  }
  // A double click resets the spin knob like the arc knob.
  auto& spin = manager_->Create<QV::ZarnKnob>(spin_renderer, guitest::kLevel, 100.0f, 50.0f, 40.0f);
  SetValue(guitest::kLevel, -0.75f);
  spin.MouseDown({120, 70}, 0, 2);
  spin.MouseUp({120, 70}, 0);
  EXPECT_EQ(Value(guitest::kLevel), 0.25f);
}

}  // namespace
