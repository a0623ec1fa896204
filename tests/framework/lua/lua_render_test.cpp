// A user script of the LFO's Scripts folder, run by mirelock-host: it starts with the instance,
// its handlers see the MIDI given to the render, and a broken script before it is reported with
// its line without stopping it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_scripts.h"
#include "framework/osc/background_process.h"
#include "host/wav_file.h"
#include "support/host_cli.h"
#include "support/midi_file_bytes.h"
#include "support/temp_folder.h"

namespace {

TEST(LuaRenderTest, AUserScriptSetsAParameterFromTheRendersNotes) {
  testsupport::TempFolder folder;
  const std::filesystem::path scripts = folder.Path() / "Quorvel" / "Mirelock LFO" / "Scripts";
  std::filesystem::create_directories(scripts);
  std::ofstream(scripts / "note.lua")
      << "requestNoteOn(60, function(channel, note, velocity)\n"
         "  setParameter('Offset L', velocity / 127)\n"
         "end)\n"
         "requestNoteOff(60, function() setParameter('Offset L', -0.5) end)\n";
  std::ofstream(scripts / "0-broken.lua") << "local x = 1\nbroken here\n";
  setenv("MIRELOCK_DATA_DIR", folder.Path().c_str(), 1);

  const testsupport::ProcessResult r =
      hostcli::Host({"render", "lfo", "--seconds", "1", "--out", folder.File("out.wav"), "--note",
                     "0.5:60:100:0.25", "--note", "0.1:61:100:0.1", "--block", "480"});
  unsetenv("MIRELOCK_DATA_DIR");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "@@@ failed to run file: " + (scripts / "0-broken.lua").string() +
                       ":2: '=' expected near 'here'\n");

  const std::vector<float> x = host::WavReader(folder.File("out.wav")).ReadAll().at(0);
  ASSERT_EQ(x.size(), 48000u);
  // Silent until the note on at 0.5 s (note 61 has no handler); the LFO reads its parameters
  // once per block, so the offset the script set shows from the block after the note's. The
  // note off at 0.75 s sets its own.
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_EQ(x[24479], 0.0f);
  EXPECT_NEAR(x[24480], 100.0f / 127, 1e-6);
  EXPECT_NEAR(x[36479], 100.0f / 127, 1e-6);
  EXPECT_NEAR(x[36480], -0.5f, 1e-6);
  EXPECT_NEAR(x[47999], -0.5f, 1e-6);
}

