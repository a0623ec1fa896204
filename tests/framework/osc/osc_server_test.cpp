// An instance's OSC server on real loopback sockets: listening on the base port plus the
// offset, switching ports, stopping, bind failures, malformed bursts and notifications.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "framework/osc/reply_sockets.h"
#include "framework/probe_module.h"
#include "osc_test_support.h"
#include "platform/prefs/prefs.h"
#include "support/temp_folder.h"

namespace {

using osctest::Packet;
using osctest::UdpClient;
using osctest::WaitFor;
using testsupport::ProbeConfig;
using testsupport::ProbeEffect;
using testsupport::ProbeModule;

constexpr int kOffset = 0;  // the probe's "OSC Port Offset"
constexpr int kLevel = 3;

class OSCServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("MIRELOCK_CONFIG_DIR", config_.Path().c_str(), 1); }
  void TearDown() override { ::unsetenv("MIRELOCK_CONFIG_DIR"); }

  // An instance whose server listens on `base` plus its offset; its lines go to `log`.
  std::unique_ptr<host::HostInstance> Create(uint32_t base, osctest::ReportLog& log) {
    platform::WritePrefDWORD(platform::kPrefOscBasePort, base);
    auto host = effect_.Create();
    log.Attach(ProbeEffect::Module(*host).OSC());
    return host;
  }
  static ProbeModule& Module(host::HostInstance& host) { return ProbeEffect::Module(host); }
  static QV::OSCHelper& Server(host::HostInstance& host) { return Module(host).OSC(); }

  // Whether this process still holds a socket on the port (another program may take it the
  // moment it is let go: whether the port is free says nothing about us).
  static bool Holds(int port) { return osctest::ProcessListensOnUdp(::getpid(), port); }

  // Starts the server on a port the system picks and answers which (0 when it did not listen).
  static int Listen(host::HostInstance& host) {
    Server(host).ListenOnAnyFreePort(true);
    Module(host).SetParameterValue(kOffset, 1);
    WaitFor([&] { return Server(host).ListeningPort() != 0; });
    return static_cast<int>(Server(host).ListeningPort());
  }

  std::string Ping() const { return (Packet("/ping") << client_.Url().c_str() << "/pong").Bytes(); }
  // Whether the server on `port` answers a ping (asking until it listens).
  bool Answers(int port) const {
    const std::optional<std::string> reply = client_.Ask(port, Ping());
    return reply && osctest::DecodeReply(*reply).address == "/pong";
  }

  testsupport::TempFolder config_;
  ProbeEffect effect_{ProbeConfig{}};
  UdpClient client_;
};

