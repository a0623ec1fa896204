// The README's examples as a user types them, read from the README itself: every `list`,
// `params` and `render` command of its shell blocks runs and writes its file, the quick start's
// Python lines draw what the README shows, the OSC session in two terminals prints the
// replies its comments give and the /qvrl/ examples set what they say (ports moved to free ones).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "framework/osc/background_process.h"
#include "support/host_cli.h"
#include "support/osc_dump.h"
#include "support/run_process.h"
#include "support/skip.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Lines;

constexpr const char* kHostInReadme = "build/release/host/mirelock-host";

// The README's fenced blocks of one language, each as its lines.
std::vector<std::vector<std::string>> Blocks(const std::string& language) {
  std::vector<std::vector<std::string>> blocks;
  bool inside = false;
  for (const std::string& line : Lines(hostcli::ReadFile(MIRELOCK_SOURCE_DIR "/README.md"))) {
    std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (!inside && trimmed == "```" + language) {
      inside = true;
      blocks.emplace_back();
    } else if (inside && trimmed == "```") {
      inside = false;
    } else if (inside) {
      blocks.back().push_back(line);
    }
  }
  return blocks;
}

// A block's commands: continued lines joined, comments after two blanks or more cut off.
std::vector<std::string> Commands(const std::vector<std::string>& block) {
  std::vector<std::string> commands;
  std::string pending;
  for (std::string line : block) {
    if (line.rfind("#", 0) == 0) continue;
    const size_t comment = line.find("  #");
    if (comment != std::string::npos) line.erase(comment);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    const bool continued = !line.empty() && line.back() == '\\';
    if (continued) line.pop_back();
    pending += line;
    if (!continued) {
      if (!pending.empty()) commands.push_back(pending);
      pending.clear();
    }
  }
  return commands;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class ReadmeExamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostcli::UseUserFolders(folder_.Path());
    ::setenv("MIRELOCK_PLUGIN", MIRELOCK_PLUGIN_PATH, 1);
    fs::create_directories(folder_.Path() / "out");
  }
  void TearDown() override {
    hostcli::LeaveUserFolders();
    ::unsetenv("MIRELOCK_PLUGIN");
  }

  // A command line as the README gives it, run by the shell in the test's folder.
  testsupport::ProcessResult Shell(const std::string& command) {
    return testsupport::RunProcess({"/bin/sh", "-c",
                                    "cd '" + folder_.Path().string() + "' && " +
                                        Replaced(command, kHostInReadme, MIRELOCK_HOST_PATH)});
  }

  testsupport::TempFolder folder_;
};

TEST_F(ReadmeExamplesTest, EveryListParamsAndRenderCommandRunsAndWritesItsFile) {
  static const std::regex offline("^" + std::string(kHostInReadme) +
                                  " (list|params|render)( .*)?$");
  static const std::regex output(R"(--out (\S+))");
  int ran = 0;
  for (const auto& block : Blocks("sh")) {
    for (const std::string& command : Commands(block)) {
      // "--plugin FILE" names a file of the reader's.
      if (!std::regex_match(command, offline) || command.find(" FILE ") != std::string::npos) {
        continue;
      }
      SCOPED_TRACE(command);
      const testsupport::ProcessResult result = Shell(command);
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_FALSE(result.out.empty() && command.find("render") == std::string::npos);
      std::smatch written;
      if (std::regex_search(command, written, output)) {
        EXPECT_GT(fs::file_size(folder_.Path() / written[1].str()), 44u) << written[1];
      }
      ++ran;
    }
  }
  // list, params twice, the LFO, the quick start's two and the Voice Controllers.
  EXPECT_GE(ran, 6);
}

// The quick start draws the file scripts/run.sh renders, as the README shows it.
TEST_F(ReadmeExamplesTest, TheQuickStartDrawsTheRenderedLfoAsShown) {
  std::string render;
  for (const std::string& line :
       Commands(Lines(hostcli::ReadFile(MIRELOCK_SOURCE_DIR "/scripts/run.sh")))) {
    if (line.find("\"$host\" render") != std::string::npos) render = line;
  }
  ASSERT_FALSE(render.empty());
  const testsupport::ProcessResult rendered =
      Shell(Replaced(render, "\"$host\"", std::string(kHostInReadme)));
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;

  std::string python;
  for (const auto& block : Blocks("sh")) {
    if (!block.empty() && block.front().rfind("python3 - out/lfo.wav", 0) == 0) {
      for (const std::string& line : block) python += line + "\n";
    }
  }
  ASSERT_FALSE(python.empty()) << "the quick start's Python lines are gone";
  const testsupport::ProcessResult drawn = Shell(python);
  ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
  std::vector<std::string> printed = Lines(drawn.out);
  for (std::string& line : printed) line.erase(line.find_last_not_of(' ') + 1);
  const auto shown = Blocks("text");
  ASSERT_FALSE(shown.empty());
  for (const std::string& line : shown.front()) {
    if (line == "...") continue;
    EXPECT_NE(std::find(printed.begin(), printed.end(), line), printed.end())
        << "the README shows \"" << line << "\"; printed:\n"
        << drawn.out;
  }
}

