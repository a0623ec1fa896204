// The OSC server of the real plug-in, run live by `mirelock-host run`, against real OSC peers:
// liblo's oscsend sends, oscdump receives the replies. Loopback only; every port is picked free.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "background_process.h"
#include "osc_test_support.h"
#include "support/host_cli.h"
#include "support/osc_dump.h"
#include "support/run_process.h"
#include "support/skip.h"
#include "support/temp_folder.h"

namespace {

using osctest::BackgroundProcess;
using osctest::kPatience;

// The LFO's module indices.
constexpr int kOSCPortOffset = 0;
constexpr int kSpeed = 1;  // "Speed L", 0.05 .. 20 Hz, default 5

const char* const kScript = R"(
function setSpeed(v) setParameter("Speed L", v) end
function double(x) return x * 2, "twice", "12", nil, 5 end
registerOSCPathForParameter("/speed", "Speed L")
registerOSCPathForFunction("/myfunc", function(v) setParameter("Speed L", v) end)
)";

bool HaveLibloTools() {
  return testsupport::RunProcess({"oscsend"}).exitCode >= 0 &&
         testsupport::RunProcess({"oscdump", "-h"}).exitCode >= 0;
}

// oscdump on a free port; replies are matched by their address.
class OSCPeer {
 public:
  std::string Url() const { return "osc.udp://" + dump_.Target() + "/"; }

  // The next line (after those already taken) for `address`, waiting for it.
  std::optional<std::string> Next(const std::string& address,
                                  std::chrono::milliseconds patience = kPatience) {
    return dump_.Next(address + " ", patience);
  }

 private:
  osctest::OSCDump dump_;
};

class OSCHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLibloTools()) MIRELOCK_SKIP() << "liblo-tools (oscsend, oscdump) are not installed";
    // Two free ports in a row: the instances listen on base + 1 and base + 2.
    port_ = osctest::FreeUdpPorts(2);
    std::ofstream(folder_.File("preferences")) << "dword \"OSC Base Port\" " << port_ - 1 << "\n";
    const std::filesystem::path scripts =
        folder_.Path() / "data" / "Quorvel" / "Mirelock LFO" / "Scripts";
    std::filesystem::create_directories(scripts);
    std::ofstream(scripts / "osc_test.lua") << kScript;
    ::setenv("MIRELOCK_CONFIG_DIR", folder_.Path().c_str(), 1);
    ::setenv("MIRELOCK_DATA_DIR", (folder_.Path() / "data").c_str(), 1);
    peer_ = std::make_unique<OSCPeer>();
  }
  void TearDown() override {
    ::unsetenv("MIRELOCK_CONFIG_DIR");
    ::unsetenv("MIRELOCK_DATA_DIR");
  }

  std::unique_ptr<BackgroundProcess> Run(std::vector<std::string> args, const std::string& name) {
    args.insert(args.begin(), {MIRELOCK_HOST_PATH, "run"});
    args.insert(args.end(), {"--plugin", MIRELOCK_PLUGIN_PATH});
    return std::make_unique<BackgroundProcess>(args, folder_.File(name + ".out"),
                                               folder_.File(name + ".err"));
  }

  // oscsend to the instance on `port`.
  static void Send(int port, std::vector<std::string> message) {
    message.insert(message.begin(), {"oscsend", "127.0.0.1", std::to_string(port)});
    const testsupport::ProcessResult r = testsupport::RunProcess(message);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // Pings until the instance answers (it may not listen yet).
  std::optional<std::string> Ping(int port) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      Send(port, {"/ping", "ss", peer_->Url(), "/pong"});
      if (auto line = peer_->Next("/pong", std::chrono::milliseconds(200))) return line;
    }
    return std::nullopt;
  }
  std::optional<std::string> Get(int port, int index) {
    Send(port, {"/get", "iss", std::to_string(index), peer_->Url(), "/v"});
    return peer_->Next("/v");
  }
  static std::string Value(int index, const char* value) {
    return "/v if " + std::to_string(index) + " " + value;
  }

  testsupport::TempFolder folder_;
  int port_ = 0;
  std::unique_ptr<OSCPeer> peer_;
};

