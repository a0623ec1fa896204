// Label boxes without a display: sizing to the text, alignment, given sizes, no font.
#include "gui/widgets/label.h"

#include <gtest/gtest.h>

#include <cmath>

#include "widget_test_support.h"

namespace {

using guitest::WidgetTest;

// Measures "Rate" for the width and "M" for the height. The expected box sizes and text offsets
// below are built from these two measurements.
class LabelTest : public WidgetTest {
 protected:
  LabelTest() {
    const QV::FontListEntry fonts[] = {{std::string(QV::kFallbackFontName), 11}};
    manager_->SetLabelFont(QV::LoadFirstAvailableFont(fonts));
    QV::Font* font = manager_->LabelFont();
    EXPECT_NE(font, nullptr);
    float unused = 0;
    font->MeasureText("Rate", &text_width_, &unused);
    font->MeasureText("M", &unused, &m_height_);
  }

  float text_width_ = 0;
  float m_height_ = 0;
};

TEST_F(LabelTest, AutomaticBoxesFitTheTextAndHangBelowY) {
  struct Case {
    int32_t alignment;
    float min_x;  // relative to x = 100
  };
  // An automatic box is 3 units of padding either side of the floored text width. A centred box
  // starts at floor(-box_width / 2), so a width of 31 starts at -16. Alignment 7 is not a named
  // value and is expected to behave as centre.
  const float box_width = std::floor(text_width_) + 6;
  const Case cases[] = {
      {QV::Label::kLeft, 0},
      {QV::Label::kRight, -box_width},
      {QV::Label::kCentre, std::floor(-box_width / 2)},
      {7, std::floor(-box_width / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    auto& label = Add<QV::Label>("Rate", 100.0f, 50.0f, c.alignment);
    const QV::Box& box = label.Bounds();
    EXPECT_EQ(box.minX, 100 + c.min_x);
    EXPECT_EQ(box.maxX, box.minX + box_width);
    // The box hangs below y: y is its maxY, not its minY.
    EXPECT_EQ(box.maxY, 50);
    EXPECT_EQ(box.minY, 50 - (std::floor(m_height_) + 6));
    EXPECT_EQ(label.TextOffsetX(), 3);
    EXPECT_EQ(label.TextOffsetY(), 3);
  }
}

TEST_F(LabelTest, GivenSizesCentreTheText) {
  // The given position is floored, so 10.5 and 20.5 become 10 and 20. The text is centred in the
  // 80 by 30 box, with offsets floor(40 - w/2) and floor(15 - h/2).
  auto& label = Add<QV::Label>("Rate", 10.5f, 20.5f, QV::Label::kLeft, 80.0f, 30.0f);
  const QV::Box& box = label.Bounds();
  EXPECT_EQ(box.minX, 10);
  EXPECT_EQ(box.maxX, 90);
  EXPECT_EQ(box.minY, 20);
  EXPECT_EQ(box.maxY, 50);
  EXPECT_EQ(label.TextOffsetX(), std::floor(40 - text_width_ / 2));
  EXPECT_EQ(label.TextOffsetY(), std::floor(15 - m_height_ / 2));
  // The box's min corner counts as inside it.
  EXPECT_EQ(manager_->Root().HitTest({10, 20}), &label);
}

TEST_F(LabelTest, WithoutALabelFontTheBoxIsEmptyAndNeverHit) {
  manager_->SetLabelFont(nullptr);
  auto& label = Add<QV::Label>("Rate", 100.0f, 50.0f, QV::Label::kLeft, 80.0f, 30.0f);
  EXPECT_TRUE(label.Bounds().IsEmpty());
  // Neither the given position nor a point where a sized box would have been is hit.
  EXPECT_EQ(manager_->Root().HitTest({100, 50}), nullptr);
  EXPECT_EQ(manager_->Root().HitTest({120, 60}), nullptr);
}

}  // namespace
