// What the OSC server tests share: a transport that keeps every datagram, a log of the
// server's report lines, packet building and decoding, a UDP client on loopback and bounded
// waits for a condition.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <oscpack/osc/OscOutboundPacketStream.h>
#include <oscpack/osc/OscReceivedElements.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/osc/osc_transport.h"
#include "framework/osc_helper.h"

namespace osctest {

// Long enough for a loaded two-core machine; a passing test never waits for it.
inline constexpr std::chrono::seconds kPatience{30};

// Polls `done` until it holds or the patience runs out.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One decoded argument: its type tag and its value as text ("1", "0.5", "a", "true").
struct Argument {
  char type;
  std::string text;
  bool operator==(const Argument&) const = default;
};

inline std::string FloatText(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

struct Message {
  std::string address;
  std::vector<Argument> arguments;
};

inline Message DecodeMessage(const osc::ReceivedMessage& m) {
  Message out{m.AddressPattern(), {}};
  for (auto a = m.ArgumentsBegin(); a != m.ArgumentsEnd(); ++a) {
    std::string text;
    if (a->IsInt32()) text = std::to_string(a->AsInt32());
    if (a->IsFloat()) text = FloatText(a->AsFloat());
    if (a->IsString()) text = a->AsString();
    if (a->IsBool()) text = a->AsBool() ? "true" : "false";
    out.arguments.push_back({a->TypeTag(), text});
  }
  return out;
}

// A reply or notification: one bundle with the immediate time tag around one message.
inline Message DecodeReply(const std::string& datagram) {
  const osc::ReceivedPacket packet(datagram.data(), datagram.size());
  if (!packet.IsBundle()) throw std::runtime_error("not a bundle");
  const osc::ReceivedBundle bundle(packet);
  if (bundle.TimeTag() != 1 || bundle.ElementCount() != 1 || !bundle.ElementsBegin()->IsMessage())
    throw std::runtime_error("not an immediate bundle around one message");
  return DecodeMessage(osc::ReceivedMessage(*bundle.ElementsBegin()));
}

// Builds one message (or, with Bundle, a bundle) into a datagram.
class Packet {
 public:
  explicit Packet(const char* address) : stream_(buffer_, sizeof buffer_) {
    stream_ << osc::BeginMessage(address);
  }
  template <typename T>
  Packet& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }
  std::string Bytes() {
    stream_ << osc::EndMessage;
    return std::string(stream_.Data(), stream_.Size());
  }

 private:
  char buffer_[8192];
  osc::OutboundPacketStream stream_;
};

// A bundle of already built elements (messages or bundles).
inline std::string Bundle(const std::vector<std::string>& elements, uint64_t timeTag = 1) {
  std::string out("#bundle\0", 8);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(timeTag >> shift));
  for (const std::string& e : elements) {
    const auto size = static_cast<uint32_t>(e.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(size >> shift));
    out += e;
  }
  return out;
}

// Keeps every datagram the server sends; resolves dotted addresses and "localhost" only.
class RecordingTransport final : public QV::OSCTransport {
 public:
  struct Sent {
    IpEndpointName to;
    std::vector<std::string> datagrams;
  };

  uint32_t Resolve(const std::string& host) override {
    if (host == "localhost") return 0x7F000001;
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
  }
  IpEndpointName LocalEndpointFor(const IpEndpointName& to) override {
    if (!QV::IsReachable(to)) throw std::runtime_error("unreachable\n");
    return IpEndpointName(0x7F000001, 43210);
  }
  void Send(const IpEndpointName& to, const std::vector<std::string>& datagrams) override {
    if (!QV::IsReachable(to)) throw std::runtime_error("unable to connect udp socket\n");
    std::lock_guard lock(mutex_);
    sent_.push_back({to, datagrams});
    cv_.notify_all();
  }

