// The message panel without a display: text wrapped to the window's width, at the top of the
// window, taking the clicks on it before the controls it covers until a click puts it away.
#include "gui/widgets/message_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/core/group.h"
#include "gui/widgets/button.h"
#include "widget_test_support.h"

namespace {

using guitest::WidgetTest;

// Fixture that gives the manager a label font, so wrapping and panel layout are measured with real
// glyph advances.
class MessagePanelTest : public WidgetTest {
 protected:
  // Asks for the fallback font name at size 11 and reads back whatever the manager then holds as
  // its label font.
  MessagePanelTest() {
    const QV::FontListEntry fonts[] = {{std::string(QV::kFallbackFontName), 11}};
    manager_->SetLabelFont(QV::LoadFirstAvailableFont(fonts));
    font_ = manager_->LabelFont();
    // Every test below dereferences font_, so a failed font load shows up here as the first
    // failure.
    EXPECT_NE(font_, nullptr);
  }

  // The text again from the lines: joined by blanks where they broke at one.
  static std::string Words(const std::vector<std::string>& lines) {
    std::string all;
    // Each line after the first gets one blank in front, so {"a b", "c"} gives "a b c". If the
    // result equals the source text, wrapping broke only at single blanks and dropped nothing.
    for (const std::string& line : lines) all += (all.empty() ? "" : " ") + line;
    return all;
  }

  // The manager's label font, read once in the constructor and used by every test to measure
  // advances.
  QV::Font* font_ = nullptr;
};

TEST_F(MessagePanelTest, TextIsWrappedAtBlanksWithinTheWidth) {
  const std::string text =
      "[string \"gui.lua\"]:1: attempt to call global 'nothing' (a nil value) in a skin";
  // The width of a phrase taken from the text itself, so the text needs more than two lines and
  // breaks fall in the middle of the sentence.
  const float width = font_->TextAdvance("attempt to call global");
  // The last argument limits the line count; 20 is far above what this text needs, so no line is
  // shortened with an ellipsis.
  const std::vector<std::string> lines = QV::WrapText(*font_, text, width, 20);
  ASSERT_GT(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_LE(font_->TextAdvance(line), width) << line;
    EXPECT_FALSE(line.empty());
  }
  EXPECT_EQ(Words(lines), text);
  // No line could have taken the next line's first word.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // When the next line has no blank, find gives npos and substr takes the whole line as its
    // first word.
    const std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' '));
    // Greedy wrapping: had this line plus a blank plus that word fitted, the word would have
    // stayed on this line.
    EXPECT_GT(font_->TextAdvance(lines[i] + " " + next_word), width) << lines[i];
  }
  // Text that fits the width comes back as one unchanged line.
  EXPECT_EQ(QV::WrapText(*font_, "short", width, 20), std::vector<std::string>{"short"});
}

TEST_F(MessagePanelTest, AWordWiderThanALineIsCutBetweenCharacters) {
  // Eight letters wide, while both cases below are one word far longer, so only cuts inside the
  // word can make it fit.
  const float width = font_->TextAdvance("abcdefgh");
  struct Case {
    const char* name;
    std::string word;
  };
  const Case cases[] = {
      {"ascii", "/home/someone/.local/share/Quorvel/Mirelock/Skins/Mine/gui.lua"},
      {"two-byte characters",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xc3\xa9\xc3\xa9\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = QV::WrapText(*font_, c.word, width, 20);
    // A single word that spans more than one line shows it was cut rather than overflowing.
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (const std::string& line : lines) {
      EXPECT_LE(font_->TextAdvance(line), width) << line;
      // Never inside a character.
      EXPECT_NE(static_cast<unsigned char>(line[0]) & 0xC0, 0x80) << line;
      joined += line;
    }
    // Cuts inside a word add no blank, so plain concatenation must give the word back.
    EXPECT_EQ(joined, c.word);
  }
}

TEST_F(MessagePanelTest, WhatDoesNotFitEndsTheLastLineWithAnEllipsis) {
  const std::string text = "one two three four five six seven eight nine ten eleven twelve";
  // About two words wide, so the twelve words need far more than the two lines allowed below.
  const float width = font_->TextAdvance("three four");
  const std::vector<std::string> lines = QV::WrapText(*font_, text, width, 2);
  ASSERT_EQ(lines.size(), 2u);
  // The text left over after the second line is dropped, and that line ends in "..." to show the
  // loss.
  EXPECT_TRUE(lines[1].ends_with("...")) << lines[1];
  EXPECT_LE(font_->TextAdvance(lines[1]), width);
  // A limit of 0 still yields one line.
  EXPECT_EQ(QV::WrapText(*font_, text, width, 0).size(), 1u);
}

TEST_F(MessagePanelTest, ThePanelCoversTheTopAndTakesTheFirstClickAway) {
  std::vector<std::string> presses;
  // A button over the whole window, and the panel over it.
  Add<QV::ZarnStatefulButton>(
      "Under", [&](QV::Button&) { presses.push_back("button"); }, 0.0f, 0.0f, 400.0f, 200.0f, -7,
      false);
  auto& panel = manager_->Create<QV::MessagePanel>(
      std::string("a message long enough to take two lines of a window that is four hundred "
                  "units wide, with a few words more"));
  // AddFirst puts the panel into the root, and the clicks below show that it then receives the
  // mouse before the button it covers.
  manager_->Root().AddFirst(panel);
  // At a 400-unit width, this message wraps to exactly two lines.
  ASSERT_EQ(panel.Lines().size(), 2u);
  const QV::Box box = panel.Bounds();
  EXPECT_EQ(box.minX, QV::MessagePanel::kMargin);
  EXPECT_EQ(box.maxX, 400 - QV::MessagePanel::kMargin);
  // Design y grows upward, so maxY just under 200 means the panel sits at the top, inset by
  // kMargin there and at both sides.
  EXPECT_EQ(box.maxY, 200 - QV::MessagePanel::kMargin);
  // The panel is at least tall enough for its two lines.
  EXPECT_GE(box.maxY - box.minY, 2 * font_->LineHeight());

  // A point that lies inside the panel and also inside the button under it.
  const QV::Point on_panel{200, box.CentreY()};
  manager_->MouseDown(on_panel, 0, 1, false);
  manager_->MouseUp(on_panel, 0);
  EXPECT_TRUE(presses.empty());
  // The first full click goes to the panel and dismisses it; the button does not see it.
  EXPECT_TRUE(panel.Dismissed());
  manager_->MouseDown(on_panel, 0, 1, false);
  manager_->MouseUp(on_panel, 0);
  // Once the panel is dismissed, the same click reaches the button.
  EXPECT_EQ(presses, std::vector<std::string>{"button"});
}

}  // namespace
