// CV To MIDI run live by `mirelock-host run`, playing into a JACK server of the test's own: the
// device is named in a saved state, the voltages come from an input file and jack_midi_dump
// reports what arrives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/au_base.h"
#include "framework/osc/osc_test_support.h"
#include "host/wav_file.h"
#include "support/host_cli.h"
#include "support/jack_peer.h"
#include "support/module_host.h"
#include "support/skip.h"
#include "support/temp_folder.h"

namespace {

using osctest::BackgroundProcess;

// One thread of another process held where it is while the rest of the process runs on, as a
// thread left waiting where nothing wakes it would be; let go when this ends.
class ThreadHold {
 public:
  explicit ThreadHold(pid_t thread) {
    if (::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    thread_ = thread;
    int status = 0;
    if (::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0 ||
        ::waitpid(thread, &status, __WALL) != thread) {
      error_ = std::strerror(errno);
      Release();
    }
  }
  ~ThreadHold() { Release(); }
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;

  // Empty once the thread is held; else why it is not.
  const std::string& Error() const { return error_; }
  void Release() {
    if (thread_ > 0) ::ptrace(PTRACE_DETACH, thread_, nullptr, nullptr);
    thread_ = -1;
  }

 private:
  pid_t thread_ = -1;
  std::string error_;
};

// The threads of a process by name, each with the times it has waited so far.
std::map<pid_t, std::pair<std::string, long>> Threads(pid_t process) {
  std::map<pid_t, std::pair<std::string, long>> threads;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(process) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    long waits = 0;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) waits = std::stol(line.substr(24));
    threads[std::stoi(task.path().filename().string())] = {name, waits};
  }
  return threads;
}

// The thread libjack runs a playing client's cycles on: of the threads of the process's JACK
// work (libjack's take the name of the thread that opens the client), the one that waits for
// every cycle of the server, far more often than any other of them; -1 when none does.
pid_t CycleThread(pid_t process) {
  const auto before = Threads(process);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  pid_t busiest = -1;
  long most = 0;
  for (const auto& [thread, now] : Threads(process)) {
    const auto was = before.find(thread);
    if (now.first != "JACK" || was == before.end()) continue;
    if (now.second - was->second.second > most) {
      most = now.second - was->second.second;
      busiest = thread;
    }
  }
  // A second of 21 ms cycles is some 47; the process's own JACK thread looks 4 times a second.
  return most >= 20 ? busiest : -1;
}

class CVToMIDIRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Failure().empty()) MIRELOCK_SKIP() << "jackd cannot start: " << server_.Failure();
    dump_ = std::make_unique<jacktest::MidiDump>("cvtomidi-dump");
    ASSERT_TRUE(dump_->Ready()) << dump_->Err();
  }

  // A state of a CV To MIDI instance playing to the dump, with these parameters.
  std::string State(const std::vector<std::pair<const char*, double>>& parameters) {
    testsupport::ModuleInstance instance("cvtomidi");
    const std::string device = dump_->Port();
    EXPECT_EQ(instance.Module().SetProperty(kPropertyMIDIDestination, 0, 0, device.c_str(),
                                            static_cast<uint32_t>(device.size() + 1)),
              0);
    for (const auto& [name, value] : parameters) instance.Host().SetParameter(name, value);
    const std::string path = folder_.File("cvtomidi" + std::to_string(++files_) + ".state");
    const std::vector<std::byte> bytes = instance.Host().SaveState();
    hostcli::WriteFile(path,
                       std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return path;
  }
  // A mono input file: each level held for `frames` frames.
  std::string Input(const std::vector<float>& levels, int64_t frames) {
    std::vector<float> samples;
    for (float level : levels) samples.insert(samples.end(), static_cast<size_t>(frames), level);
    return Input(samples);
  }
  std::string Input(const std::vector<float>& samples) {
    const std::string path = folder_.File("in" + std::to_string(++files_) + ".wav");
    host::WavWriter writer(path, 1, 48000);
    writer.Write(samples.data(), static_cast<int64_t>(samples.size()));
    writer.Close();
    return path;
  }
  std::unique_ptr<BackgroundProcess> Run(std::vector<std::string> args) {
    args.insert(args.begin(), {MIRELOCK_HOST_PATH, "run", "cvtomidi"});
    args.insert(args.end(), {"--plugin", MIRELOCK_PLUGIN_PATH});
    return std::make_unique<BackgroundProcess>(args, folder_.File("host.out"),
                                               folder_.File("host.err"));
  }
  static std::vector<std::string> NoteOns(const std::vector<std::string>& messages) {
    std::vector<std::string> ons;
    for (const std::string& m : messages)
      if (m.rfind("9", 0) == 0) ons.push_back(m);
    return ons;
  }

  jacktest::JackServer server_;
  testsupport::TempFolder folder_;
  std::unique_ptr<jacktest::MidiDump> dump_;
  int files_ = 0;
};