  std::vector<Sent> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }
  // Every message sent so far, in order, each with its destination port.
  std::vector<std::pair<int, Message>> Messages() {
    std::vector<std::pair<int, Message>> out;
    for (const Sent& s : Take()) {
      for (const std::string& d : s.datagrams) out.emplace_back(s.to.port, DecodeReply(d));
    }
    return out;
  }
  bool WaitForSends(size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kPatience, [&] { return sent_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
};

// The server's report lines.
class ReportLog {
 public:
  void Attach(QV::OSCHelper& server) {
    server.SetReportSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      cv_.notify_all();
    });
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  // Waits until some line begins with `prefix`; takes the lines up to it.
  std::optional<std::string> WaitForLine(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, kPatience, [&] {
      for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].rfind(prefix, 0) == 0) {
          found = lines_[i];
          lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A UDP socket on loopback, on `port` or else an ephemeral port.
class UdpClient {
 public:
  explicit UdpClient(int port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      throw std::runtime_error("bind");
    socklen_t size = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
  }
  ~UdpClient() { close(fd_); }
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "osc.udp://127.0.0.1:" + std::to_string(port_) + "/"; }

  void SendTo(int port, const std::string& datagram) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram, or none within `patience`.
  std::optional<std::string> Receive(std::chrono::milliseconds patience = kPatience) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(patience.count())) <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }
  // The next datagram and the port it came from, or none within `patience`.
  std::optional<std::pair<std::string, int>> ReceiveWithSender(
      std::chrono::milliseconds patience = kPatience) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(patience.count())) <= 0) return std::nullopt;
    char buffer[65536];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n =
        recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return std::nullopt;
    return std::pair{std::string(buffer, static_cast<size_t>(n)), ntohs(from.sin_port)};
  }
  // Sends `request` every 100 ms until a datagram comes back (the server may not listen yet).
  std::optional<std::string> Ask(int port, const std::string& request) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      SendTo(port, request);
      if (auto reply = Receive(std::chrono::milliseconds(100))) return reply;
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Whether nothing is bound to the UDP port on any interface.
inline bool UdpPortIsFree(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  close(fd);
  return free;
}

// The first `count` consecutive UDP ports of a run that was free a moment ago and that no other
// test process holds. A port that is found free is only free until something binds it, and the
// kernel gives ports of its ephemeral range to every unbound sending socket, so the runs come from
// below that range, which the kernel never hands out by itself; each port is claimed with a lock
// file held as long as the test process lives (the kernel drops the lock when it ends, crashed or
// not), so tests that run side by side never share a port.
inline int FreeUdpPorts(int count) {
  int ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  const int low = std::max(1024, ephemeralLow - 16384);
  const int span = ephemeralLow - count - low;
  if (span <= 0) throw std::runtime_error("no UDP ports below the ephemeral range");
  const std::filesystem::path locks =
      std::filesystem::temp_directory_path() / "mirelock-test-ports";
  std::error_code error;
  std::filesystem::create_directories(locks, error);
  std::filesystem::permissions(locks, std::filesystem::perms::all, error);
  static std::mutex claimedMutex;
  static std::vector<int> claimed;  // lock descriptors, kept open until the process ends
  const std::lock_guard<std::mutex> lock(claimedMutex);
  const auto claim = [&](int port) {
    const std::string file = (locks / std::to_string(port)).string();
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !UdpPortIsFree(port)) {
      ::close(fd);
      return false;
    }
    claimed.push_back(fd);
    return true;
  };
  const auto seed =
      static_cast<uint32_t>(::getpid()) * 2654435761u +
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int tried = 0; tried < span; ++tried) {
    const int first = low + static_cast<int>((seed + static_cast<uint32_t>(tried) * 7919u) %
                                             static_cast<uint32_t>(span));
    const size_t before = claimed.size();
    int port = first;
    while (port < first + count && claim(port)) ++port;
    if (port == first + count) return first;
    // Part of the run was taken: gives back what this try claimed.
    while (claimed.size() > before) {
      ::close(claimed.back());
      claimed.pop_back();
    }
  }
  throw std::runtime_error("no free UDP port run of " + std::to_string(count));
}

inline int FreeUdpPort() {
  return FreeUdpPorts(1);
}

// Whether the process holds a UDP socket bound to the port (IPv4 or IPv6, any address): the
// sockets of /proc/PID/net/udp* on that port whose inodes are among the process's descriptors.
inline bool ProcessListensOnUdp(pid_t pid, int port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::vector<std::string> inodes;
  for (const char* table : {"/net/udp", "/net/udp6"}) {
    std::ifstream in(proc + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back(inode);
    }
  }
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    for (const std::string& inode : inodes) {
      if (target == "socket:[" + inode + "]") return true;
    }
  }
  return false;
}

// Waits until the process listens on the port; false when it ends first or the patience runs
// out (then the port was most likely taken by another program meanwhile).
template <typename Process>
bool WaitUntilListening(Process& process, int port,
                        std::chrono::milliseconds patience = kPatience) {
  return WaitFor([&] { return !process.Running() || ProcessListensOnUdp(process.Pid(), port); },
                 patience) &&
         process.Running();
}

}  // namespace osctest