// The host's standard output and standard error are pipes that nobody reads, and 200 notes raise a
// 900-byte error in their handler and print it: the pipes fill after a few dozen lines, and the
// render still ends as it does with an output that is read, its file complete. (A render that
// waited for the pipes would never end; the deadline is only there to end the test.)
TEST(LuaRenderTest, ARenderWhoseOutputNobodyReadsEndsAndWritesItsWholeFile) {
  testsupport::TempFolder folder;
  const std::filesystem::path scripts = folder.Path() / "Quorvel" / "Mirelock LFO" / "Scripts";
  std::filesystem::create_directories(scripts);
  std::ofstream(scripts / "errors.lua") << "local big = string.rep('e', 900)\n"
                                           "requestAllNoteOn(function() error(big, 0) end)\n"
                                           "requestAllNoteOff(function() print(big) end)\n";
  const std::string out = folder.File("out.wav");
  std::vector<std::string> args = {MIRELOCK_HOST_PATH,  "render", "lfo",   "--seconds", "2.2",
                                   "--block",           "64",     "--out", out,         "--plugin",
                                   MIRELOCK_PLUGIN_PATH};
  for (int i = 0; i < 200; ++i) {
    args.push_back("--note");
    args.push_back(std::to_string(i * 0.01) + ":60:100:0.005");
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  ASSERT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  setenv("MIRELOCK_DATA_DIR", folder.Path().c_str(), 1);
  setenv("MIRELOCK_DEBUG_OUTPUT", "1", 1);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  unsetenv("MIRELOCK_DEBUG_OUTPUT");
  unsetenv("MIRELOCK_DATA_DIR");
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ASSERT_EQ(spawned, 0);

  // The read ends stay open and unread until the host has ended.
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  std::string said(4096, '\0');
  const ssize_t n = ::read(outPipe[0], said.data(), said.size());
  said.resize(n > 0 ? static_cast<size_t>(n) : 0);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  ASSERT_TRUE(ended) << "the render did not end with its output unread";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(host::WavReader(out).ReadAll().at(0).size(), 105600u);
  EXPECT_TRUE(said.starts_with("@@@ error in MIDI handler: " + std::string(900, 'e') + "\n"))
      << said.substr(0, 200);
}

// An offline render waits for the Lua lock that a busy timer takes a tenth of every millisecond:
// each of 3,000 notes, one per 64-frame block, reaches its handler in its own block (the offset
// it sets shows from the next block on), and ten renders write the same file.
TEST(LuaRenderTest, EveryNoteOfARenderReachesItsHandlerInItsBlockBesideABusyTimer) {
  testsupport::TempFolder folder;
  scripttest::InstallFixtures(folder.Path(), "Mirelock LFO", {"notes_beside_busy_timer.lua"});
  // 750 ticks a quarter at 120 BPM: a tick is 32 frames at 48 kHz, and note k lies at the middle
  // of block k.
  constexpr int kNotes = 3000;
  testsupport::ByteList events = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
  for (int k = 0; k < kNotes; ++k) {
    testsupport::Append(events, {static_cast<uint8_t>(k == 0 ? 1 : 2), 0x90,
                                 static_cast<uint8_t>(k / 127), static_cast<uint8_t>(k % 127 + 1)});
  }
  std::ofstream(folder.File("notes.mid"), std::ios::binary) << testsupport::AsString(
      testsupport::File(testsupport::Header(0, 1, 750), {testsupport::Track(events)}));
  setenv("MIRELOCK_DATA_DIR", folder.Path().c_str(), 1);
  std::string first;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    const std::string out = folder.File("out" + std::to_string(run) + ".wav");
    const testsupport::ProcessResult r =
        hostcli::Host({"render", "lfo", "--seconds", "4", "--block", "64", "--midi",
                       folder.File("notes.mid"), "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The timer's wall-clock budget may run out on a busy machine; no handler's does.
    EXPECT_EQ(r.out.find("error in MIDI handler"), std::string::npos) << r.out;
    // Every run, so that one that differs names the note it lost.
    const std::vector<float> x = host::WavReader(out).ReadAll().at(0);
    ASSERT_EQ(x.size(), 64u * kNotes);
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(x[i], 0.0f);
    for (int k = 0; k + 1 < kNotes; ++k) {
      for (size_t i = 0; i < 64; ++i) {
        ASSERT_NEAR(x[64 * (k + 1) + i], k / 4096.0 - 0.5, 1e-6) << "note " << k;
      }
    }
    if (run == 0) {
      first = hostcli::ReadFile(out);
    } else {
      EXPECT_TRUE(hostcli::ReadFile(out) == first);
    }
  }
  unsetenv("MIRELOCK_DATA_DIR");
}

// Busy threads beside the test, three per core, until it ends.
class CPUHogs {
 public:
  CPUHogs() {
    const unsigned count = 3 * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      hogs_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~CPUHogs() {
    stop_.store(true);
    for (std::thread& hog : hogs_) hog.join();
  }
  CPUHogs(const CPUHogs&) = delete;
  CPUHogs& operator=(const CPUHogs&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> hogs_;
};

// Handlers of 12 ms of CPU time each, twenty to a note, all run offline and the render is the
// same beside three busy threads per core as on its own: offline a handler's allowance counts
// its own CPU time, which the machine's load does not stretch as it stretches the wall clock.
TEST(LuaRenderTest, AnOfflineRenderIsTheSameOnABusyMachine) {
  testsupport::TempFolder folder;
  scripttest::InstallFixtures(folder.Path(), "Mirelock LFO", {"slow_handlers.lua"});
  // A tick is 32 frames at 48 kHz: note k lies at the middle of 64-frame block k.
  constexpr int kNotes = 4;
  constexpr int kHandlers = 20;
  testsupport::ByteList events = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
  for (int k = 0; k < kNotes; ++k) {
    testsupport::Append(events, {static_cast<uint8_t>(k == 0 ? 1 : 2), 0x90, 60, 100});
  }
  std::ofstream(folder.File("notes.mid"), std::ios::binary) << testsupport::AsString(
      testsupport::File(testsupport::Header(0, 1, 750), {testsupport::Track(events)}));
  setenv("MIRELOCK_DATA_DIR", folder.Path().c_str(), 1);
  std::string first;
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "beside busy threads" : "on its own");
    const std::string out = folder.File(busy ? "busy.wav" : "quiet.wav");
    std::optional<CPUHogs> hogs;
    if (busy) hogs.emplace();
    const testsupport::ProcessResult r =
        hostcli::Host({"render", "lfo", "--seconds", "0.01", "--block", "64", "--midi",
                       folder.File("notes.mid"), "--out", out});
    hogs.reset();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<float> x = host::WavReader(out).ReadAll().at(0);
    ASSERT_GE(x.size(), 64u * (kNotes + 1));
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(x[i], 0.0f);
    // Every handler of note k has run by the block after it.
    for (int k = 0; k < kNotes; ++k) {
      EXPECT_NEAR(x[64 * (k + 1)], kHandlers * (k + 1) / 1024.0 - 0.5, 1e-6) << "note " << k;
    }
    if (!busy) {
      first = hostcli::ReadFile(out);
    } else {
      EXPECT_TRUE(hostcli::ReadFile(out) == first);
    }
  }
  unsetenv("MIRELOCK_DATA_DIR");
}

// A start-up script runs once the instance's parameters exist: what it sets holds from the
// first sample on.
TEST(LuaRenderTest, AStartupScriptSetsAParameterBeforeTheFirstBlock) {
  testsupport::TempFolder folder;
  scripttest::InstallFixtures(folder.Path(), "Mirelock LFO", {"set_offset_at_load.lua"});
  setenv("MIRELOCK_DATA_DIR", folder.Path().c_str(), 1);
  const testsupport::ProcessResult r = hostcli::Host(
      {"render", "lfo", "--seconds", "0.01", "--out", folder.File("out.wav"), "--block", "64"});
  unsetenv("MIRELOCK_DATA_DIR");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::vector<float> x = host::WavReader(folder.File("out.wav")).ReadAll().at(0);
  ASSERT_EQ(x.size(), 480u);
  for (float v : x) ASSERT_EQ(v, 0.25f);
}

// A script that asks for more memory than a Lua state may hold fails with Lua's memory error
// before the host's memory goes: the render ends, the scripts after it run, and the host's peak
// stays far below the two gigabytes asked for.
TEST(LuaRenderTest, AScriptPastTheMemoryCapFailsAndTheInstanceGoesOn) {
  testsupport::TempFolder folder;
  scripttest::InstallFixtures(folder.Path(), "Mirelock LFO",
                              {"huge_string.lua", "set_offset_at_load.lua"});
  setenv("MIRELOCK_DATA_DIR", folder.Path().c_str(), 1);
  const testsupport::ProcessResult r = hostcli::Host(
      {"render", "lfo", "--seconds", "0.01", "--out", folder.File("out.wav"), "--block", "64"});
  unsetenv("MIRELOCK_DATA_DIR");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("@@@ failed to run file: ") &&
              r.out.ends_with("huge_string.lua: not enough memory\n"))
      << r.out;
  EXPECT_LT(r.maxResidentKiB, 512 * 1024);
  const std::vector<float> x = host::WavReader(folder.File("out.wav")).ReadAll().at(0);
  ASSERT_EQ(x.size(), 480u);
  for (float v : x) ASSERT_EQ(v, 0.25f);
}

// The lines of a text that begin with the prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

// Scripts that never return (a loop, a pattern that backtracks for hours, a loop that catches
// its budget's error), or that would end the host, each fail after their time budget with one
// line; the instance is made, the scripts after them run and every command ends as
// it should. `timeout` ends a host that would hang instead.
TEST(LuaRenderTest, ScriptsThatNeverReturnOrExitFailWithALineAndTheHostGoesOn) {
  testsupport::TempFolder folder;
  scripttest::InstallFixtures(folder.Path(), "Mirelock LFO",
                              {"endless_load.lua", "os_exit.lua", "pattern_at_load.lua",
                               "pcall_loop.lua", "set_offset_at_load.lua"});
  setenv("MIRELOCK_DATA_DIR", folder.Path().c_str(), 1);
  setenv("MIRELOCK_LUA_BUDGET_MS", "50", 1);
  const std::vector<std::vector<std::string>> commands = {
      {"params", "lfo"},
      {"render", "lfo", "--seconds", "0.05", "--out", folder.File("out.wav")},
      {"run", "lfo", "--seconds", "0.05"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> args = {"timeout", "-s", "KILL", "60", MIRELOCK_HOST_PATH};
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), {"--plugin", MIRELOCK_PLUGIN_PATH});
    const testsupport::ProcessResult r = testsupport::RunProcess(args);
    ASSERT_EQ(r.exitCode, 0) << command[0] << ": " << r.err;
    const std::vector<std::string> lines = LinesStartingWith(r.out, "@@@ ");
    ASSERT_EQ(lines.size(), 4u) << command[0] << ": " << r.out;
    const std::string failed = "@@@ failed to run file: ";
    EXPECT_TRUE(lines[0].starts_with(failed) &&
                lines[0].ends_with("endless_load.lua:2: ran over its time budget of 50 ms"))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with(failed) &&
                lines[1].ends_with(
                    "os_exit.lua:2: os.exit is not available to scripts: it would end the host"))
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with(failed) &&
                lines[2].ends_with("pattern_at_load.lua:2: ran over its time budget of 50 ms"))
        << lines[2];
    EXPECT_TRUE(lines[3].starts_with(failed) &&
                lines[3].find("pcall_loop.lua:") != std::string::npos &&
                lines[3].ends_with(": ran over its time budget of 50 ms"))
        << lines[3];
  }
  unsetenv("MIRELOCK_LUA_BUDGET_MS");
  unsetenv("MIRELOCK_DATA_DIR");
  // The script after them ran.
  const std::vector<float> x = host::WavReader(folder.File("out.wav")).ReadAll().at(0);
  ASSERT_FALSE(x.empty());
  EXPECT_EQ(x.front(), 0.25f);
}

