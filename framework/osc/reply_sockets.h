// Connected UDP sockets to the destinations that one thread sent to last, so that a server that
// answers the same clients again and again does not open, connect and close a socket for every
// reply. At most kCapacity are kept; the least recently used one is closed to make room. Each
// object belongs to one thread at a time.
#pragma once

#include <oscpack/ip/IpEndpointName.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QV {

// A new UDP socket connected to `to` (which picks its route and local address; nothing is sent).
// Throws std::runtime_error when it can't be opened or connected.
int ConnectedUdpSocket(const IpEndpointName& to);

class ReplySockets {
 public:
  static constexpr size_t kCapacity = 16;

  ReplySockets() = default;
  ~ReplySockets();
  ReplySockets(const ReplySockets&) = delete;
  ReplySockets& operator=(const ReplySockets&) = delete;

  // Sends the datagrams in order to `to`, an address and a port that IsReachable accepts.
  // Throws std::runtime_error when no socket can be opened or connected to it. A datagram that
  // the system refuses is lost without a report, as UDP datagrams are.
  void Send(const IpEndpointName& to, const std::vector<std::string>& datagrams);
  // Closes every socket.
  void Close();
  size_t Size() const { return count_; }

 private:
  struct Entry {
    uint32_t address = 0;
    int32_t port = 0;
    int fd = -1;
    uint64_t lastUse = 0;
  };

  int SocketFor(const IpEndpointName& to);
  void Forget(int fd);

  std::array<Entry, kCapacity> entries_{};
  size_t count_ = 0;
  uint64_t clock_ = 0;
};

}  // namespace QV
