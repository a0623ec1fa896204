// The numeric text field without a display: typing and sending through the manager's focus,
// stepping by the last decimal place, bad entries, the length limit, dropped entries, and the
// formats a script may give.
#include "gui/widgets/text_field.h"

#include <gtest/gtest.h>

#include "widget_test_support.h"

namespace {

using guitest::WidgetTest;
using Log = std::vector<std::string>;

class TextFieldTest : public WidgetTest {
 protected:
  // Adds a text field over the Gain parameter with the format "%.2f"; the default click point
  // {110, 105} of Click lies inside the box passed to Add.
  QV::TextField& Field(int32_t parameter = guitest::kGain) {
    return Add<QV::TextField>(parameter, 100.0f, 100.0f, 60.0f, 16.0f, std::string("%.2f"));
  }
  void Click(QV::Point point = {110, 105}) {
    manager_->MouseDown(point, 0, 1, false);
    manager_->MouseUp(point, 0);
  }
  void Type(const std::string& keys) {
    // Each character goes to the manager as its own key press, so "\r" acts as Enter and "\b" as
    // backspace.
    for (char key : keys) manager_->KeyDown(static_cast<uint8_t>(key));
  }
};

TEST_F(TextFieldTest, TypedNumberIsSentOnEnterInsideAGesture) {
  auto& field = Field();
  Click();
  EXPECT_EQ(manager_->FocusElement(), &field);
  // Throws away what the click logged, so the check below sees only the requests that the Enter
  // sends.
  Requests();
  Type("3.-5");  // '-' while editing is ignored
  EXPECT_TRUE(field.Editing());
  EXPECT_EQ(field.Text(), "3.5");
  EXPECT_TRUE(manager_->KeyDown(QV::kKeyEnter));
  EXPECT_EQ(Value(guitest::kGain), 3.5f);
  EXPECT_FALSE(field.Editing());
  EXPECT_EQ(Requests(), (Log{"touch Gain", "set Gain", "release Gain"}));
  // Out of range: clamped.
  Type("-99\r");
  EXPECT_EQ(Value(guitest::kGain), -60);
}

TEST_F(TextFieldTest, ArrowsStepByTheLastDecimalPlaceOfTheText) {
  struct Case {
    std::string typed;
    uint8_t key;
    float value;
  };
  // The step is one unit of the typed text's last decimal place: "1.50" gives 0.01, "5" gives 1
  // and ".125" gives 0.001. Left steps down, right steps up, and 440 is first clamped to 12, so
  // one step down gives 11.
  const Case cases[] = {
      {"1.50", QV::kKeyUp, 1.51f}, {"-7.25", QV::kKeyLeft, -7.26f},
      {"5", QV::kKeyRight, 6},     {"440", QV::kKeyDown, 11},  // clamped to 12 first
      {"2.5", QV::kKeyUp, 2.6f},   {".125", QV::kKeyDown, 0.124f},
  };
  Field();
  Click();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Type(c.typed);
    manager_->KeyDown(c.key);
    EXPECT_NEAR(Value(guitest::kGain), c.value, 1e-5);
  }
}

TEST_F(TextFieldTest, TextThatIsNotANumberStaysInTheField) {
  auto& field = Field();
  SetValue(guitest::kGain, 1);
  Click();
  for (const std::string bad : {"-", ".", "-."}) {
    // Three backspaces clear what the previous round left before the bad entry is typed.
    Type(std::string(1, '\b') + "\b\b" + bad);
    manager_->KeyDown(QV::kKeyEnter);
    EXPECT_TRUE(field.Editing()) << bad;
    EXPECT_EQ(field.Text(), bad);
  }
  EXPECT_EQ(Value(guitest::kGain), 1);
}

TEST_F(TextFieldTest, BackspaceOverTheLastCharacterLeavesAnEmptyFieldNotEditing) {
  auto& field = Field();
  Click();
  Type("42");
  Type("\b");
  EXPECT_EQ(field.Text(), "4");
  EXPECT_TRUE(field.Editing());
  Type("\b");
  EXPECT_EQ(field.Text(), "");
  EXPECT_FALSE(field.Editing());
  Type("\b");  // nothing more to remove
  EXPECT_EQ(field.Text(), "");
}

TEST_F(TextFieldTest, AtMostThirtyOneCharactersAreTaken) {
  auto& field = Field();
  Click();
  // Past 31 characters, the 9 further keys change nothing.
  Type(std::string(40, '1'));
  EXPECT_EQ(field.Text(), std::string(31, '1'));
}

TEST_F(TextFieldTest, AnEntryNotSentIsDroppedWhenTheFocusMoves) {
  auto& field = Field();
  SetValue(guitest::kGain, 1);
  Click();
  Type("5");
  // The point {300, 20} is outside the field, so the field loses the focus and the unsent "5" is
  // dropped.
  Click({300, 20});  // elsewhere: the field loses the focus
  EXPECT_FALSE(field.Editing());
  EXPECT_EQ(manager_->FocusElement(), nullptr);
  EXPECT_FALSE(manager_->KeyDown(QV::kKeyEnter));
  EXPECT_EQ(Value(guitest::kGain), 1);
  // Other keys are not the field's.
  Click();
  EXPECT_FALSE(manager_->KeyDown('a'));
}

TEST(TextFieldFormatTest, OnlyASingleFloatConversionIsAccepted) {
  struct Case {
    const char* format;
    bool accepted;
  };
  const Case cases[] = {
      {"%.1f", true}, {"%f", true},     {"%+08.3e dB", true}, {"%g%%", true},
      {"", false},    {"%s", false},    {"%n%f", false},      {"%f %f", false},
      {"%d", false},  {"%.2lf", false}, {"50%", false},       {"%*f", false},
  };
  // A format is accepted with flags, width, precision, trailing text or a literal "%%", but not
  // with an l modifier, a star width, %n or a second conversion.
  for (const Case& c : cases) {
    EXPECT_EQ(QV::IsSingleFloatFormat(c.format), c.accepted) << c.format;
  }
}

}  // namespace