TEST_F(OSCHostTest, ServesTheCommandSet) {
  auto host = Run({"lfo", "--osc-offset", "1"}, "host");
  const std::optional<std::string> pong = Ping(port_);
  ASSERT_TRUE(pong) << host->Err();
  EXPECT_EQ(*pong, "/pong ss \"osc.udp://127.0.0.1:" + std::to_string(port_) +
                       "\" \"Mirelock LFO 2.6.1\"");

  Send(port_, {"/set", "if", "1", "2.5"});
  EXPECT_EQ(Get(port_, kSpeed), Value(kSpeed, "2.500000"));

  Send(port_, {"/getNumParameters", "ss", peer_->Url(), "/n"});
  EXPECT_EQ(peer_->Next("/n"), "/n i 43");
  Send(port_, {"/getAll", "ss", peer_->Url(), "/all"});
  for (int i = 0; i < 43; ++i) {
    const std::optional<std::string> line = peer_->Next("/all");
    ASSERT_TRUE(line) << i;
    EXPECT_EQ(line->rfind("/all if " + std::to_string(i) + " ", 0), 0u) << *line;
  }
  Send(port_, {"/getInfo", "iss", "1", peer_->Url(), "/info"});
  EXPECT_EQ(peer_->Next("/info"), "/info ifffsi 1 0.050000 20.000000 5.000000 \"Speed L\" 8");

  // Update listeners are told of every change, whoever makes it.
  Send(port_, {"/registerUpdate", "iss", "1", peer_->Url(), "/upd"});
  Send(port_, {"/set", "if", "1", "3"});
  EXPECT_EQ(peer_->Next("/upd"), "/upd if 1 3.000000");

  // Lua: functions the scripts defined, and the paths they registered.
  Send(port_, {"/exec", "sf", "setSpeed", "7"});
  EXPECT_EQ(peer_->Next("/upd"), "/upd if 1 7.000000");
  Send(port_, {"/call", "sssi", "double", peer_->Url(), "/res", "21"});
  EXPECT_EQ(peer_->Next("/res"), "/res fsf 42.000000 \"twice\" 12.000000");
  Send(port_, {"/speed", "f", "4.5"});
  EXPECT_EQ(peer_->Next("/upd"), "/upd if 1 4.500000");
  Send(port_, {"/myfunc", "f", "6"});
  EXPECT_EQ(peer_->Next("/upd"), "/upd if 1 6.000000");
  // The libraries and the built-in API are out of reach.
  Send(port_, {"/exec", "sf", "setParameter", "1"});
  Send(port_, {"/exec", "ss", "dofile", "/dev/null"});
  Send(port_, {"/get", "iss", "43", peer_->Url(), "/v"});
  EXPECT_EQ(Get(port_, kSpeed), Value(kSpeed, "6.000000"));

  // Offset 0 closes the port.
  Send(port_, {"/set", "if", std::to_string(kOSCPortOffset), "0"});
  EXPECT_TRUE(osctest::WaitFor([&] { return osctest::UdpPortIsFree(port_); }));

  EXPECT_EQ(host->Stop(SIGTERM), 0);
  EXPECT_NE(host->Err().find("mirelock-host: stopped by SIGTERM"), std::string::npos)
      << host->Err();
  EXPECT_EQ(host->Out(),
            "error while parsing message: /exec: failed to exec function\n"
            "error while parsing message: /exec: failed to exec function\n"
            "error while parsing message: /get: parameter id out of range in get\n");
}

TEST_F(OSCHostTest, AddressesASecondInstanceByNumberAndIdentifier) {
  auto host = Run({"lfo", "lfo", "--osc-offset", "1", "--osc-offset", "2"}, "host");
  const int first = port_;
  const int second = port_ + 1;
  ASSERT_TRUE(Ping(first)) << host->Err();
  ASSERT_TRUE(Ping(second)) << host->Err();

  // Each server handles its datagrams in order, so its answer to a ping means the set sent to it
  // before is done; without it a /get to the other server could overtake the set.
  Send(first, {"/qvrl/2/1", "f", "4"});
  ASSERT_TRUE(Ping(first));
  EXPECT_EQ(Get(second, kSpeed), Value(kSpeed, "4.000000"));
  Send(first, {"/qvrl/MRLFO/2/SpeedL", "f", "9"});
  ASSERT_TRUE(Ping(first));
  EXPECT_EQ(Get(second, kSpeed), Value(kSpeed, "9.000000"));
  EXPECT_EQ(Get(first, kSpeed), Value(kSpeed, "5.000000"));
  Send(second, {"/qvrl/MRLFO/*/1", "f", "2"});
  ASSERT_TRUE(Ping(second));
  EXPECT_EQ(Get(first, kSpeed), Value(kSpeed, "2.000000"));
  EXPECT_EQ(Get(second, kSpeed), Value(kSpeed, "2.000000"));

  EXPECT_EQ(host->Stop(SIGINT), 0);
  EXPECT_NE(host->Err().find("mirelock-host: stopped by SIGINT"), std::string::npos);
  EXPECT_EQ(host->Out(), "");
}