TEST_F(CVToMIDIRunTest, LevelsPlayTheirNotesOnTheJackDevice) {
  const std::string state = State({{"Enable Note L", 1}});
  // 0, 0.5, 2 and -2 for 0.1 s each, then -2 until the run ends.
  const std::string in = Input({0.0f, 0.5f, 2.0f, -2.0f, -2.0f, -2.0f, -2.0f, -2.0f}, 4800);
  auto host = Run({"--load-state", state, "--in", in, "--seconds", "0.6"});
  EXPECT_EQ(host->Wait(), 0) << host->Err();
  // The last note still sounds when the run ends; it is ended before the device closes.
  EXPECT_EQ(dump_->WaitFor(8),
            (std::vector<std::string>{"90 30 40", "80 30 00", "90 48 40", "80 48 00", "90 7f 40",
                                      "80 7f 00", "90 00 40", "80 00 00"}))
      << host->Err() << host->Out() << dump_->Err();
}

TEST_F(CVToMIDIRunTest, AtMostOneNoteChangeEveryFortyEightSamples) {
  const std::string state = State({{"Enable Note L", 1}, {"Max Rate L", 1000}});
  // Two quiet seconds first (note 48 once), in which the device is opened off the host's thread;
  // what the sender is given before it has the device waits in its queue of 63.
  constexpr size_t kLeadIn = 96000;
  std::vector<float> samples(kLeadIn + 9600, 0.0f);
  for (size_t i = kLeadIn; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? 0.0f : 0.5f;
  samples.resize(samples.size() + 48000, 0.0f);  // then quiet, so that the loop adds nothing
  auto host = Run({"--load-state", state, "--in", Input(samples), "--seconds", "2.5"});
  EXPECT_EQ(host->Wait(), 0) << host->Err();
  // 9600 samples of change: a note every 49 samples is 196 notes; unlimited it would be 9600.
  const size_t expected = 9600 / 49 + 1;
  // A host that runs late renders its blocks back to back, faster than a starved sender thread
  // drains its queue; the messages the full queue drops are counted on standard error, at most a
  // line a second.
  const std::string err = host->Err();
  const std::string overflow = "MIDISender::MessageQueue::Write() overflow: ";
  size_t dropped = 0;
  for (size_t at = err.find(overflow); at != std::string::npos; at = err.find(overflow, at + 1))
    dropped += std::stoul(err.substr(at + overflow.size()));
  const size_t awaited = 2 * expected - 1;
  const std::vector<std::string> ons =
      NoteOns(dump_->WaitFor(awaited > dropped ? awaited - dropped : 0));
  EXPECT_LE(ons.size(), 9600u / 48 + 1);
  EXPECT_GE(ons.size() + dropped, expected - 1) << err << dump_->Err() << server_.Log();
  // Drops are a starved sender thread's now and then, not the rule: a sender that dropped most of
  // its messages would meet the bound above with its count alone.
  EXPECT_GE(ons.size(), expected / 4) << err << dump_->Err() << server_.Log();
}

TEST_F(CVToMIDIRunTest, AChannelChangeEndsTheSoundingNoteOnItsOwnChannel) {
  const int port = osctest::FreeUdpPort();
  std::ofstream(folder_.File("preferences")) << "dword \"OSC Base Port\" " << port - 1 << "\n";
  ::setenv("MIRELOCK_CONFIG_DIR", folder_.Path().c_str(), 1);
  const std::string state = State({{"Enable Note L", 1}});
  auto host = Run({"--load-state", state, "--in", Input({0.5f}, 4800), "--osc-offset", "1"});
  // A message sent before the host listens would be lost.
  ASSERT_TRUE(osctest::WaitUntilListening(*host, port))
      << "the host does not listen on port " << port << "\n"
      << host->Err();
  EXPECT_EQ(dump_->WaitFor(1), std::vector<std::string>{"90 48 40"})
      << host->Out() << host->Err() << server_.Log();
  const auto send = [&](const char* index, const char* value) {
    const testsupport::ProcessResult r = testsupport::RunProcess(
        {"oscsend", "127.0.0.1", std::to_string(port), "/set", "if", index, value});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  };
  send("2", "5");  // "Channel L": 5
  send("7", "0");  // "Enable Note L": off ends the sounding note
  EXPECT_EQ(dump_->WaitFor(2), (std::vector<std::string>{"90 48 40", "80 48 00"})) << host->Err();
  EXPECT_EQ(host->Stop(), 0);
  ::unsetenv("MIRELOCK_CONFIG_DIR");
}

// A state naming a port of a server that does not answer (paused, as a machine far too busy
// would hold it): the host takes the state at once and runs, the device follows once the server
// answers, and a host asked to end while the server stays paused ends within a few seconds.
TEST_F(CVToMIDIRunTest, AStateIsTakenAndTheHostEndsWhileTheServerDoesNotAnswer) {
  // Exit waits five seconds for the thread that talks to the server; a stopping sender, none.
  constexpr auto kEndBound = std::chrono::seconds(15);
  const std::string state = State({{"Enable Note L", 1}});
  // Notes 72 and 48 by turns, a tenth of a second each, for as long as the run lasts.
  const std::string in = Input({0.5f, 0.0f}, 4800);
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "server resumed" : "server paused throughout");
    server_.Pause();
    auto host = Run({"--load-state", state, "--in", in, "--seconds", "600"});
    const bool running = jacktest::PollUntil(
        [&] { return host->Err().find("mirelock-host: running") != std::string::npos; },
        jacktest::kPatience);
    if (resumed) server_.Resume();
    EXPECT_TRUE(running) << "the state was not taken\n" << host->Err();
    if (resumed) {
      EXPECT_FALSE(dump_->WaitFor(1).empty()) << host->Out() << host->Err() << server_.Log();
    }
    ::kill(host->Pid(), SIGTERM);
    const bool ended = jacktest::PollUntil([&] { return !host->Running(); }, kEndBound);
    server_.Resume();
    EXPECT_TRUE(ended) << "the host did not end within " << kEndBound.count() << " s\n"
                       << host->Err();
    if (!ended) continue;
    EXPECT_EQ(host->Signal(), 0) << host->Err();
    EXPECT_EQ(host->Wait(), 0) << host->Err();
    if (!resumed) {
      EXPECT_TRUE(dump_->Messages().empty());
    }
  }
  // The note sounding when the resumed run ended was ended before its device closed.
  std::vector<std::string> played;
  EXPECT_TRUE(jacktest::PollUntil(
      [&] {
        played = dump_->Messages();
        return !played.empty() && played.back().rfind("80", 0) == 0;
      },
      jacktest::kPatience))
      << (played.empty() ? "nothing played" : played.back()) << "\n"
      << server_.Log();
}

