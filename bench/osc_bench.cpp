// An LFO instance's OSC server over loopback: "/set" messages drained by the task thread, and
// "/get" round trips (the request out, the reply back on the client's socket); and the server's
// own share of a "/set", without the sockets.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <oscpack/osc/OscOutboundPacketStream.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/au_base.h"
#include "framework/osc_helper.h"
#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "modules/module_list.h"
#include "platform/prefs/prefs.h"

namespace {

constexpr int kOffset = 1;
constexpr osc::int32 kLevelIndex = 9;  // "Sine L": a change only moves a level
// A reply that takes this long is lost; the benchmark stops with an error then.
constexpr int kReplyPatienceMs = 2000;

// A UDP socket on loopback that talks to one server port.
class Client {
 public:
  Client() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t size = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "osc.udp://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Not connected: replies come from the server's own sending sockets.
  void SendTo(int port) {
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server_.sin_port = htons(static_cast<uint16_t>(port));
  }
  void Send(const std::string& datagram) const {
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
           sizeof server_);
  }
  bool Receive(int patienceMs) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, patienceMs) <= 0) return false;
    char buffer[2048];
    return recv(fd_, buffer, sizeof buffer, 0) > 0;
  }
  void Drain() const {
    while (Receive(0)) {
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  sockaddr_in server_{};
};

template <typename Fill>
std::string Message(const char* address, Fill fill) {
  char buffer[1024];
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  packet << osc::BeginMessage(address);
  fill(packet);
  packet << osc::EndMessage;
  return std::string(packet.Data(), packet.Size());
}

// A real LFO instance, listening on a free loopback port or not at all, with its preferences in
// a folder of its own.
class LfoWithOSC {
 public:
  explicit LfoWithOSC(bool listening) {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirelock-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    setenv("MIRELOCK_CONFIG_DIR", folder_.c_str(), 1);
    port_ = Client().Port();  // free a moment ago
    platform::WritePrefDWORD(platform::kPrefOscBasePort, static_cast<uint32_t>(port_ - kOffset));
    GetEffectDescriptions(&collection_);
    lfo_ = std::make_unique<host::HostInstance>(*collection_.FindEffect("com.quorvel.mirelock.lfo"),
                                                48000, 64);
    if (listening) lfo_->SetParameter("OSC Port Offset", kOffset);
  }
  ~LfoWithOSC() {
    lfo_.reset();
    unsetenv("MIRELOCK_CONFIG_DIR");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  int Port() const { return port_; }
  // Handles datagrams on the calling thread while not listening.
  QV::OSCHelper& Server() {
    QV::OSCHelper* server = nullptr;
    static_cast<QvrlAuBase&>(lfo_->Instance())
        .QueryProperty(kPropertyOSCHelper, 0, &server, sizeof server);
    return *server;
  }
  // Asks until the server answers (it starts listening on its own thread).
  bool WaitUntilListening(Client& client) const {
    const std::string get = GetRequest(client);
    for (int attempt = 0; attempt < 100; ++attempt) {
      client.Send(get);
      if (client.Receive(50)) {
        client.Drain();
        return true;
      }
    }
    return false;
  }
  static std::string GetRequest(const Client& client) {
    const std::string url = client.Url();
    return Message(
        "/get", [&](osc::OutboundPacketStream& p) { p << kLevelIndex << url.c_str() << "/value"; });
  }

 private:
  std::filesystem::path folder_;
  int port_ = 0;
  host::HostCollection collection_;
  std::unique_ptr<host::HostInstance> lfo_;
};

// range(0) "/set" messages, then one "/get" whose reply says that the server has handled them
// all (one socket, so they arrive in order).
void BM_OSCSetDrained(benchmark::State& state) {
  const int64_t burst = state.range(0);
  LfoWithOSC lfo(true);
  Client client;
  client.SendTo(lfo.Port());
  if (!lfo.WaitUntilListening(client)) {
    state.SkipWithError("the OSC server does not answer");
    return;
  }
  std::vector<std::string> sets;
  for (int64_t i = 0; i < burst; ++i) {
    sets.push_back(Message("/set", [&](osc::OutboundPacketStream& p) {
      p << kLevelIndex << static_cast<float>(i % 100) / 100.0f;
    }));
  }
  const std::string fence = LfoWithOSC::GetRequest(client);
  for (auto _ : state) {
    for (const std::string& set : sets) client.Send(set);
    client.Send(fence);
    if (!client.Receive(kReplyPatienceMs)) {
      state.SkipWithError("a message was lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_OSCSetDrained)->Arg(64)->UseRealTime();

void BM_OSCGetRoundTrip(benchmark::State& state) {
  LfoWithOSC lfo(true);
  Client client;
  client.SendTo(lfo.Port());
  if (!lfo.WaitUntilListening(client)) {
    state.SkipWithError("the OSC server does not answer");
    return;
  }
  const std::string get = LfoWithOSC::GetRequest(client);
  for (auto _ : state) {
    client.Send(get);
    if (!client.Receive(kReplyPatienceMs)) {
      state.SkipWithError("a reply was lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OSCGetRoundTrip)->UseRealTime();

// What the task thread does with one "/set" datagram, called here directly.
void BM_OSCSetHandled(benchmark::State& state) {
  LfoWithOSC lfo(false);
  QV::OSCHelper& server = lfo.Server();
  const std::string set =
      Message("/set", [](osc::OutboundPacketStream& p) { p << kLevelIndex << 0.5f; });
  const IpEndpointName sender(127, 0, 0, 1, 9);
  for (auto _ : state) server.HandlePacket(set.data(), set.size(), sender);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OSCSetHandled);

}  // namespace