TEST_F(OSCServerTest, ListensOnTheBasePortPlusTheOffset) {
  // The port was free a moment ago; when another program takes it first, the server says it
  // cannot bind it, and the test tries another.
  osctest::ReportLog log;
  std::unique_ptr<host::HostInstance> host;
  int port = 0;
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    host.reset();
    log.Take();
    const int candidate = osctest::FreeUdpPort();
    host = Create(static_cast<uint32_t>(candidate - 7), log);
    EXPECT_EQ(Server(*host).ListeningPort(), 0u);  // offset 0: off
    Module(*host).SetParameterValue(kOffset, 7);
    WaitFor([&] { return Server(*host).ListeningPort() != 0 || log.Count() != 0; });
    if (Server(*host).ListeningPort() == static_cast<uint32_t>(candidate)) port = candidate;
  }
  ASSERT_NE(port, 0) << "no free port could be bound";
  const std::optional<std::string> reply = client_.Ask(port, Ping());
  ASSERT_TRUE(reply);
  const osctest::Message pong = osctest::DecodeReply(*reply);
  ASSERT_EQ(pong.arguments.size(), 2u);
  EXPECT_EQ(pong.arguments[0].text, "osc.udp://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(pong.arguments[1].text, "Mirelock Probe 2.6.1");

  // Offset 0 closes the port.
  Module(*host).SetParameterValue(kOffset, 0);
  EXPECT_TRUE(WaitFor([&] { return Server(*host).ListeningPort() == 0 && !Holds(port); }));
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(OSCServerTest, SwitchesPortsWithoutLosingAChange) {
  const int first = osctest::FreeUdpPort();
  const int second = osctest::FreeUdpPort();
  osctest::ReportLog log;
  auto host = Create(7000, log);
  QV::OSCHelper& server = Server(*host);

  server.SetPort(static_cast<uint32_t>(first));
  ASSERT_TRUE(Answers(first));
  server.SetPort(static_cast<uint32_t>(second));
  ASSERT_TRUE(Answers(second));
  EXPECT_TRUE(WaitFor([&] { return !Holds(first); }));

  // Changes in quick succession, some before the task thread has looked at the one before:
  // the last one wins.
  for (int round = 0; round < 20; ++round) {
    server.SetPort(static_cast<uint32_t>(first));
    server.SetPort(0);
    server.SetPort(static_cast<uint32_t>(second));
    server.SetPort(static_cast<uint32_t>(first));
  }
  ASSERT_TRUE(Answers(first));
  EXPECT_TRUE(WaitFor([&] { return !Holds(second); }));
  server.SetPort(static_cast<uint32_t>(second));
  server.SetPort(0);
  EXPECT_TRUE(
      WaitFor([&] { return server.ListeningPort() == 0 && !Holds(first) && !Holds(second); }));
  EXPECT_TRUE(log.Take().empty());
}

// A stop that comes right after a port change, before the task thread has even started to wait
// on the socket, still ends it.
TEST_F(OSCServerTest, AStopIsNeverLost) {
  const int port = osctest::FreeUdpPort();
  osctest::ReportLog log;
  for (int round = 0; round < 30; ++round) {
    auto host = Create(7000, log);
    Server(*host).SetPort(static_cast<uint32_t>(port));
    if (round % 2 == 1) WaitFor([&] { return Server(*host).ListeningPort() != 0; });
    host.reset();
  }
  EXPECT_FALSE(Holds(port));
}

TEST_F(OSCServerTest, TheSecondInstanceOnAPortReportsTheBindFailureAndStaysIdle) {
  const int port = osctest::FreeUdpPort();
  osctest::ReportLog firstLog;
  osctest::ReportLog secondLog;
  auto first = Create(static_cast<uint32_t>(port - 1), firstLog);
  auto second = Create(static_cast<uint32_t>(port - 1), secondLog);
  Module(*first).SetParameterValue(kOffset, 1);
  ASSERT_TRUE(Answers(port));

  Module(*second).SetParameterValue(kOffset, 1);
  const std::optional<std::string> line =
      secondLog.WaitForLine("std::runtime_error in TaskMain(): ");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "std::runtime_error in TaskMain(): unable to bind UDP port " +
                       std::to_string(port) + ": Address already in use\n");
  EXPECT_EQ(Server(*second).ListeningPort(), 0u);
  EXPECT_TRUE(Answers(port));
  EXPECT_TRUE(firstLog.Take().empty());

  // Once the port is free, setting the offset again (here through the restart property)
  // listens.
  first.reset();
  ASSERT_TRUE(WaitFor([&] { return osctest::UdpPortIsFree(port); }));
  uint8_t any = 1;
  ASSERT_EQ(Module(*second).SetProperty(kPropertyRestartOSC, 0, 0, &any, sizeof any), 0);
  EXPECT_TRUE(Answers(port));
  EXPECT_EQ(Server(*second).ListeningPort(), static_cast<uint32_t>(port));
}

TEST_F(OSCServerTest, APortAbove65535ListensNowhereAndSaysSo) {
  osctest::ReportLog log;
  auto host = Create(65500, log);
  Module(*host).SetParameterValue(kOffset, 100);
  const std::optional<std::string> line = log.WaitForLine("OSC port");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "OSC port 65600 is out of range (1 to 65535): not listening\n");
  EXPECT_EQ(Server(*host).ListeningPort(), 0u);
}

