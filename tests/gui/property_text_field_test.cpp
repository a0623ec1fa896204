// The property text field without a display: it follows its property from any thread and shows
// the new text, centred again, only from the render thread's Update; the "Enter Property" dialog
// writes the entered text with its terminator; one field's end leaves the other fields listening.
#include "gui/widgets/property_text_field.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/dialog_service.h"
#include "widget_test_support.h"

namespace {

using guitest::WidgetTest;
using Log = std::vector<std::string>;

class PropertyTextFieldTest : public WidgetTest {
 protected:
  PropertyTextFieldTest() {
    const QV::FontListEntry fonts[] = {{std::string(QV::kFallbackFontName), 13}};
    manager_->SetMainFont(QV::LoadFirstAvailableFont(fonts));
    auto dialogs = std::make_unique<platform::ui::ScriptedDialogService>();
    dialogs_ = dialogs.get();
    platform::ui::SetDialogService(std::move(dialogs));
  }
  ~PropertyTextFieldTest() override { platform::ui::SetDialogService(nullptr); }

  QV::PropertyTextField& Field() {
    return Add<QV::PropertyTextField>(guitest::kTextProperty, "MIDI target:", 40.0f, 20.0f, 200.0f,
                                      24.0f);
  }
  // As a script or the MIDI browser would, on a thread of its own.
  void SetTextElsewhere(const std::string& text) {
    std::thread([&] {
      Module().SetPropertyAndNotify(guitest::kTextProperty, text.c_str(),
                                    static_cast<uint32_t>(text.size() + 1));
    }).join();
  }
  struct Item {
    std::string text;
    QV::Point origin;
  };
  Item ItemOf(const QV::PropertyTextField& field) {
    Item item;
    EXPECT_TRUE(manager_->GetStaticText().ItemText(field.TextItem(), &item.text, &item.origin));
    return item;
  }
  QV::Point Centred(const std::string& text) {
    return QV::CentredTextOrigin(*manager_->MainFont(), text, QV::Box::FromRect(40, 20, 200, 24));
  }

