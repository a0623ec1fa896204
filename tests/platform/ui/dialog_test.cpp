// The dialog service: the zenity backend against a stand-in program that records its argument
// vector and answers as zenity does (the answer on standard output, exit 1 for Cancel), and the
// scripted backend the widget tests use; the opener against a stand-in that records what it was
// given.
#include "platform/ui/dialog_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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
              // A question may answer apart from the dialog before it.
              "if [ \"$1\" = --question ] && [ -n \"$FAKE_QUESTION_EXIT\" ]; then\n"
              "  exit \"$FAKE_QUESTION_EXIT\"\n"
              "fi\n"
              "printf '%s\\n' \"$FAKE_ANSWER\"\n"
              "exit \"$FAKE_EXIT\"\n";
    script.close();
    ::chmod(program_.c_str(), 0755);
    ::unsetenv("FAKE_QUESTION_EXIT");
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

TEST_F(ZenityTest, AnAnswerThatCannotBeCollectedIsNoYes) {
  // A host that ignores SIGCHLD has its children reaped before we can read how they ended; a No
  // must not then pass for a Yes.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
  ZenityDialogService zenity(program_);
  Answer("typed", 1);
  const bool yes = zenity.AskYesNo("Remove All Mappings", "Sure?");
  const std::optional<std::string> text = zenity.EnterText("t", "p", "");
  ::sigaction(SIGCHLD, &before, nullptr);
  EXPECT_FALSE(yes);
  EXPECT_EQ(text, std::nullopt);
}

TEST_F(ZenityTest, FileChoosersAnswerThePathWithTheFiltersGiven) {
  ZenityDialogService zenity(program_);
  const std::vector<FileFilter> filters = {{"Text Files (*.txt)", "*.txt"}, {"All", "*"}};
  Answer("/home/u/my cal.txt", 0);
  EXPECT_EQ(zenity.ChooseFileToOpen("Please choose", filters), "/home/u/my cal.txt");
  EXPECT_EQ(Arguments(),
            (Lines{"--file-selection", "--title=Please choose",
                   "--file-filter=Text Files (*.txt) | *.txt", "--file-filter=All | *"}));
  Answer("/home/u/x.txt", 1);
  EXPECT_EQ(zenity.ChooseFileToOpen("Please choose", filters), std::nullopt);
  Answer("", 0);
  EXPECT_EQ(zenity.ChooseFileToOpen("Please choose", filters), std::nullopt);

  // Saving: the chooser's own title when none is given, and its question before a replace.
  Answer("/home/u/out.txt", 0);
  EXPECT_EQ(zenity.ChooseFileToSave("", filters, "txt"), "/home/u/out.txt");
  EXPECT_EQ(Arguments(),
            (Lines{"--file-selection", "--save", "--confirm-overwrite",
                   "--file-filter=Text Files (*.txt) | *.txt", "--file-filter=All | *"}));
  Answer("/home/u/out.txt", 1);
  EXPECT_EQ(zenity.ChooseFileToSave("Save", filters, "txt"), std::nullopt);
}

TEST_F(ZenityTest, ASavedNameWithoutExtensionGetsTheDefaultOneAndAsksBeforeAReplace) {
  ZenityDialogService zenity(program_);
  const std::string typed = (folder_.Path() / "cal").string();
  Answer(typed, 0);
  EXPECT_EQ(zenity.ChooseFileToSave("", {}, "txt"), typed + ".txt");
  EXPECT_EQ(zenity.ChooseFileToSave("", {}, ""), typed);
  // The chooser only confirmed "cal"; "cal.txt" exists, so the person is asked.
  std::ofstream(typed + ".txt") << "old";
  ::setenv("FAKE_QUESTION_EXIT", "1", 1);
  EXPECT_EQ(zenity.ChooseFileToSave("", {}, "txt"), std::nullopt);
  EXPECT_EQ(Arguments(), (Lines{"--question", "--no-markup", "--title=Confirm Save As",
                                "--text=cal.txt already exists.", "Do you want to replace it?"}));
  ::setenv("FAKE_QUESTION_EXIT", "0", 1);
  EXPECT_EQ(zenity.ChooseFileToSave("", {}, "txt"), typed + ".txt");
  ::unsetenv("FAKE_QUESTION_EXIT");
}

TEST_F(ZenityTest, AChosenPathIsTakenWholeEvenWithALineBreakInIt) {
  // Only the line end zenity adds is dropped: the file "a" next to "a\nb.txt" is not the one
  // chosen, and a save must not replace it.
  ZenityDialogService zenity(program_);
  const std::string chosen = (folder_.Path() / "a\nb.txt").string();
  Answer(chosen, 0);
  EXPECT_EQ(zenity.ChooseFileToOpen("Please choose", {}), chosen);
  EXPECT_EQ(zenity.ChooseFileToSave("", {}, "txt"), chosen);
}