TEST_F(OSCServerTest, AMalformedBurstLeavesTheServerAnswering) {
  osctest::ReportLog log;
  auto host = Create(7000, log);
  const int port = Listen(*host);
  ASSERT_TRUE(Answers(port));

  std::mt19937 random(1234);
  for (int i = 0; i < 300; ++i) {
    std::string garbage(random() % 64, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    if (i % 3 == 0) garbage = std::string("/get\0\0\0\0,iss\0\0\0\0", 16) + garbage;
    // A reply that can't be delivered.
    if (i % 5 == 0)
      garbage = (Packet("/get") << kLevel << "0.0.0.0:1"
                                << "/v")
                    .Bytes();
    client_.SendTo(port, garbage);
  }
  EXPECT_TRUE(Answers(port));
  EXPECT_EQ(Server(*host).ListeningPort(), static_cast<uint32_t>(port));
  EXPECT_TRUE(log.WaitForLine("osc::Exception in TaskMain(): "));
}

TEST_F(OSCServerTest, ListenersAreToldInRegistrationOrder) {
  osctest::ReportLog log;
  auto host = Create(7000, log);
  const int port = Listen(*host);
  ASSERT_TRUE(Answers(port));
  client_.SendTo(
      port, (Packet("/registerUpdate") << kLevel << client_.Url().c_str() << "/first").Bytes());
  client_.SendTo(
      port, (Packet("/registerUpdate") << kLevel << client_.Url().c_str() << "/second").Bytes());
  ASSERT_TRUE(WaitFor([&] { return Server(*host).UpdateListenerCount() == 2; }));

  Module(*host).SetParameterValue(kLevel, 1.0f);
  Module(*host).SetParameterValue(kLevel, -2.0f);
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    const std::optional<std::string> datagram = client_.Receive();
    ASSERT_TRUE(datagram) << i;
    const osctest::Message m = osctest::DecodeReply(*datagram);
    ASSERT_EQ(m.arguments.size(), 2u);
    EXPECT_EQ(m.arguments[0].text, "3");
    seen.push_back(m.address + " " + m.arguments[1].text);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/first 1", "/second 1", "/first -2", "/second -2"}));
}

// Replies go to the URL in each message, not to its sender, also when the server answers more
// clients than it keeps sockets for, and when a client comes back on a port it had left.
TEST_F(OSCServerTest, EveryReplyGoesToTheURLOfItsMessage) {
  osctest::ReportLog log;
  auto host = Create(7000, log);
  const int port = Listen(*host);
  ASSERT_TRUE(Answers(port));
  const auto get = [&](const std::string& url, const std::string& path) {
    client_.SendTo(port, (Packet("/get") << kLevel << url.c_str() << path.c_str()).Bytes());
  };
  const auto replyPath = [](const UdpClient& to) -> std::string {
    const std::optional<std::string> reply = to.Receive();
    return reply ? osctest::DecodeReply(*reply).address : "none";
  };

  std::vector<std::unique_ptr<UdpClient>> clients;
  for (size_t i = 0; i < QV::ReplySockets::kCapacity + 4; ++i) {
    clients.push_back(std::make_unique<UdpClient>());
  }
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < clients.size(); ++i) {
      const std::string path = "/r" + std::to_string(round) + "/" + std::to_string(i);
      get(clients[i]->Url(), path);
      EXPECT_EQ(replyPath(*clients[i]), path);
    }
  }

  // A client that left its port, and one that listens there again.
  auto gone = std::make_unique<UdpClient>();
  const int gonePort = gone->Port();
  const std::string goneUrl = gone->Url();
  get(goneUrl, "/before");
  EXPECT_EQ(replyPath(*gone), "/before");
  gone.reset();
  get(goneUrl, "/nobody");
  get(client_.Url(), "/handled");  // the server has sent "/nobody" once this comes back
  EXPECT_EQ(replyPath(client_), "/handled");
  const UdpClient back(gonePort);
  get(goneUrl, "/after");
  EXPECT_EQ(replyPath(back), "/after");

  EXPECT_FALSE(client_.Receive(std::chrono::milliseconds(0)));
  EXPECT_TRUE(log.Take().empty());
}

// Tests side by side ask for a port the system picks: two servers given one port both listen,
// each on its own, while the port asked for stays what they say; one already idle moves on.
TEST_F(OSCServerTest, ServersOnAnyFreePortListenApartAndTellWhere) {
  osctest::ReportLog log;
  auto first = Create(7000, log);
  auto second = Create(7000, log);
  const int before = Listen(*first);
  ASSERT_TRUE(Answers(before));
  Server(*second).SetPort(static_cast<uint32_t>(before));
  ASSERT_TRUE(log.WaitForLine("std::runtime_error in TaskMain(): unable to bind UDP port"));
  Server(*second).ListenOnAnyFreePort(true);
  ASSERT_TRUE(WaitFor([&] { return Server(*second).ListeningPort() != 0; }));
  const int other = static_cast<int>(Server(*second).ListeningPort());
  EXPECT_NE(other, before);
  EXPECT_EQ(Server(*second).Port(), static_cast<uint32_t>(before));
  EXPECT_EQ(Server(*first).Port(), 7001u);
  EXPECT_TRUE(Answers(other));
  EXPECT_TRUE(Answers(before));
  EXPECT_TRUE(log.Take().empty());
}

// Destroying an instance while a client floods it ends both threads.
TEST_F(OSCServerTest, StopsWhileFlooded) {
  osctest::ReportLog log;
  auto host = Create(7000, log);
  const int port = Listen(*host);
  ASSERT_TRUE(Answers(port));
  client_.SendTo(port,
                 (Packet("/registerUpdate") << kLevel << client_.Url().c_str() << "/l").Bytes());
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    const UdpClient sender;
    int i = 0;
    while (flooding.load()) {
      sender.SendTo(port, (Packet("/set") << kLevel << static_cast<float>(i++ % 10)).Bytes());
      sender.SendTo(port, Ping());
    }
  });
  ASSERT_TRUE(WaitFor([&] { return Server(*host).UpdateListenerCount() == 1; }));
  host.reset();
  flooding.store(false);
  flood.join();
  EXPECT_FALSE(Holds(port));
}

}  // namespace