  platform::ui::ScriptedDialogService* dialogs_ = nullptr;
};

TEST_F(PropertyTextFieldTest, ShowsThePropertyAndCentresANewTextOnlyInUpdate) {
  auto& field = Field();
  EXPECT_EQ(field.Text(), "out 1");
  field.Layout();
  Item shown = ItemOf(field);
  EXPECT_EQ(shown.text, "out 1");
  EXPECT_FLOAT_EQ(shown.origin.x, Centred("out 1").x);
  EXPECT_FLOAT_EQ(shown.origin.y, Centred("out 1").y);

  SetTextElsewhere("a longer destination");
  EXPECT_EQ(field.Text(), "a longer destination");
  // The static text belongs to the render thread: nothing moves until its Update.
  EXPECT_EQ(ItemOf(field).text, "out 1");
  field.Update();
  shown = ItemOf(field);
  EXPECT_EQ(shown.text, "a longer destination");
  EXPECT_FLOAT_EQ(shown.origin.x, Centred("a longer destination").x);
  EXPECT_LT(shown.origin.x, Centred("out 1").x);

  // A new GL start lays the field out again with the text it has.
  manager_->GetStaticText().ShutdownGL();
  field.Layout();
  EXPECT_EQ(ItemOf(field).text, "a longer destination");
}

// A text wider than the field shows inside it: a path its end, with the file's name, another text
// its start, each with an ellipsis where it was cut; the property and the dialog keep it whole.
TEST_F(PropertyTextFieldTest, ATextTooLongForTheFieldShowsOneEndInsideIt) {
  const std::string ellipsis(manager_->MainFont()->Ellipsis());
  const std::string path =
      "/home/someone/Music/Modular/Calibrations/Voice Controller/oscillator A/calibration.txt";
  const std::string name = "a destination name far too long for the field to show it all";
  auto& field = Field();
  field.Layout();
  const struct {
    const std::string& text;
    bool keeps_end;
  } cases[] = {{path, true}, {name, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SetTextElsewhere(c.text);
    field.Update();
    const Item shown = ItemOf(field);
    ASSERT_GT(shown.text.size(), ellipsis.size());
    ASSERT_LT(shown.text.size(), c.text.size());
    const std::string kept = c.keeps_end
                                 ? shown.text.substr(ellipsis.size())
                                 : shown.text.substr(0, shown.text.size() - ellipsis.size());
    if (c.keeps_end) {
      EXPECT_EQ(shown.text.substr(0, ellipsis.size()), ellipsis);
      EXPECT_EQ(c.text.substr(c.text.size() - kept.size()), kept);
      EXPECT_EQ(kept.substr(kept.size() - 15), "calibration.txt");
    } else {
      EXPECT_EQ(shown.text.substr(shown.text.size() - ellipsis.size()), ellipsis);
      EXPECT_EQ(c.text.substr(0, kept.size()), kept);
    }
    // Inside the field (40 to 240), centred.
    float width = 0;
    float height = 0;
    manager_->MainFont()->MeasureText(shown.text, &width, &height);
    EXPECT_GE(shown.origin.x, 40);
    EXPECT_LE(shown.origin.x + width, 240);
    EXPECT_FLOAT_EQ(shown.origin.x, Centred(shown.text).x);
    EXPECT_EQ(field.Text(), c.text);
    // A new GL start shows the same.
    manager_->GetStaticText().ShutdownGL();
    field.Layout();
    EXPECT_EQ(ItemOf(field).text, shown.text);
  }
  // The dialog offers the whole text.
  dialogs_->QueueText(std::nullopt);
  manager_->MouseDown({50, 30}, 0, 1, false);
  manager_->MouseUp({50, 30}, 0);
  ASSERT_FALSE(dialogs_->Asked().empty());
  EXPECT_EQ(dialogs_->Asked().back(), "text|Enter Property|MIDI target:|" + name);
}

TEST_F(PropertyTextFieldTest, EndingOneFieldLeavesTheOthersOnTheSamePropertyListening) {
  auto& kept = Field();
  kept.Layout();
  { QV::PropertyTextField gone(*manager_, guitest::kTextProperty, "", 0, 0, 10, 10); }
  SetTextElsewhere("still heard");
  kept.Update();
  EXPECT_EQ(kept.Text(), "still heard");
  EXPECT_EQ(ItemOf(kept).text, "still heard");
}

// An editor whose manager outlives it (freed later by a held render thread) lets go of the
// instance first: a field that left hears nothing more, and its end removes nothing twice.
TEST_F(PropertyTextFieldTest, AFieldThatLeftTheInstanceHearsNoMore) {
  auto& kept = Field();
  {
    QV::PropertyTextField left(*manager_, guitest::kTextProperty, "", 0, 0, 10, 10);
    left.LeaveInstance();
    SetTextElsewhere("after leaving");
    EXPECT_EQ(left.Text(), "out 1");
  }
  SetTextElsewhere("still heard");
  EXPECT_EQ(kept.Text(), "still heard");
}

TEST_F(PropertyTextFieldTest, DialogWritesTheEnteredTextWithItsTerminator) {
  const std::string long_text(300, 'x');
  // 254 bytes, then a character of two: cut before it rather than inside it.
  const std::string wide_end = std::string(254, 'y') + "\xC3\xA9";
  struct Case {
    const char* name;
    bool editable;
    std::optional<std::string> answer;
    Log writes;
    size_t dialogs;
  };
  const Case cases[] = {
      {"entered", true, "Synth A", {"text Synth A (8)"}, 1},
      {"cancelled", true, std::nullopt, {}, 1},
      {"emptied", true, "", {"text  (1)"}, 1},
      {"too long", true, long_text, {"text " + std::string(255, 'x') + " (256)"}, 1},
      {"cut at a character", true, wide_end, {"text " + std::string(254, 'y') + " (255)"}, 1},
      {"not editable", false, "ignored", {}, 0},
  };
  auto& field = Field();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module().property_writes.clear();
    const size_t asked_before = dialogs_->Asked().size();
    field.SetEditable(c.editable);
    if (c.editable) dialogs_->QueueText(c.answer);
    const std::string before = field.Text();
    manager_->MouseDown({50, 30}, 0, 1, false);
    manager_->MouseUp({50, 30}, 0);
    EXPECT_EQ(Module().property_writes, c.writes);
    const Log asked = dialogs_->Asked();
    ASSERT_EQ(asked.size(), asked_before + c.dialogs);
    if (c.dialogs != 0) {
      EXPECT_EQ(asked.back(), "text|Enter Property|MIDI target:|" + before);
    }
  }
  // The field heard its own write.
  EXPECT_EQ(field.Text(), std::string(254, 'y'));
}

}  // namespace