TEST_F(ZenityTest, ErrorsAreShownWithTheErrorIcon) {
  ZenityDialogService zenity(program_);
  zenity.ShowError("Error", "Failed to parse line: \"-x\"");
  EXPECT_EQ(Arguments(), (Lines{"--error", "--no-markup", "--title=Error",
                                "--text=Failed to parse line: \"-x\""}));
}

// The opener runs detached, so its record is awaited.
// The lines a stand-in wrote, once it has ended them with "end"; none when it did not in time.
Lines WaitForLines(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    Lines lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!lines.empty() && lines.back() == "end") {
      lines.pop_back();
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST_F(ZenityTest, TheOpenerGetsTheLocationAsItsOnlyArgumentAndIsNotWaitedFor) {
  const std::string opener = (folder_.Path() / "fake-open").string();
  const std::string record = (folder_.Path() / "opened").string();
  {
    std::ofstream script(opener);
    // Records its arguments, then stays a while: the caller must not wait for it.
    script << "#!/bin/sh\n"
              "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo end; } > \""
           << record << "\"\nexec sleep 5 >/dev/null 2>&1\n";
  }
  ::chmod(opener.c_str(), 0755);
  ZenityDialogService service(program_, opener);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(service.OpenLocation("/home/a user/$(touch x)/Skins"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(WaitForLines(record), (Lines{"/home/a user/$(touch x)/Skins"}));
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "x"));
  EXPECT_EQ(service.OpenArguments("https://example.org/"), (Lines{opener, "https://example.org/"}));
}

TEST_F(ZenityTest, TheOpenerKeepsNoDescriptorOfTheHost) {
  // A host's sockets and devices must not live on in a browser that the opener starts.
  constexpr int kHostFd = 213;
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, kHostFd), kHostFd);
  ::close(fd);
  const std::string opener = (folder_.Path() / "fake-open").string();
  const std::string record = (folder_.Path() / "opened").string();
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\n"
              "{ if [ -e /proc/$$/fd/"
           << kHostFd << " ]; then echo inherited; else echo clean; fi; echo end; } > \"" << record
           << "\"\n";
  }
  ::chmod(opener.c_str(), 0755);
  EXPECT_TRUE(ZenityDialogService(program_, opener).OpenLocation("/tmp"));
  EXPECT_EQ(WaitForLines(record), (Lines{"clean"}));
  ::close(kHostFd);
}

TEST_F(ZenityTest, ProgramsStartWithNoSignalBlockedOrIgnored) {
  // A host that blocks SIGTERM to take it through a descriptor, and ignores SIGPIPE.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigset_t mask_before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &mask_before), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction pipe_before {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &pipe_before), 0);
  const std::string reporter = (folder_.Path() / "signals").string();
  const std::string record = (folder_.Path() / "opened").string();
  {
    std::ofstream script(reporter);
    // The blocked and ignored signals the program was started with, as the kernel tells them.
    script << "#!/bin/sh\nmasks=$(awk '/^Sig(Blk|Ign)/ {printf \"%s \", $2}' /proc/$$/status)\n"
           << "{ echo \"$masks\"; echo end; } > \"" << record << "\"\necho \"$masks\"\n";
  }
  ::chmod(reporter.c_str(), 0755);
  const std::optional<std::string> dialog = ZenityDialogService(reporter).EnterText("t", "p", "");
  const bool opened = ZenityDialogService(program_, reporter).OpenLocation("/tmp");
  ::sigaction(SIGPIPE, &pipe_before, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  const auto blocked_or_ignored = [](const std::string& masks) {
    std::istringstream in(masks);
    std::string blocked_mask;
    std::string ignored_mask;
    in >> blocked_mask >> ignored_mask;
    const auto bit = [](const std::string& hex, int signal) {
      return hex.empty() || ((std::stoull(hex, nullptr, 16) >> (signal - 1)) & 1) != 0;
    };
    return bit(blocked_mask, SIGTERM) || bit(blocked_mask, SIGINT) || bit(ignored_mask, SIGPIPE);
  };
  ASSERT_TRUE(dialog.has_value());
  EXPECT_FALSE(blocked_or_ignored(*dialog)) << *dialog;
  EXPECT_TRUE(opened);
  const Lines from_opener = WaitForLines(record);
  ASSERT_EQ(from_opener.size(), 1u);
  EXPECT_FALSE(blocked_or_ignored(from_opener[0])) << from_opener[0];
}

TEST_F(ZenityTest, LocationsTheOpenerWouldMisreadAreRefused) {
  const std::string opener = (folder_.Path() / "fake-open").string();
  const std::string record = (folder_.Path() / "opened").string();
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\n{ printf '%s\\n' \"$1\"; echo end; } >> \"" << record << "\"\n";
  }
  ::chmod(opener.c_str(), 0755);
  ZenityDialogService service(program_, opener);
  for (const std::string& location : Lines{"", "--help", "-x", "a\nb"}) {
    EXPECT_FALSE(service.OpenLocation(location)) << location;
  }
  // An opener started for any of them would have been started before this one, and would have
  // written first.
  EXPECT_TRUE(service.OpenLocation("/tmp"));
  EXPECT_EQ(WaitForLines(record), (Lines{"/tmp"}));
  EXPECT_FALSE(ZenityDialogService(program_, "/nonexistent/xdg-open").OpenLocation("/tmp"));
  EXPECT_FALSE(ZenityDialogService(program_, "no-such-opener-here").OpenLocation("/tmp"));
}

TEST_F(ZenityTest, TheDesktopOpenerIsFoundOnPathAndGivenOnlyTheLocation) {
  // "Visit" and "Open skin folder" need the desktop's opener: it must be installed with the rest.
  EXPECT_TRUE(ZenityDialogService().OpenerPath().ends_with("/xdg-open"))
      << "no xdg-open on PATH: scripts/install-deps.sh installs xdg-utils";
  // A recording xdg-open first on PATH stands in for it, so that no browser starts here.
  const std::filesystem::path bin = folder_.Path() / "bin";
  std::filesystem::create_directories(bin);
  const std::string record = (folder_.Path() / "opened").string();
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo end; } > \""
           << record << "\"\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);
  const std::string path_before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path_before).c_str(), 1);
  ZenityDialogService service;
  EXPECT_EQ(service.OpenerPath(), (bin / "xdg-open").string());
  for (const std::string location : {"https://example.org/", "/home/a user/Quorvel/Skins"}) {
    SCOPED_TRACE(location);
    EXPECT_TRUE(service.OpenLocation(location));
    EXPECT_EQ(WaitForLines(record), (Lines{location}));
    std::filesystem::remove(record);
  }
  ::setenv("PATH", path_before.c_str(), 1);
}

