#include "modules/shared/midi_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/midiout/loopback.h"
#include "platform/threads/stderr_capture.h"

namespace modules {
namespace {

using namespace std::chrono_literals;
using platform::LoopbackMidiPort;
using Message = LoopbackMidiPort::Message;

constexpr auto kPatience = 30s;

TEST(MIDISenderTest, PlaysQueuedMessagesInOrderOnTheOpenDevice) {
  LoopbackMidiPort port("Sender Port");
  MIDISender sender;
  sender.Start();
  std::string error;
  ASSERT_TRUE(sender.OpenDevice("Sender Port", &error)) << error;
  sender.Send(0, 0x91, 60, 64);
  sender.Send(20833, 0xB1, 1, 100);
  sender.Send(41666, 0x81, 60, 0);
  ASSERT_TRUE(port.WaitForCount(3, kPatience));
  EXPECT_EQ(port.Received(), (std::vector<Message>{{0x91, 60, 64}, {0xB1, 1, 100}, {0x81, 60, 0}}));
}

// A name found among no device that opens at once is looked for by the thread, which says in one
// line that it is not there; from then on nothing is queued.
TEST(MIDISenderTest, WithoutADeviceNothingIsQueued) {
  MIDISender sender;
  std::vector<std::string> said;
  sender.SayOpenFailures([&](const std::string& error) { said.push_back(error); });
  // A name that differs from the port's only in case opens nothing.
  LoopbackMidiPort port("Case Port");
  EXPECT_TRUE(sender.OpenDevice("case port", nullptr));
  EXPECT_FALSE(sender.DeviceOpen());
  // Before the thread has tried, what is sent waits for the device.
  sender.Send(0, 0x90, 60, 64);
  EXPECT_EQ(sender.Waiting(), 1);
  sender.Start();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (sender.Waiting() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  sender.Stop();
  EXPECT_EQ(said, std::vector<std::string>{"no MIDI output device named \"case port\""});
  EXPECT_FALSE(sender.DeviceOpen());
  sender.Send(0, 0x90, 60, 64);
  EXPECT_EQ(sender.Waiting(), 0);
  EXPECT_EQ(port.Received().size(), 0u);
}

TEST(MIDISenderTest, AFullRingDropsTheNewestWithOneLineAndPlaysTheRest) {
  LoopbackMidiPort port("Full Port");
  MIDISender sender;
  ASSERT_TRUE(sender.OpenDevice("Full Port", nullptr));
  platform::testing::StderrCapture capture;
  // The producer may be the audio thread: it only counts the drop, and the sender thread says it.
  for (int i = 0; i < 64; ++i) sender.Send(0, 0xB0, 7, static_cast<uint8_t>(i));
  EXPECT_EQ(sender.Waiting(), 63);
  sender.Start();
  EXPECT_EQ(capture.ReadLine(kPatience), "MIDISender::MessageQueue::Write() overflow: 1 dropped");
  ASSERT_TRUE(port.WaitForCount(63, kPatience));
  const std::vector<Message> received = port.Received();
  ASSERT_EQ(received.size(), 63u);
  for (size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i][2], i);
  sender.Stop();
  EXPECT_EQ(capture.Finish(), "");
}

// A flood of drops is one line a second at most, each with the count since the line before; the
// count left when the sender stops is said then.
TEST(MIDISenderTest, DropsAreSaidOnceASecondWithTheirCount) {
  using Clock = DropReport::Clock;
  DropReport report("Ring::Write() overflow");
  const Clock::time_point t0 = Clock::now();
  platform::testing::StderrCapture capture;
  EXPECT_EQ(report.Say(t0), platform::kWaitForever);
  for (int i = 0; i < 5; ++i) report.Dropped();
  EXPECT_EQ(report.Say(t0), platform::kWaitForever);
  for (int i = 0; i < 2459; ++i) report.Dropped();
  // Not yet: the next line is due a second after the last.
  EXPECT_EQ(report.Say(t0 + 400ms), 600ms);
  EXPECT_EQ(report.Say(t0 + 999ms), 1ms);
  EXPECT_EQ(report.Say(t0 + 1000ms), platform::kWaitForever);
  report.Dropped();
  EXPECT_EQ(report.Say(t0 + 1500ms), 500ms);
  EXPECT_EQ(report.Say(std::nullopt), platform::kWaitForever);
  EXPECT_EQ(report.Total(), 2465u);
  EXPECT_EQ(capture.Finish(),
            "Ring::Write() overflow: 5 dropped\n"
            "Ring::Write() overflow: 2459 dropped\n"
            "Ring::Write() overflow: 1 dropped\n");
}

TEST(MIDISenderTest, StoppingPlaysWhatWaitsAndClosesTheDevice) {
  LoopbackMidiPort port("Stop Port");
  MIDISender sender;
  ASSERT_TRUE(sender.OpenDevice("Stop Port", nullptr));
  sender.Stop();  // never started: nothing happens
  EXPECT_TRUE(sender.DeviceOpen());
  sender.Start();
  for (int i = 0; i < 80; ++i) sender.Send(0, 0x90, 60, 64);  // fills the ring, some dropped
  sender.Stop();
  EXPECT_EQ(sender.Waiting(), 0);
  EXPECT_FALSE(sender.DeviceOpen());
  EXPECT_EQ(port.OpenCount(), 0);
  EXPECT_GE(port.Received().size(), 63u);
}

TEST(MIDISenderTest, AClosedDeviceIsFirstToldToEndItsSoundingNotesOnTheirOwnChannels) {
  LoopbackMidiPort a("Notes A");
  LoopbackMidiPort b("Notes B");
  MIDISender sender;
  sender.Start();
  ASSERT_TRUE(sender.OpenDevice("Notes A", nullptr));
  sender.Send(0, 0x99, 62, 64);  // channel 10
  sender.Send(0, 0x92, 60, 64);  // channel 3, ended below
  sender.Send(0, 0x82, 60, 0);
  sender.Send(0, 0x92, 61, 64);
  sender.Send(0, 0x90, 40, 64);  // ended by velocity 0
  sender.Send(0, 0x90, 40, 0);
  sender.Send(0, 0xB2, 61, 64);  // a controller is not a note
  // Changing the device: the old one hears the ends before it is closed, even of notes that
  // were still queued.
  ASSERT_TRUE(sender.OpenDevice("Notes B", nullptr));
  EXPECT_EQ(a.OpenCount(), 0);
  const std::vector<Message> played = a.Received();
  ASSERT_EQ(played.size(), 9u);
  EXPECT_EQ(std::vector<Message>(played.begin() + 7, played.end()),
            (std::vector<Message>{{0x82, 61, 0}, {0x89, 62, 0}}));

  sender.Send(0, 0x94, 70, 64);
  ASSERT_TRUE(b.WaitForCount(1, kPatience));
  // Stopping (as the instance does when it goes) ends it too, and only once.
  sender.Stop();
  EXPECT_EQ(b.Received(), (std::vector<Message>{{0x94, 70, 64}, {0x84, 70, 0}}));
  EXPECT_EQ(b.OpenCount(), 0);
}

TEST(MIDISenderTest, MissingDeviceClosesTheOldOne) {
  LoopbackMidiPort port("Old Port");
  MIDISender sender;
  ASSERT_TRUE(sender.OpenDevice("Old Port", nullptr));
  EXPECT_EQ(port.OpenCount(), 1);
  // Looked for further by the thread, which has not started.
  EXPECT_TRUE(sender.OpenDevice("Gone Port", nullptr));
  EXPECT_EQ(port.OpenCount(), 0);
  EXPECT_FALSE(sender.DeviceOpen());
}

TEST(MIDISenderTest, SwitchingDevicesWhileTheAudioThreadSendsEndsOnTheNewDevice) {
  LoopbackMidiPort a("Port A");
  LoopbackMidiPort b("Port B");
  MIDISender sender;
  sender.Start();
  ASSERT_TRUE(sender.OpenDevice("Port A", nullptr));
  std::atomic<bool> running{true};
  std::atomic<int> sent{0};
  std::thread audio([&] {
    while (running.load()) {
      sender.Send(0, 0xB0, 1, 2);
      sent.fetch_add(1);
      std::this_thread::sleep_for(50us);
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(sender.OpenDevice(i % 2 == 0 ? "Port B" : "Port A", nullptr));
    std::this_thread::sleep_for(1ms);
  }
  running = false;
  audio.join();
  // Port A is open again: a message sent now arrives there and nowhere else. Controller
  // messages sent before it may still be on their way, so wait for the note itself.
  const size_t otherBefore = b.Received().size();
  sender.Send(0, 0x90, 1, 1);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (a.Received().empty() || a.Received().back() != Message{0x90, 1, 1}) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the note never reached Port A";
    std::this_thread::sleep_for(1ms);
  }
  sender.Stop();
  EXPECT_EQ(b.Received().size(), otherBefore);
  // The note is ended when the sender stops; the notes of the 0xB0 messages are no notes.
  EXPECT_EQ(a.Received().back(), (Message{0x80, 1, 0}));
  EXPECT_LE(a.Received().size() + b.Received().size(), static_cast<size_t>(sent.load()) + 2);
}

bool WaitUntilOpen(const MIDISender& sender) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!sender.DeviceOpen()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A chosen device that could not be opened (not there yet, or a server too busy to answer) is
// opened once it can be, and a sender started again (a host's deactivate and activate) opens its
// device again: in neither case is the rest of the run silent.
TEST(MIDISenderTest, TheChosenDeviceIsOpenedWhenItAppearsAndAgainAfterARestart) {
  MIDISender sender;
  platform::testing::StdoutCapture capture;
  sender.Start();
  EXPECT_TRUE(sender.OpenDevice("Late Port", nullptr));
  EXPECT_EQ(capture.ReadLine(kPatience), "no MIDI output device named \"Late Port\"");
  LoopbackMidiPort port("Late Port");
  ASSERT_TRUE(WaitUntilOpen(sender));
  sender.Send(0, 0x90, 60, 64);
  ASSERT_TRUE(port.WaitForCount(1, kPatience));

  sender.Stop();  // ends the note and closes
  EXPECT_EQ(port.OpenCount(), 0);
  sender.Start();
  ASSERT_TRUE(WaitUntilOpen(sender));
  sender.Send(0, 0x90, 62, 64);
  ASSERT_TRUE(port.WaitForCount(3, kPatience));
  EXPECT_EQ(port.Received(), (std::vector<Message>{{0x90, 60, 64}, {0x80, 60, 0}, {0x90, 62, 64}}));
  EXPECT_EQ(port.OpenCount(), 1);
}

// A port that goes away while open: the sender closes it, the messages meanwhile are dropped,
// and once a port of that name is back it is opened again and plays.
TEST(MIDISenderTest, APortLostWhileOpenIsOpenedAgainWhenItReturns) {
  MIDISender sender;
  sender.Start();
  ::testing::internal::CaptureStdout();
  {
    LoopbackMidiPort port("Vanishing");
    ASSERT_TRUE(sender.OpenDevice("Vanishing", nullptr));
    sender.Send(0, 0x90, 60, 64);
    ASSERT_TRUE(port.WaitForCount(1, kPatience));
  }
  for (int i = 0; i < 10; ++i) sender.Send(0, 0x90, 61, 64);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (sender.DeviceOpen() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(sender.DeviceOpen());
  EXPECT_EQ(sender.Waiting(), 0);
  LoopbackMidiPort again("Vanishing");
  ASSERT_TRUE(WaitUntilOpen(sender));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "MIDI output device \"Vanishing\" was lost; it is opened again when it returns\n");
  sender.Send(0, 0x90, 62, 64);
  ASSERT_TRUE(again.WaitForCount(1, kPatience));
  // Nothing of what was sent while it was gone, and no end of a note it never played.
  EXPECT_EQ(again.Received(), (std::vector<Message>{{0x90, 62, 64}}));
}

// A port lost while nothing is sent is closed when it goes, not at a next message that may be far
// off, and is opened again when it returns.
TEST(MIDISenderTest, APortLostWhileQuietIsClosedWhenItGoes) {
  MIDISender sender;
  sender.Start();
  ::testing::internal::CaptureStdout();
  {
    LoopbackMidiPort port("Quiet");
    ASSERT_TRUE(sender.OpenDevice("Quiet", nullptr));
    EXPECT_EQ(port.OpenCount(), 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (sender.DeviceOpen() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(sender.DeviceOpen());
  LoopbackMidiPort again("Quiet");
  ASSERT_TRUE(WaitUntilOpen(sender));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "MIDI output device \"Quiet\" was lost; it is opened again when it returns\n");
}

// A device that cannot be opened, or was lost, is tried again a second later, then after pauses
// that double up to thirty seconds; choosing or losing it again starts over.
TEST(MIDISenderTest, ReopeningBacksOffFromOneSecondToThirty) {
  using std::chrono::milliseconds;
  RetrySchedule retry;
  const RetrySchedule::Clock::time_point t0{};
  retry.Restart(t0, RetrySchedule::kFirst);
  EXPECT_FALSE(retry.Due(t0));
  EXPECT_EQ(retry.Wait(t0), 1000ms);
  auto t = t0 + 1000ms;
  std::vector<milliseconds> pauses;
  for (int attempt = 0; attempt < 8; ++attempt) {
    ASSERT_TRUE(retry.Due(t)) << attempt;
    retry.Failed(t);
    pauses.push_back(retry.Wait(t));
    EXPECT_FALSE(retry.Due(t + pauses.back() - 1ms)) << attempt;
    t += pauses.back();
  }
  EXPECT_EQ(pauses, (std::vector<milliseconds>{2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms,
                                               30000ms, 30000ms}));
  // Chosen or lost again: a second from then.
  retry.Restart(t, RetrySchedule::kFirst);
  EXPECT_EQ(retry.Wait(t), 1000ms);
  // Started again: at once, then a second.
  retry.Restart(t, milliseconds::zero());
  EXPECT_TRUE(retry.Due(t));
  retry.Failed(t);
  EXPECT_EQ(retry.Wait(t), 1000ms);
}

}  // namespace
}  // namespace modules