// A malformed burst costs lines, not the server; a second host on the same port reports the
// bind failure, on stderr too, and stays idle while the first keeps answering.
TEST_F(OSCHostTest, SurvivesMalformedDatagramsAndASecondHostOnItsPort) {
  auto host = Run({"lfo", "--osc-offset", "1"}, "host");
  ASSERT_TRUE(Ping(port_)) << host->Err();
  const osctest::UdpClient client;
  std::mt19937 random(99);
  for (int i = 0; i < 200; ++i) {
    std::string garbage(random() % 48, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    client.SendTo(port_, garbage);
  }
  client.SendTo(port_, (osctest::Packet("/get") << 1 << "0.0.0.0:9"
                                                << "/v")
                           .Bytes());
  EXPECT_TRUE(Ping(port_));

  auto intruder = Run({"lfo", "--osc-offset", "1", "--seconds", "600"}, "intruder");
  const std::string bindFailure = "std::runtime_error in TaskMain(): unable to bind UDP port " +
                                  std::to_string(port_) + ": Address already in use\n";
  EXPECT_TRUE(osctest::WaitFor([&] { return intruder->Out() == bindFailure; })) << intruder->Out();
  // The instance prints it on stdout; the host tells it on stderr as well.
  const std::string told =
      "mirelock-host: an OSC server is not listening: unable to bind UDP port " +
      std::to_string(port_) + ": Address already in use\n";
  EXPECT_TRUE(osctest::WaitFor([&] { return intruder->Err().find(told) != std::string::npos; }))
      << intruder->Err();
  EXPECT_TRUE(Ping(port_));
  EXPECT_EQ(intruder->Stop(SIGTERM), 0);

  EXPECT_EQ(host->Stop(SIGTERM), 0);
  EXPECT_NE(host->Out().find("osc::Exception in TaskMain(): "), std::string::npos);
  EXPECT_NE(host->Out().find("std::runtime_error in TaskMain(): unreachable OSC destination"),
            std::string::npos);
}

TEST(OSCHostRunTest, EndsWhenTheTimeRunsOutAndRejectsBadInput) {
  testsupport::TempFolder folder;
  ::setenv("MIRELOCK_CONFIG_DIR", folder.Path().c_str(), 1);
  const testsupport::ProcessResult timed = hostcli::Host({"run", "lfo", "--seconds", "0.3"});
  EXPECT_EQ(timed.exitCode, 0) << timed.err;
  EXPECT_EQ(timed.err, "mirelock-host: running lfo (instance 1), OSC Port Offset 0\n");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"run", "lfo", "--osc-offset", "1", "--osc-offset", "2"},
       "mirelock-host: more --osc-offset values than modules\n"},
      {{"run", "lfo", "--set", "No Such=1"},
       "mirelock-host: --set 'No Such=1': module lfo has no parameter named 'No Such'\n"},
      {{"run", "nosuchmodule"}, "mirelock-host: unknown module 'nosuchmodule'"},
      {{"run", "lfo", "--rate", "12"}, "mirelock-host: --rate must be from 1000 to 768000\n"},
      {{"run", "lfo", "--block", "0"}, "mirelock-host: --block must be from 1 to 8192\n"},
      {{"run", "lfo", "--seconds", "-1"},
       "mirelock-host: --seconds must be from 0 (until interrupted) to 31 days\n"},
      {{"run", "lfo", "--osc-offset", "101"},
       "mirelock-host: --osc-offset 101: \"OSC Port Offset\" of lfo is from 0 to 100\n"},
      {{"run", "lfo", "--osc-offset", "-3"},
       "mirelock-host: --osc-offset -3: \"OSC Port Offset\" of lfo is from 0 to 100\n"},
      {{"run", "lfo", "--set", "Speed L=100"},
       "mirelock-host: --set 'Speed L=100': 100 is outside 0.05 .. 20\n"},
  };
  for (const Case& c : cases) {
    const testsupport::ProcessResult r = hostcli::Host(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_TRUE(hostcli::OneLine(r.err)) << r.err;
  }
  ::unsetenv("MIRELOCK_CONFIG_DIR");
}

}  // namespace