// The OSC session of the README: its first terminal's command, then its second's lines, each
// reply as the comment below it gives it.
TEST_F(ReadmeExamplesTest, TheOscSessionInTwoTerminalsRepliesAsShown) {
  if (!osctest::HaveOSCDump()) MIRELOCK_SKIP() << "liblo-tools (oscdump) are not installed";
  std::vector<std::string> session;
  std::string first;
  const auto blocks = Blocks("sh");
  for (size_t i = 1; i < blocks.size(); ++i) {
    if (!blocks[i].empty() && blocks[i].front() == "oscdump -L 9000 &" && blocks[i].size() > 6) {
      session = blocks[i];
      first = Commands(blocks[i - 1]).front();
    }
  }
  ASSERT_FALSE(session.empty()) << "the README's OSC session is gone";
  ASSERT_EQ(first.rfind(std::string(kHostInReadme) + " run ", 0), 0u) << first;

  // The README's ports 7000 (base), 7003, 7004 and 9000, moved to free ones.
  const int base = osctest::FreeUdpPorts(5);
  osctest::OSCDump dump;
  std::ofstream(folder_.Path() / "config" / "preferences")
      << "dword \"OSC Base Port\" " << base << "\n";
  const auto ported = [&](std::string text) {
    text = Replaced(text, "7003", std::to_string(base + 3));
    text = Replaced(text, "7004", std::to_string(base + 4));
    return Replaced(text, "9000", std::to_string(dump.Port()));
  };
  osctest::BackgroundProcess host(
      {"/bin/sh", "-c", "exec " + Replaced(first, kHostInReadme, MIRELOCK_HOST_PATH)},
      folder_.File("run.out"), folder_.File("run.err"));
  ASSERT_TRUE(osctest::WaitUntilListening(host, base + 3)) << host.Err();
  ASSERT_TRUE(osctest::WaitUntilListening(host, base + 4)) << host.Err();

  int replies = 0;
  for (size_t i = 0; i < session.size(); ++i) {
    const std::string& line = session[i];
    if (line.rfind("oscsend ", 0) != 0) continue;
    const testsupport::ProcessResult sent = Shell(ported(line));
    ASSERT_EQ(sent.exitCode, 0) << line << "\n" << sent.err;
    // The comment lines below it: a reply, or the host's error line.
    for (size_t j = i + 1; j < session.size() && session[j].rfind("#   ", 0) == 0; ++j) {
      const std::string expected = ported(session[j].substr(4));
      if (expected.rfind("error while parsing message", 0) == 0) {
        EXPECT_TRUE(osctest::WaitFor([&] {
          return host.Out().find(expected) != std::string::npos;
        })) << expected
            << "\n"
            << host.Out();
      } else if (expected.front() == '/') {
        const std::string address = expected.substr(0, expected.find(' '));
        EXPECT_EQ(dump.Next(address + " "), expected) << line;
        ++replies;
      }
    }
  }
  EXPECT_GE(replies, 6);

  // The /qvrl/ examples, on the same two LFOs: at their end the first's Speed L is 8 and its
  // Speed Multiplier L 1, the second's Speed L 6.
  std::vector<std::string> addressed;
  for (const auto& block : blocks) {
    const std::vector<std::string> commands = Commands(block);
    if (!commands.empty() && commands.front().find(" /qvrl/MRLFO/*/") != std::string::npos) {
      addressed = commands;
    }
  }
  ASSERT_EQ(addressed.size(), 4u);
  for (const std::string& command : addressed) {
    const testsupport::ProcessResult sent = Shell(ported(command));
    ASSERT_EQ(sent.exitCode, 0) << command << "\n" << sent.err;
  }
  // Asked through the port that took them first, so that every one of them has been applied.
  const auto get = [&](int port, int index) {
    const testsupport::ProcessResult sent = testsupport::RunProcess(
        {"oscsend", "127.0.0.1", std::to_string(port), "/get", "iss", std::to_string(index),
         "osc.udp://127.0.0.1:" + std::to_string(dump.Port()), "/check"});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    return dump.Next("/check ").value_or("(no reply)");
  };
  EXPECT_EQ(get(base + 3, 1), "/check if 1 8.000000");
  EXPECT_EQ(get(base + 3, 2), "/check if 2 1.000000");
  EXPECT_EQ(get(base + 4, 1), "/check if 1 6.000000");
  EXPECT_EQ(host.Stop(SIGINT), 0) << host.Err();
}

}  // namespace
