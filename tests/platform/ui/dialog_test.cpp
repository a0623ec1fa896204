// The dialog service: the zenity backend against a stand-in program that records its argument
// vector and answers as zenity does (the answer on standard output, exit 1 for Cancel), and the
// scripted backend the widget tests use.
#include "platform/ui/dialog_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace platform::ui {
namespace {

using Lines = std::vector<std::string>;

class ZenityTest : public ::testing::Test {
 protected:
  ZenityTest() {
    program_ = (folder_.Path() / "fake-zenity").string();
    std::ofstream script(program_);
    // One argument per line, then the answer and the exit code the test asked for.
    script << "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
           << ArgsPath()
           << "\"\n"
              "printf '%s\\n' \"$FAKE_ANSWER\"\n"
              "exit \"$FAKE_EXIT\"\n";
    script.close();
    ::chmod(program_.c_str(), 0755);
    Answer("", 0);
  }

  std::string ArgsPath() const { return (folder_.Path() / "args").string(); }
  void Answer(const std::string& answer, int exit_code) {
    ::setenv("FAKE_ANSWER", answer.c_str(), 1);
    ::setenv("FAKE_EXIT", std::to_string(exit_code).c_str(), 1);
  }
  Lines Arguments() const {
    std::ifstream in(ArgsPath());
    Lines lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testsupport::TempFolder folder_;
  std::string program_;
};

TEST_F(ZenityTest, TextEntryAnswersTheTypedTextOrNothingOnCancel) {
  ZenityDialogService zenity(program_);
  Answer("12.5 Hz", 0);
  EXPECT_EQ(zenity.EnterText("Enter Property", "Target:", "-$(touch x);`id`"), "12.5 Hz");
  // Texts arrive as they were, never read as options or by a shell.
  EXPECT_EQ(Arguments(), (Lines{"--entry", "--title=Enter Property",
                                "--text=Target:", "--entry-text=-$(touch x);`id`"}));
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "x"));
  Answer("ignored", 1);
  EXPECT_EQ(zenity.EnterText("Enter Property", "Target:", ""), std::nullopt);
  Answer("", 0);
  EXPECT_EQ(zenity.EnterText("Enter Property", "Target:", "old"), "");
}

TEST_F(ZenityTest, ListChoiceAnswersTheRowByItsHiddenIndex) {
  ZenityDialogService zenity(program_);
  const Lines items = {"Synth A", "--help", "1"};
  struct Case {
    std::string answer;
    int exit_code;
    std::optional<size_t> chosen;
  };
  const Case cases[] = {
      {"1", 0, 1},
      {"2", 0, 2},
      {"", 0, std::nullopt},
      {"3", 0, std::nullopt},
      {"x", 0, std::nullopt},
      {"0", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Answer(c.answer, c.exit_code);
    EXPECT_EQ(zenity.ChooseItem("MIDI Browser", "Select a MIDI target:", items), c.chosen);
  }
  const Lines args = Arguments();
  ASSERT_GE(args.size(), 8u);
  const Lines tail(args.end() - 7, args.end());
  EXPECT_EQ(tail, (Lines{"--", "0", "Synth A", "1", "--help", "2", "1"}));
}

TEST_F(ZenityTest, MessagesAreShownWithoutMarkup) {
  ZenityDialogService zenity(program_);
  zenity.ShowMessage("Error", "Unable to load font <b>");
  EXPECT_EQ(Arguments(),
            (Lines{"--info", "--no-markup", "--title=Error", "--text=Unable to load font <b>"}));
}

TEST_F(ZenityTest, QuestionsAnswerYesOnlyForExitCodeZero) {
  ZenityDialogService zenity(program_);
  Answer("", 0);
  EXPECT_TRUE(zenity.AskYesNo("Remove All Mappings", "Sure?\n<i>really</i>"));
  EXPECT_EQ(Arguments(), (Lines{"--question", "--no-markup", "--title=Remove All Mappings",
                                "--text=Sure?", "<i>really</i>"}));
  Answer("", 1);
  EXPECT_FALSE(zenity.AskYesNo("t", "q"));
  EXPECT_FALSE(ZenityDialogService("/nonexistent/zenity").AskYesNo("t", "q"));
}

TEST(ZenityMissingTest, AMissingProgramCancels) {
  ZenityDialogService zenity("/nonexistent/zenity");
  EXPECT_EQ(zenity.EnterText("t", "p", "i"), std::nullopt);
  EXPECT_EQ(zenity.ChooseItem("t", "p", {"a"}), std::nullopt);
}

TEST(ScriptedDialogTest, AnswersInOrderRecordsEveryDialogAndCancelsWhenOutOfAnswers) {
  auto scripted = std::make_unique<ScriptedDialogService>();
  ScriptedDialogService& dialogs = *scripted;
  SetDialogService(std::move(scripted));
  dialogs.QueueText("first");
  dialogs.QueueText(std::nullopt);
  dialogs.QueueChoice(5);
  dialogs.QueueYesNo(true);
  EXPECT_EQ(Dialogs().EnterText("T", "P", "I"), "first");
  EXPECT_EQ(Dialogs().EnterText("T", "P", ""), std::nullopt);
  EXPECT_EQ(Dialogs().EnterText("T", "P", ""), std::nullopt);
  EXPECT_EQ(Dialogs().ChooseItem("L", "Q", {"a", "b"}), std::nullopt);  // 5 is not a row
  Dialogs().ShowMessage("M", "text");
  EXPECT_TRUE(Dialogs().AskYesNo("Q", "sure?"));
  EXPECT_FALSE(Dialogs().AskYesNo("Q", "again?"));
  EXPECT_EQ(dialogs.Asked(), (Lines{"text|T|P|I", "text|T|P|", "text|T|P|", "list|L|Q|a,b",
                                    "message|M|text", "question|Q|sure?", "question|Q|again?"}));
  EXPECT_NE(SetDialogService(nullptr), nullptr);
}

}  // namespace
}  // namespace platform::ui
