// The system side of MIDI output against a real JACK server started by the test, with
// jack_midi_dump as the receiving device.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/midiout/midi_output.h"
#include "platform/threads/wake_signal.h"
#include "support/jack_peer.h"
#include "support/run_process.h"
#include "support/skip.h"

namespace platform {
namespace {

bool Listed(const std::string& name) {
  const std::vector<std::string> names = ListMidiOutputDevices();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A client of the test's own that hears every client the server registers, as a patchbay does.
class ClientWatcher {
 public:
  ClientWatcher() {
    client_ = jack_client_open("mirelock-watcher", JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    jack_set_client_registration_callback(client_, &ClientWatcher::Heard, this);
    if (jack_activate(client_) != 0) Close();
  }
  ~ClientWatcher() { Close(); }
  ClientWatcher(const ClientWatcher&) = delete;
  ClientWatcher& operator=(const ClientWatcher&) = delete;

  bool Ready() const { return client_ != nullptr; }

  // How many clients whose name starts with `prefix` have registered since the last call,
  // counting every registration made before this call: the server tells its clients in order, so
  // once a marker client made now is heard, all before it have been.
  int Registrations(const std::string& prefix) {
    const std::string marker = "marker-" + std::to_string(++markers_);
    jack_client_t* client = jack_client_open(
        marker.c_str(), JackOptions(JackNoStartServer | JackUseExactName), nullptr);
    if (client == nullptr) {
      ADD_FAILURE() << "the marker client did not open";
      return -1;
    }
    std::unique_lock lock(mutex_);
    const bool heard = heardChanged_.wait_for(lock, jacktest::kPatience, [&] {
      return std::find(names_.begin(), names_.end(), marker) != names_.end();
    });
    EXPECT_TRUE(heard) << "the server never told of " << marker;
    const auto count = std::count_if(names_.begin(), names_.end(), [&](const std::string& name) {
      return name.rfind(prefix, 0) == 0;
    });
    names_.clear();
    lock.unlock();
    jack_client_close(client);
    return static_cast<int>(count);
  }

 private:
  static void Heard(const char* name, int registered, void* watcher) {
    if (registered == 0) return;
    auto* self = static_cast<ClientWatcher*>(watcher);
    std::lock_guard lock(self->mutex_);
    self->names_.emplace_back(name);
    self->heardChanged_.notify_all();
  }
  void Close() {
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
  }

  jack_client_t* client_ = nullptr;
  int markers_ = 0;
  std::mutex mutex_;
  std::condition_variable heardChanged_;
  std::vector<std::string> names_;  // registered since the last count
};

TEST(JackMidiOutputTest, MessagesReachAJackClientAndAGoneServerIsAClearError) {
  jacktest::JackServer server;
  if (!server.Failure().empty()) MIRELOCK_SKIP() << "no JACK server: " << server.Failure();
  auto dump = std::make_unique<jacktest::MidiDump>("mirelock-dump");
  ASSERT_TRUE(dump->Ready()) << dump->Err();
  const std::string port = dump->Port();
  ASSERT_TRUE(Listed(port));

  {
    std::unique_ptr<MidiOutputDevice> device = OpenMidiOutputDevice(port);
    const uint8_t messages[][3] = {{0x90, 48, 64}, {0xB3, 7, 127}, {0x80, 48, 0}};
    for (const auto& m : messages) EXPECT_TRUE(device->Send(m, 3));
    EXPECT_EQ(dump->WaitFor(3), (std::vector<std::string>{"90 30 40", "b3 07 7f", "80 30 00"}));
  }

  EXPECT_THROW(OpenMidiOutputDevice("mirelock-dump:nothing"), MidiOutputError);
  // A device open when its server stops says so at once, through the signal it was given.
  std::unique_ptr<MidiOutputDevice> open = OpenMidiOutputDevice(port);
  platform::WakeSignal lost;
  open->WakeWhenLost(lost);
  EXPECT_FALSE(lost.Wait(std::chrono::milliseconds::zero()));
  dump.reset();  // before its server, so that it leaves nothing behind
  server.Stop();
  EXPECT_TRUE(lost.Wait(std::chrono::seconds(30)));
  EXPECT_TRUE(open->Lost());
  open.reset();
  EXPECT_FALSE(Listed(port));
  try {
    OpenMidiOutputDevice(port);
    ADD_FAILURE() << "opened a device of a stopped server";
  } catch (const MidiOutputError& e) {
    EXPECT_EQ(std::string(e.what()), "no MIDI output device named \"mirelock-dump:input\"");
  }
}

// A device whose server is held for longer than a client may go unrun before it counts as lost
// (two seconds) is not lost: the server ran no cycle without it. It plays on once the server
// goes on, with the client it had.
TEST(JackMidiOutputTest, ADeviceOutlivesAPauseOfItsServer) {
  jacktest::JackServer server;
  if (!server.Failure().empty()) MIRELOCK_SKIP() << "no JACK server: " << server.Failure();
  auto dump = std::make_unique<jacktest::MidiDump>("mirelock-held");
  ASSERT_TRUE(dump->Ready()) << dump->Err();
  std::unique_ptr<MidiOutputDevice> device = OpenMidiOutputDevice(dump->Port());
  ASSERT_TRUE(device);
  platform::WakeSignal lost;
  device->WakeWhenLost(lost);
  const uint8_t on[3] = {0x90, 48, 64};
  EXPECT_TRUE(device->Send(on, 3));
  EXPECT_EQ(dump->WaitFor(1), (std::vector<std::string>{"90 30 40"})) << server.Log();

  server.Pause();
  EXPECT_FALSE(lost.Wait(std::chrono::seconds(4)));
  server.Resume();
  // The first cycles after the pause run late, and a receiver may miss what they carry: what
  // is sent now and then arrives.
  const uint8_t off[3] = {0x80, 48, 0};
  EXPECT_TRUE(jacktest::PollUntil(
      [&] {
        EXPECT_TRUE(device->Send(off, 3));
        return dump->WaitFor(2, std::chrono::milliseconds(200)).size() >= 2;
      },
      jacktest::kPatience))
      << server.Log();
  const std::vector<std::string> played = dump->Messages();
  EXPECT_EQ(played.front(), "90 30 40");
  EXPECT_EQ(played.back(), "80 30 00");
  // The looks after the pause, when the server runs its cycles again, find ours running too.
  EXPECT_FALSE(lost.Wait(std::chrono::seconds(3)));
  EXPECT_FALSE(device->Lost());
  device.reset();
  dump.reset();
}

// More messages than one cycle carries, sent at once and the device closed straight after: they
// are paced over the next cycles, in order, and closing waits for them. The first is sent before
// the connection can have taken effect. (No more than jack_midi_dump keeps between two reads, 127,
// so that a late reader loses none.)
TEST(JackMidiOutputTest, ABurstOfSeveralCyclesArrivesWholeEvenWhenClosedAtOnce) {
  jacktest::JackServer server;
  if (!server.Failure().empty()) MIRELOCK_SKIP() << "no JACK server: " << server.Failure();
  auto dump = std::make_unique<jacktest::MidiDump>("mirelock-burst");
  ASSERT_TRUE(dump->Ready()) << dump->Err();
  constexpr int kCount = 120;
  std::vector<std::string> expected;
  {
    std::unique_ptr<MidiOutputDevice> device = OpenMidiOutputDevice(dump->Port());
    for (int i = 0; i < kCount; ++i) {
      const uint8_t m[3] = {static_cast<uint8_t>(0xB0 | (i >> 7)), static_cast<uint8_t>(i & 0x7F),
                            static_cast<uint8_t>(0x7F - (i & 0x7F))};
      ASSERT_TRUE(device->Send(m, 3)) << i;
      char text[16];
      std::snprintf(text, sizeof text, "%02x %02x %02x", m[0], m[1], m[2]);
      expected.emplace_back(text);
    }
  }
  EXPECT_EQ(dump->WaitFor(kCount), expected);
  dump.reset();
}

// A sender tries again and again to open a port that is not there yet, and editors list the
// ports, from threads of their own: none of it makes a client come and go in patchbays. Once the
// port is there, one client more plays on it; a server started again is found again.
TEST(JackMidiOutputTest, TriesForAnAbsentPortMakeNoClientComeAndGo) {
  jacktest::JackServer server;
  if (!server.Failure().empty()) MIRELOCK_SKIP() << "no JACK server: " << server.Failure();
  auto watcher = std::make_unique<ClientWatcher>();
  ASSERT_TRUE(watcher->Ready());
  const std::string port = "mirelock-late:input";

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int attempt = 0; attempt < 6; ++attempt) {
        EXPECT_THROW(OpenMidiOutputDevice(port), MidiOutputError);
        EXPECT_FALSE(Listed(port));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(watcher->Registrations("Mirelock"), 1);

  const auto playsOnce = [&](ClientWatcher& heard) {
    jacktest::MidiDump dump("mirelock-late");
    ASSERT_TRUE(dump.Ready()) << dump.Err();
    ASSERT_TRUE(Listed(port));
    {
      std::unique_ptr<MidiOutputDevice> device = OpenMidiOutputDevice(port);
      const uint8_t note[3] = {0x90, 48, 64};
      EXPECT_TRUE(device->Send(note, 3));
      EXPECT_EQ(dump.WaitFor(1), (std::vector<std::string>{"90 30 40"}));
    }
    // The one that played, and at most the lister besides.
    const int registered = heard.Registrations("Mirelock");
    EXPECT_GE(registered, 1);
    EXPECT_LE(registered, 2);
  };
  playsOnce(*watcher);

  // Nothing of ours looks between the stop and the start: the client kept for listing is gone
  // with its server all the same, and leaves the clients that come after in peace.
  watcher.reset();
  server.Stop();
  ASSERT_TRUE(server.StartAgain()) << server.Failure();
  watcher = std::make_unique<ClientWatcher>();
  ASSERT_TRUE(watcher->Ready());
  playsOnce(*watcher);
}

// Set for this binary run again as a process that ends while a thread of it lists devices.
constexpr const char* kListUntilExit = "MIRELOCK_TEST_LIST_UNTIL_EXIT";

[[noreturn]] void ListWhileTheProcessEnds() {
  std::atomic<int> lists{0};
  std::thread([&] {
    for (;;) {
      ListMidiOutputDevices();
      lists.fetch_add(1);
    }
  }).detach();
  while (lists.load() < 3) std::this_thread::yield();
  std::exit(0);
}

// A thread of the host that still lists devices while the process ends meets a lister that is
// closed, never one that is destroyed; its client and thread end before the process does.
TEST(JackMidiOutputTest, ListingWhileTheProcessEndsIsSafe) {
  if (std::getenv(kListUntilExit) != nullptr) ListWhileTheProcessEnds();
  jacktest::JackServer server;
  if (!server.Failure().empty()) MIRELOCK_SKIP() << "no JACK server: " << server.Failure();
  ::setenv(kListUntilExit, "1", 1);
  for (int run = 0; run < 3; ++run) {
    // The process run again finds the test's server by name, from the environment.
    const testsupport::ProcessResult result = testsupport::RunProcess(
        {"/proc/self/exe", "--gtest_filter=JackMidiOutputTest.ListingWhileTheProcessEndsIsSafe"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
  }
  ::unsetenv(kListUntilExit);
}

// Set for this binary run again as a process that ends while a thread of it waits for the server
// to answer its first listing.
constexpr const char* kExitWhileListing = "MIRELOCK_TEST_EXIT_WHILE_LISTING";

[[noreturn]] void ExitWhileAListingWaits() {
  std::atomic<bool> asked{false};
  std::thread([&] {
    asked.store(true);
    ListMidiOutputDevices();
  }).detach();
  while (!asked.load()) std::this_thread::yield();
  std::puts("listing");
  std::fflush(stdout);
  // Time for the listing to reach the paused server; a listing not there yet ends just as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::exit(0);
}

// A process that ends while its first listing waits for a server that does not answer ends, in
// every run: whether the server answers later (paused for 1.5 s) or never while the process lives
// (paused throughout), exit waits for the thread inside libjack five seconds at most, and what that
// thread reads stays alive. One run at a time: libjack itself may hang a client that closes while
// another client of the server is being added (its notification thread is cancelled holding a
// lock), which runs side by side would provoke.
TEST(JackMidiOutputTest, EndingWhileTheFirstListingWaitsForTheServerEnds) {
  if (std::getenv(kExitWhileListing) != nullptr) ExitWhileAListingWaits();
  jacktest::JackServer server;
  if (!server.Failure().empty()) MIRELOCK_SKIP() << "no JACK server: " << server.Failure();
  // From the listing's ask; exit waits five seconds.
  constexpr auto kEndBound = std::chrono::seconds(15);
  struct Case {
    const char* name;
    bool resumes;  // after 1.5 s, while the process ends
    int runs;
  };
  testsupport::TempFolder folder;
  ::setenv(kExitWhileListing, "1", 1);
  for (const Case& c : {Case{"resumed", true, 100}, Case{"paused throughout", false, 10}}) {
    SCOPED_TRACE(c.name);
    int failed = 0;
    for (int i = 0; i < c.runs && failed == 0; ++i) {
      server.Pause();
      osctest::BackgroundProcess run(
          {"/proc/self/exe",
           "--gtest_filter=JackMidiOutputTest.EndingWhileTheFirstListingWaitsForTheServerEnds"},
          folder.File("run.out"), folder.File("run.err"));
      // The server stays paused until the run lists and ends, however long its start took.
      const auto paused_at = std::chrono::steady_clock::now();
      jacktest::PollUntil([&] { return run.Out().find("listing") != std::string::npos; },
                          jacktest::kPatience);
      const auto asked = std::chrono::steady_clock::now();
      if (c.resumes) {
        std::this_thread::sleep_until(std::max(paused_at + std::chrono::milliseconds(1500),
                                               asked + std::chrono::milliseconds(500)));
        server.Resume();
      }
      const bool ended = jacktest::PollUntil([&] { return !run.Running(); },
                                             c.resumes ? jacktest::kPatience : kEndBound);
      server.Resume();
      if (!ended) run.Stop(SIGKILL);
      const bool clean = ended && run.Signal() == 0 && run.Wait() == 0;
      EXPECT_TRUE(clean) << "run " << i << (ended ? " ended badly" : " did not end in time")
                         << ":\n"
                         << run.Err();
      if (!clean) ++failed;
    }
  }
  ::unsetenv(kExitWhileListing);
}

}  // namespace
}  // namespace platform
