// Slider input without a display: the press jumps to the pointer, the fine drag from the press
// point, snapping, and the Alt reset that holds while Alt is down.
#include "gui/widgets/slider.h"

#include <gtest/gtest.h>

#include "widget_test_support.h"

namespace {

using guitest::WidgetTest;
using Log = std::vector<std::string>;

// Fixture whose texture_ and renderer_ are made by the base class's manager_, in declaration
// order, before any test body asks for a slider.
class SliderTest : public WidgetTest {
 protected:
  // Puts the slider at (100, 50) inside a group at (10, 20), so in window coordinates it starts at
  // x 110 when horizontal or y 70 when vertical. The group joins the root before it is moved, and
  // the slider is added last.
  QV::TexturedSlider& Slider(int32_t parameter, bool horizontal) {
    // 200 units long on its axis, in a group moved by (10, 20).
    auto& group = manager_->Create<QV::Group>();
    manager_->Root().Add(group);
    group.SetPosition(10, 20);
    auto& slider = manager_->Create<QV::TexturedSlider>(
        renderer_, 8.0f, 8.0f, 8.0f, 4.0f, parameter, 100.0f, 50.0f, horizontal ? 200.0f : 10.0f,
        horizontal ? 10.0f : 200.0f, horizontal);
    group.Add(slider);
    return slider;
  }

  QV::Texture& texture_ = manager_->AddTexture(std::make_unique<QV::Texture>("unused.png"));
  QV::TexturedSliderRenderer& renderer_ =
      manager_->CreateEffect<QV::TexturedSliderRenderer>(texture_, nullptr);
};

TEST_F(SliderTest, PressJumpsToThePointerAndDragsFollowIt) {
  struct Case {
    bool horizontal;
    QV::Point press;
    QV::Point drag;
    uint32_t modifiers;
    float value_after_press;
    float value_after_drag;
  };
  // Level spans -1..1 over 200 units from window x 110 (horizontal) or y 70 (vertical).
  const Case cases[] = {
      {true, {160, 75}, {260, 75}, 0, -0.5f, 0.5f},
      {true, {160, 75}, {500, 75}, 0, -0.5f, 1},
      {false, {115, 120}, {115, 0}, 0, -0.5f, -1},
      {true, {160, 75}, {260, 75}, QV::kModifierShift, -0.5f, -0.4f},  // 0.0005 per unit
      {true, {160, 75}, {200, 75}, QV::kModifierControl, 0, 0},
      {true, {160, 75}, {300, 75}, QV::kModifierControl, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.drag.x) + "," + std::to_string(c.drag.y) + " modifiers " +
                 std::to_string(c.modifiers));
    // Each case sets the value and then builds a fresh slider, so no case inherits the previous
    // one's position.
    SetValue(guitest::kLevel, -0.5f);
    auto& slider = Slider(guitest::kLevel, c.horizontal);
    slider.Update();
    slider.MouseDown(c.press, c.modifiers, 1);
    EXPECT_NEAR(Value(guitest::kLevel), c.value_after_press, 1e-5);
    slider.MouseDragged(c.drag, c.modifiers);
    EXPECT_NEAR(Value(guitest::kLevel), c.value_after_drag, 1e-5);
    slider.MouseUp(c.drag, c.modifiers);
    // Whatever sets come between them, one gesture must open with the touch and close with the
    // release.
    const Log requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "touch Level");
    EXPECT_EQ(requests.back(), "release Level");
  }
}

// The pointer positions would give -0.5 and 0.9 unmodified. With Alt, both the press and the drag
// must leave the default 0.25. The log shows that the drag sends no further set.
TEST_F(SliderTest, AltResetsToTheDefaultAndHoldsWhileDown) {
  SetValue(guitest::kLevel, -0.9f);
  auto& slider = Slider(guitest::kLevel, true);
  slider.Update();
  slider.MouseDown({160, 75}, QV::kModifierAlt, 1);
  EXPECT_EQ(Value(guitest::kLevel), 0.25f);
  slider.MouseDragged({300, 75}, QV::kModifierAlt);
  EXPECT_EQ(Value(guitest::kLevel), 0.25f);
  slider.MouseUp({300, 75}, QV::kModifierAlt);
  EXPECT_EQ(Requests(), (Log{"touch Level", "set Level", "release Level"}));
}

}  // namespace