// A stop signal ends `run` while an instance is being made: its script runs over its budget,
// and the next instance is not made.
TEST(LuaRenderTest, RunStopsOnSIGTERMWhileAStartupScriptSpins) {
  testsupport::TempFolder folder;
  scripttest::InstallFixtures(folder.Path(), "Mirelock LFO", {"announce_then_spin.lua"});
  const std::string marker = folder.File("making");
  setenv("MIRELOCK_DATA_DIR", folder.Path().c_str(), 1);
  setenv("MIRELOCK_TEST_MARKER", marker.c_str(), 1);
  setenv("MIRELOCK_LUA_BUDGET_MS", "1000", 1);
  // `timeout` hands the test's SIGTERM on to the host, and kills a host that ignores it.
  osctest::BackgroundProcess host(
      {"timeout", "--foreground", "-s", "KILL", "30", MIRELOCK_HOST_PATH, "run", "lfo", "lfo",
       "--plugin", MIRELOCK_PLUGIN_PATH},
      folder.File("out"), folder.File("err"));
  unsetenv("MIRELOCK_LUA_BUDGET_MS");
  unsetenv("MIRELOCK_TEST_MARKER");
  unsetenv("MIRELOCK_DATA_DIR");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(std::filesystem::exists(marker)) << host.Err();
  EXPECT_EQ(host.Stop(SIGTERM), 0) << host.Err();
  const std::string err = host.Err();
  EXPECT_NE(err.find("mirelock-host: running lfo (instance 1)"), std::string::npos) << err;
  EXPECT_EQ(err.find("(instance 2)"), std::string::npos) << err;
  EXPECT_NE(err.find("mirelock-host: stopped by SIGTERM after "), std::string::npos) << err;
  const std::vector<std::string> lines = LinesStartingWith(host.Out(), "@@@ ");
  ASSERT_EQ(lines.size(), 1u) << host.Out();
  EXPECT_TRUE(lines[0].ends_with("announce_then_spin.lua:5: ran over its time budget of 1000 ms"))
      << lines[0];
}

}  // namespace