// A client of ours that the server runs no more (libjack can be left waiting for cycles where
// the server no longer signals them, after a pause), here held where it waits: the server runs on
// without it, and soon the device counts as lost and a fresh client plays.
TEST_F(CVToMIDIRunTest, AClientTheServerNoLongerRunsIsOpenedAfresh) {
  const std::string state = State({{"Enable Note L", 1}});
  // Notes 72 and 48 by turns, a tenth of a second each, for as long as the run lasts.
  auto host = Run({"--load-state", state, "--in", Input({0.5f, 0.0f}, 4800), "--seconds", "600"});
  ASSERT_FALSE(dump_->WaitFor(1).empty()) << host->Err() << server_.Log();
  pid_t cycles = -1;
  ASSERT_TRUE(jacktest::PollUntil([&] { return (cycles = CycleThread(host->Pid())) > 0; },
                                  jacktest::kPatience));
  {
    ThreadHold hold(cycles);
    ASSERT_EQ(hold.Error(), "");
    EXPECT_TRUE(jacktest::PollUntil(
        [&] { return host->Out().find("was lost") != std::string::npos; }, jacktest::kPatience))
        << host->Out() << host->Err() << server_.Log();
  }
  const size_t before = dump_->Messages().size();
  EXPECT_GT(dump_->WaitFor(before + 4).size(), before + 3) << host->Out() << server_.Log();
  EXPECT_EQ(host->Stop(), 0) << host->Err();
}

