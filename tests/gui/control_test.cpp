// Controls without a display: positions to values and back through the host parameter object,
// snapping of stepped parameters, values that must not be sent, and the host gestures around
// the user's edits.
#include "gui/widgets/control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "widget_test_support.h"

namespace {

using guitest::WidgetTest;
using Log = std::vector<std::string>;

class ControlTest : public WidgetTest {};

// Each case sets one position on a fresh control and reads back both the stored value and the
// control's position. A negative snapped_position marks a continuous parameter whose position is
// left unchecked. For example, kNote at 0.5 stores 64 and moves the control to 64/127 ≈ 0.504.
TEST_F(ControlTest, PositionsBecomeValuesSnappedWhereTheUnitIsStepped) {
  struct Case {
    int32_t parameter;
    float position;
    float value;
    float snapped_position;  // the control's own position afterwards (stepped only)
  };
  const Case cases[] = {
      {guitest::kSwitch, 0.6f, 1, 1},
      {guitest::kSteps, 0.44f, -1, 0.4f},  // x = -0.6 + 0.5 = -0.1 floors to -1
      {guitest::kSteps, 0.06f, -4, 0.1f},  // x = -3.9 floors to -4
      {guitest::kSteps, 0.5f, 0, 0.5f},
      {guitest::kNote, 0.5f, 64, 64.0f / 127},
      {guitest::kMode, 0.74f, 1, 0.5f},
      {guitest::kLevel, 0.75f, 0.5f, -1},
      {guitest::kGain, 0, -60, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(guitest::kWidgetTable[c.parameter].name) + " at " +
                 std::to_string(c.position));
    auto& control = Add<QV::Control>(c.parameter);
    control.SetNormalized(c.position);
    EXPECT_NEAR(Value(c.parameter), c.value, 1e-5);
    if (c.snapped_position >= 0) {
      EXPECT_NEAR(control.Normalized(), c.snapped_position, 1e-6);
    }
    // Read back, the value gives the position again.
    control.Update();
    // Update recomputes the position from the stored value, so it must match GetNormalized of the
    // record. This round trip must hold for stepped and continuous parameters alike.
    EXPECT_NEAR(control.Normalized(), QV::GetNormalized(control.Record()), 1e-6);
  }
}

// At the middle position a logarithmic scale gives the geometric mean of the ends: sqrt(20 ×
// 20000) ≈ 632.46. Reading that value back must give 0.5 again.
TEST_F(ControlTest, HertzPositionsAreLogarithmic) {
  auto& control = Add<QV::Control>(guitest::kCutoff);
  control.SetNormalized(0.5f);
  EXPECT_NEAR(Value(guitest::kCutoff), std::sqrt(20.0 * 20000.0), 0.05);
  control.Update();
  EXPECT_NEAR(control.Normalized(), 0.5f, 1e-5);
}

TEST_F(ControlTest, ValuesAreClampedAndNonFiniteOnesAreDropped) {
  const QV::GuiParameterRecord& level = *manager_->Record(guitest::kLevel);
  // Out-of-range values are clamped, not rejected: 7 stores 1 and -7 stores -1.
  QV::SetParameterValue(level, 7);
  EXPECT_EQ(Value(guitest::kLevel), 1);
  QV::SetParameterValue(level, -7);
  EXPECT_EQ(Value(guitest::kLevel), -1);
  QV::SetParameterValue(level, 0.5f);
  // Requests() is called here to discard the requests logged so far, so the final empty check sees
  // only the ones made inside the loop.
  Requests();
  // Each non-finite input goes through both SetParameterValue and SetNormalized, on a continuous
  // and a stepped control. Level must keep 0.5, Steps must keep 2, and nothing may be sent.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    QV::SetParameterValue(level, bad);
    auto& control = Add<QV::Control>(guitest::kLevel);
    control.SetNormalized(bad);
    auto& stepped = Add<QV::Control>(guitest::kSteps);
    stepped.SetNormalized(bad);
  }
  EXPECT_EQ(Value(guitest::kLevel), 0.5f);
  EXPECT_EQ(Value(guitest::kSteps), 2);
  EXPECT_TRUE(Requests().empty());
}

// With min equal to max, snapping still returns that one value and writes the position back as 0.
TEST_F(ControlTest, SnappingARangeOfNoSizeGivesItsOnlyValue) {
  QV::GuiParameterRecord record;
  record.min = record.max = 3;
  float position = 0.7f;
  EXPECT_EQ(QV::SnapToWholeValue(record, position), 3);
  EXPECT_EQ(position, 0);
}

// The host sees the press as a touch before any set and the release after it. The touched
// parameter returns to -1 afterwards.
TEST_F(ControlTest, PressAndReleaseBracketTheEditsWithAHostGesture) {
  auto& level = Add<QV::Control>(guitest::kLevel);
  level.MouseDown({}, 0, 1);
  level.SetNormalized(1);
  level.MouseUp({}, 0);
  EXPECT_EQ(Requests(), (Log{"touch Level", "set Level", "release Level"}));
  EXPECT_EQ(manager_->TouchedParameter(), -1);
}

// A second press releases the first parameter before touching its own. A's later MouseUp therefore
// adds nothing to the log.
TEST_F(ControlTest, PressingAnotherControlEndsTheFirstGestureBeforeTheNextBegins) {
  auto& a = Add<QV::Control>(guitest::kLevel);
  auto& b = Add<QV::Control>(guitest::kGain);
  a.MouseDown({}, 0, 1);
  b.MouseDown({}, 0, 1);
  // A's release no longer ends anything: the touched parameter is B's.
  a.MouseUp({}, 0);
  b.MouseUp({}, 0);
  EXPECT_EQ(Requests(), (Log{"touch Level", "release Level", "touch Gain", "release Gain"}));
}

// Entering a control records both its id and the element. An exit clears them only while that
// control is still the hovered one.
TEST_F(ControlTest, HoverNamesTheParameterUntilThePointerLeaves) {
  auto& a = Add<QV::Control>(guitest::kLevel);
  auto& b = Add<QV::Control>(guitest::kGain);
  a.MouseEntered();
  EXPECT_EQ(manager_->HoveredId(), guitest::kLevel);
  EXPECT_EQ(manager_->HoveredElement(), &a);
  b.MouseEntered();
  a.MouseExited();  // leaving A after B was entered keeps B named
  EXPECT_EQ(manager_->HoveredId(), guitest::kGain);
  b.MouseExited();
  EXPECT_EQ(manager_->HoveredId(), QV::kHoverNone);
}

TEST_F(ControlTest, UpdateFollowsChangesFromOtherSources) {
  auto& control = Add<QV::Control>(guitest::kLevel);
  // Level runs from -1 to 1, so -0.5 maps to the position (-0.5 + 1) / 2 = 0.25.
  SetValue(guitest::kLevel, -0.5f);
  control.Update();
  EXPECT_FLOAT_EQ(control.Normalized(), 0.25f);
}

}  // namespace