TEST_F(ZenityTest, DialogsOpenedUnderAnOwnerAreAttachedAndModalToIt) {
  ZenityDialogService service(program_);
  const auto owned = [&] {
    const Lines args = Arguments();
    return args.size() > 2 && args[0] == "--attach=4242" && args[1] == "--modal";
  };
  {
    const DialogOwnerScope scope([] { return 4242ul; });
    service.ShowMessage("Message", "text");
    EXPECT_TRUE(owned()) << ::testing::PrintToString(Arguments());
    service.ShowError("Error", "text");
    EXPECT_TRUE(owned());
    service.AskYesNo("Question", "text");
    EXPECT_TRUE(owned());
    service.EnterText("Enter Property", "prompt", "initial");
    EXPECT_TRUE(owned());
    service.ChooseItem("MIDI Browser", "prompt", {"a", "b"});
    EXPECT_TRUE(owned());
    service.ChooseFileToOpen("Open", {{"Text Files", "*.txt"}});
    EXPECT_TRUE(owned());
    service.ChooseFileToSave("", {{"Text Files", "*.txt"}}, "");
    EXPECT_TRUE(owned());
    {
      // A scope inside that knows no window leaves its dialogs free.
      const DialogOwnerScope none([] { return 0ul; });
      service.ShowMessage("Message", "text");
      EXPECT_EQ(Arguments().at(0), "--info");
    }
    service.ShowMessage("Message", "text");
    EXPECT_TRUE(owned());
  }
  service.ShowMessage("Message", "text");
  EXPECT_EQ(Arguments().at(0), "--info");
  EXPECT_EQ(DialogOwner(), 0u);
}

TEST(ZenityMissingTest, AMissingProgramCancels) {
  ZenityDialogService zenity("/nonexistent/zenity");
  EXPECT_EQ(zenity.EnterText("t", "p", "i"), std::nullopt);
  EXPECT_EQ(zenity.ChooseItem("t", "p", {"a"}), std::nullopt);
  EXPECT_EQ(zenity.ChooseFileToOpen("t", {}), std::nullopt);
  EXPECT_EQ(zenity.ChooseFileToSave("t", {}, "txt"), std::nullopt);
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
  dialogs.QueueFile("/a.txt");
  EXPECT_EQ(Dialogs().ChooseFileToOpen("O", {{"Text", "*.txt"}, {"All", "*"}}), "/a.txt");
  EXPECT_EQ(Dialogs().ChooseFileToSave("", {{"Text", "*.txt"}}, "txt"), std::nullopt);
  Dialogs().ShowError("Error", "bad");
  EXPECT_TRUE(Dialogs().OpenLocation("/a/folder"));
  EXPECT_FALSE(Dialogs().OpenLocation("-x"));
  EXPECT_EQ(dialogs.Asked(), (Lines{"text|T|P|I", "text|T|P|", "text|T|P|", "list|L|Q|a,b",
                                    "message|M|text", "question|Q|sure?", "question|Q|again?",
                                    "open|O|Text:*.txt,All:*", "save||Text:*.txt|txt",
                                    "error|Error|bad", "location|/a/folder", "location|-x"}));
  EXPECT_NE(SetDialogService(nullptr), nullptr);
}

}  // namespace
}  // namespace platform::ui