// A note still sounding when the host ends is ended before the device closes, on the channel
// it started on: whether the run's time ran out or it was interrupted.
TEST_F(CVToMIDIRunTest, TheNotesStillSoundingEndWhenTheHostEnds) {
  // Left plays note 72 on channel 3; right, its input silent, note 48 on channel 10.
  const std::string state =
      State({{"Enable Note L", 1}, {"Channel L", 3}, {"Enable Note R", 1}, {"Channel R", 10}});
  const std::string in = Input({0.5f}, 4800);
  const std::vector<std::string> notes = {"92 48 40", "99 30 40", "82 48 00", "89 30 00"};
  std::vector<std::string> expected;
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "time ran out");
    // The run that ends by itself lasts long enough for a server slowed by a loaded machine to
    // open the device: a host that ends sooner waits only so long for it.
    auto host = Run({"--load-state", state, "--in", in, "--seconds", interrupted ? "60" : "5"});
    expected.insert(expected.end(), notes.begin(), notes.begin() + 2);
    ASSERT_EQ(dump_->WaitFor(expected.size()), expected)
        << host->Err() << dump_->Err() << server_.Log();
    EXPECT_EQ(interrupted ? host->Stop(SIGINT) : host->Wait(), 0) << host->Err();
    expected.insert(expected.end(), notes.begin() + 2, notes.end());
    EXPECT_EQ(dump_->WaitFor(expected.size()), expected)
        << host->Err() << dump_->Err() << server_.Log();
  }
}

// In process, through the same JACK server: choosing another device ends the sounding note on
// the old one; closing the instance ends the note it plays on the new one.
TEST_F(CVToMIDIRunTest, ChangingTheDeviceOrClosingTheInstanceEndsTheSoundingNote) {
  jacktest::MidiDump other("cvtomidi-other");
  ASSERT_TRUE(other.Ready()) << other.Err();
  auto instance = std::make_unique<testsupport::ModuleInstance>("cvtomidi");
  const auto setDevice = [&](const std::string& name) {
    ASSERT_EQ(instance->Module().SetProperty(kPropertyMIDIDestination, 0, 0, name.c_str(),
                                             static_cast<uint32_t>(name.size() + 1)),
              0);
  };
  const auto render = [&](float level) {
    instance->Host().Render({std::vector<float>(256, level), std::vector<float>(256, 0.0f)}, 256,
                            64);
  };
  instance->Host().SetParameter("Enable Note L", 1);
  instance->Host().SetParameter("Channel L", 4);
  setDevice(dump_->Port());
  render(0.5f);
  EXPECT_EQ(dump_->WaitFor(1), std::vector<std::string>{"93 48 40"}) << server_.Log();
  setDevice(other.Port());
  EXPECT_EQ(dump_->WaitFor(2), (std::vector<std::string>{"93 48 40", "83 48 00"})) << server_.Log();
  // The module still counts note 72 as sounding and ends it first; the new device shrugs that off.
  render(1.0f);
  EXPECT_EQ(other.WaitFor(2), (std::vector<std::string>{"83 48 00", "93 60 40"}))
      << other.Err() << server_.Log();
  instance.reset();
  EXPECT_EQ(other.WaitFor(3), (std::vector<std::string>{"83 48 00", "93 60 40", "83 60 00"}))
      << other.Err() << server_.Log();
  EXPECT_EQ(dump_->Messages().size(), 2u);
}

// In process: a JACK server that stops and starts again under its name. The sender notices the
// lost device at its next message, opens it again once the server is back, and the notes arrive
// again without the instance being made anew.
TEST_F(CVToMIDIRunTest, NotesArriveAgainAfterTheServerStartsAgain) {
  testsupport::ModuleInstance instance("cvtomidi");
  instance.Host().SetParameter("Enable Note L", 1);
  const std::string device = dump_->Port();
  ASSERT_EQ(instance.Module().SetProperty(kPropertyMIDIDestination, 0, 0, device.c_str(),
                                          static_cast<uint32_t>(device.size() + 1)),
            0);
  float level = 0.5f;
  // Every render plays the other of notes 48 and 72.
  const auto render = [&] {
    level = level == 0.0f ? 0.5f : 0.0f;
    instance.Host().Render({std::vector<float>(256, level), std::vector<float>(256, 0.0f)}, 256,
                           64);
  };
  render();
  ASSERT_EQ(dump_->WaitFor(1), std::vector<std::string>{"90 30 40"}) << server_.Log();

  dump_.reset();
  server_.Stop();
  render();  // into the lost device
  ASSERT_TRUE(server_.StartAgain()) << server_.Failure();
  dump_ = std::make_unique<jacktest::MidiDump>("cvtomidi-dump");
  ASSERT_TRUE(dump_->Ready()) << dump_->Err();
  // The first try comes a second after the loss, then after 2, 4, 8 and 16 more.
  EXPECT_TRUE(jacktest::PollUntil(
      [&] {
        render();
        return !dump_->Messages().empty();
      },
      jacktest::kPatience + std::chrono::seconds(30)))
      << server_.Log();
  const std::vector<std::string> again = dump_->Messages();
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(again[0] == "90 30 40" || again[0] == "90 48 40" || again[0] == "80 30 00" ||
              again[0] == "80 48 00")
      << again[0];
}

}  // namespace
