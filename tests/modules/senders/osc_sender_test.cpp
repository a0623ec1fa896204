// The OSC senders over real UDP on loopback: a socket of the test's own receives the datagrams.
#include "modules/shared/osc_sender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "framework/osc/osc_test_support.h"
#include "platform/threads/stderr_capture.h"

namespace modules {
namespace {

using osctest::kPatience;
using osctest::UdpClient;

std::string Target(const UdpClient& peer) {
  return "127.0.0.1:" + std::to_string(peer.Port());
}

// The message a datagram holds, as "address value" (one float argument).
std::string Received(const UdpClient& peer) {
  const std::optional<std::string> datagram = peer.Receive();
  if (!datagram) return "(nothing)";
  const osc::ReceivedPacket packet(datagram->data(), datagram->size());
  if (packet.IsBundle()) return "(a bundle)";
  const osctest::Message m = osctest::DecodeMessage(osc::ReceivedMessage(packet));
  std::string text = m.address;
  for (const osctest::Argument& a : m.arguments) text += std::string(" ") + a.type + " " + a.text;
  return text;
}

TEST(OSCTargetTest, ParsesHostAndPortOrSaysWhy) {
  struct Case {
    const char* text;
    const char* address;  // dotted; null for an error
    int32_t port;
  } const cases[] = {
      {"osc.udp://10.0.0.5:9000", "10.0.0.5", 9000},
      {"10.0.0.5:9000", "10.0.0.5", 9000},
      {"osc.udp://10.0.0.5:9000/", "10.0.0.5", 9000},
      {"localhost:1", "127.0.0.1", 1},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      // The prefix counts only in lower case: "OSC.UDP" becomes the host, "//..." the port.
      {"OSC.UDP://10.0.0.5:9000", nullptr, 0},
      {"10.0.0.5", nullptr, 0},
      {"10.0.0.5:", nullptr, 0},
      {"10.0.0.5:70000", nullptr, 0},
      {"10.0.0.5:0", nullptr, 0},
      {"10.0.0.5:-1", nullptr, 0},
      {"10.0.0.5:90x0", nullptr, 0},
      {":9000", nullptr, 0},
  };
  for (const Case& c : cases) {
    const OSCTargetParse parsed = ParseOSCTarget(c.text, QV::UdpTransport());
    if (c.address == nullptr) {
      EXPECT_FALSE(parsed.error.empty()) << c.text;
      EXPECT_FALSE(parsed.target.On()) << c.text;
      continue;
    }
    EXPECT_EQ(parsed.error, "") << c.text;
    EXPECT_EQ(parsed.target.address, QV::UdpTransport().Resolve(c.address)) << c.text;
    EXPECT_EQ(parsed.target.port, c.port) << c.text;
  }
  EXPECT_TRUE(ParseOSCTarget("127.0.0.9:5000", QV::UdpTransport()).target.local);
  EXPECT_FALSE(ParseOSCTarget("10.0.0.5:5000", QV::UdpTransport()).target.local);
  EXPECT_EQ(ParseOSCTarget("10.0.0.5:70000", QV::UdpTransport()).error,
            "OSC target \"10.0.0.5:70000\": the port must be a number from 1 to 65535");
  EXPECT_FALSE(ParseOSCTarget(std::string(256, 'a') + ":1", QV::UdpTransport()).error.empty());
}

TEST(ChannelOSCSenderTest, SendsEachLevelUnderItsChannelsAddress) {
  UdpClient peer;
  ChannelOSCSender sender;
  ASSERT_TRUE(sender.SetTarget("osc.udp://" + Target(peer), nullptr));
  sender.SetAddress(1, "/mixer/fader");
  sender.Start();
  EXPECT_TRUE(sender.Write(0, 0.502f));
  EXPECT_EQ(Received(peer), "/1/foo f 0.502");
  EXPECT_TRUE(sender.Write(1, -0.25f));
  EXPECT_EQ(Received(peer), "/mixer/fader f -0.25");
}

TEST(ChannelOSCSenderTest, AddressesAreCutTo255Characters) {
  ChannelOSCSender sender;
  EXPECT_EQ(sender.Address(0), "/1/foo");
  EXPECT_EQ(sender.Address(1), "/2/foo");
  sender.SetAddress(0, "/" + std::string(299, 'x'));
  EXPECT_EQ(sender.Address(0), "/" + std::string(254, 'x'));
}

TEST(ChannelOSCSenderTest, SixtyFourBeforeTheThreadRunsSendSixtyThreeAndOneLine) {
  UdpClient peer;
  ChannelOSCSender sender;
  ASSERT_TRUE(sender.SetTarget(Target(peer), nullptr));
  int written = 0;
  platform::testing::StderrCapture capture;
  // The producer may be the audio thread: it only counts the drop, and the sender thread says it.
  for (int i = 0; i < 64; ++i) written += sender.Write(0, static_cast<float>(i)) ? 1 : 0;
  EXPECT_EQ(written, 63);
  sender.Start();
  EXPECT_EQ(capture.ReadLine(std::chrono::seconds(30)),
            "OSCSender::SetParamQueue::Write() overflow: 1 dropped");
  for (int i = 0; i < 63; ++i) ASSERT_EQ(Received(peer), "/1/foo f " + std::to_string(i));
  EXPECT_FALSE(peer.Receive(std::chrono::milliseconds(0)));
  sender.Stop();
  EXPECT_EQ(capture.Finish(), "");
}

TEST(ChannelOSCSenderTest, StartingTwiceWarnsOnceAndKeepsTheThread) {
  UdpClient peer;
  ChannelOSCSender sender;
  ASSERT_TRUE(sender.SetTarget(Target(peer), nullptr));
  sender.Start();
  ::testing::internal::CaptureStdout();
  sender.Start();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Warning: Attempt to recreate OSC task\n");
  sender.Write(0, 1.0f);
  EXPECT_EQ(Received(peer), "/1/foo f 1");
}

TEST(ChannelOSCSenderTest, ABadTargetTurnsTheSenderOffUntilAGoodOne) {
  UdpClient peer;
  ChannelOSCSender sender;
  sender.Start();
  for (const char* bad : {"127.0.0.1", "127.0.0.1:70000"}) {
    std::string error;
    EXPECT_FALSE(sender.SetTarget(bad, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(sender.Target().On());
    sender.Write(0, 0.5f);
    ASSERT_TRUE(osctest::WaitFor([&] { return sender.Waiting() == 0; }));
  }
  ASSERT_TRUE(sender.SetTarget(Target(peer), nullptr));
  sender.Write(0, 0.75f);
  // The levels queued while off were dropped, not kept for later.
  EXPECT_EQ(Received(peer), "/1/foo f 0.75");
}

// The threads of this process called `name`.
int ThreadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name ? 1 : 0;
  }
  return count;
}

// Whether a UDP socket of the test's own can take the loopback port now.
bool CanBind(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Stop ends the thread and closes its socket, whatever the thread was doing: sending to a peer,
// or to a host that routes nowhere with a full ring. What is written after it waits unsent.
TEST(ChannelOSCSenderTest, StopEndsTheThreadAndClosesItsSocket) {
  const std::string thread = "CV To OSC";
  ASSERT_EQ(ThreadsNamed(thread), 0);
  {
    UdpClient peer;
    ChannelOSCSender sender;
    ASSERT_TRUE(sender.SetTarget(Target(peer), nullptr));
    sender.Start();
    sender.Write(0, 0.5f);
    const auto first = peer.ReceiveWithSender();
    ASSERT_TRUE(first.has_value());
    // The thread names itself before it sends.
    EXPECT_EQ(ThreadsNamed(thread), 1);
    const int socketPort = first->second;
    EXPECT_FALSE(CanBind(socketPort)) << "the sender's socket is open";
    sender.Stop();
    EXPECT_FALSE(sender.Running());
    EXPECT_EQ(ThreadsNamed(thread), 0);
    EXPECT_TRUE(CanBind(socketPort)) << "the sender's socket is still open";
    sender.Write(1, 0.25f);
    EXPECT_EQ(sender.Waiting(), 1);
  }
  ChannelOSCSender sender;
  // A documentation address: routed nowhere, or refused at once; either way nothing hangs.
  ASSERT_TRUE(sender.SetTarget("192.0.2.1:9", nullptr));
  sender.Start();
  for (int i = 0; i < 100; ++i) sender.Write(i % 2, 0.1f * static_cast<float>(i));
  sender.Stop();
  EXPECT_FALSE(sender.Running());
  EXPECT_EQ(ThreadsNamed(thread), 0);
}

// Levels sent to a port where nothing listens are refused by this machine ("port unreachable"):
// the latest of each address is kept, an older value of an address never goes out again, and
// the kept ones arrive once something listens there.
TEST(ChannelOSCSenderTest, LevelsTheTargetRefusedArriveOnceItListens) {
  const int port = osctest::FreeUdpPort();
  ChannelOSCSender sender;
  ASSERT_TRUE(sender.SetTarget("127.0.0.1:" + std::to_string(port), nullptr));
  for (const auto& [channel, level] : {std::pair{0, 0.25f}, {1, 0.5f}, {0, 0.75f}})
    ASSERT_TRUE(sender.Write(channel, level));
  ::testing::internal::CaptureStdout();
  sender.Start();
  ASSERT_TRUE(osctest::WaitFor([&] { return sender.RefusalCount() > 0; }));
  UdpClient peer(port);
  // A retry that met the port as it opened may send a value twice; never an older one.
  std::set<std::string> received;
  while (received.size() < 2) {
    const std::string message = Received(peer);
    ASSERT_TRUE(message == "/1/foo f 0.75" || message == "/2/foo f 0.5") << message;
    received.insert(message);
  }
  sender.Stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "OSC target 127.0.0.1:" + std::to_string(port) +
                     " refuses messages (nothing listens there?); the latest value of each "
                     "address is sent again until it arrives\n");
}

TEST(AddressOSCSenderTest, SendsTheAddressOfEachEntry) {
  UdpClient peer;
  AddressOSCSender sender;
  ASSERT_TRUE(sender.SetTarget(Target(peer), nullptr));
  sender.Start();
  EXPECT_TRUE(sender.Write("/qvrl/2/3", 1.5f));
  EXPECT_TRUE(sender.Write("/qvrl/MRLFO/1/SpeedL", 2.0f));
  EXPECT_EQ(Received(peer), "/qvrl/2/3 f 1.5");
  EXPECT_EQ(Received(peer), "/qvrl/MRLFO/1/SpeedL f 2");
  // An address longer than 255 characters is not sent cut short.
  EXPECT_FALSE(sender.Write("/" + std::string(255, 'x'), 1.0f));
  EXPECT_TRUE(sender.Write("/" + std::string(254, 'x'), 1.0f));
  EXPECT_EQ(Received(peer), "/" + std::string(254, 'x') + " f 1");
}

// A message written after the target changed goes to the new target, even when the sender
// thread's turn began before the change (here it is held in the target check, as it may be on
// the registry lock of the Learner's check).
TEST(AddressOSCSenderTest, AMessageWrittenAfterANewTargetGoesThere) {
  UdpClient before;
  UdpClient after;
  AddressOSCSender sender;
  ASSERT_TRUE(sender.SetTarget(Target(before), nullptr));
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  sender.SetTargetCheck([&](const OSCTarget&) {
    if (std::this_thread::get_id() != mainThread && !held.exchange(true))
      osctest::WaitFor([&] { return release.load(); });
    return std::string();
  });
  sender.Start();
  ASSERT_TRUE(osctest::WaitFor([&] { return held.load(); }));
  ASSERT_TRUE(sender.SetTarget(Target(after), nullptr));
  ASSERT_TRUE(sender.Write("/a", 1.0f));
  release = true;
  EXPECT_EQ(Received(after), "/a f 1");
  sender.Stop();
  // The one message went out once, to the new target only.
  EXPECT_EQ(before.Receive(std::chrono::milliseconds(0)), std::nullopt);
  EXPECT_EQ(sender.SentCount(), 1u);
}

TEST(AddressOSCSenderTest, ARefusedTargetSendsNothingAndSaysSoOnce) {
  UdpClient peer;
  AddressOSCSender sender;
  std::atomic<bool> refuse{false};
  sender.SetTargetCheck([&](const OSCTarget&) {
    return refuse.load() ? std::string("target loops back") : std::string();
  });
  ASSERT_TRUE(sender.SetTarget(Target(peer), nullptr));
  refuse = true;
  ::testing::internal::CaptureStdout();
  sender.Start();
  for (int i = 0; i < 3; ++i) {
    sender.Write("/a", 1.0f);
    ASSERT_TRUE(osctest::WaitFor([&] { return sender.Waiting() == 0; }));
  }
  sender.Stop();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "target loops back\n");
  EXPECT_EQ(sender.SentCount(), 0u);
  std::string error;
  EXPECT_FALSE(sender.SetTarget(Target(peer), &error));
  EXPECT_EQ(error, "target loops back");
}

}  // namespace
}  // namespace modules
