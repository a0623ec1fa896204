// The OSC server's receive side: a UDP socket bound on every interface and a wake-up descriptor
// that ends a wait for the next datagram. The wake-up outlives the sockets and stays set until
// cleared, so a stop or a port change that comes before the wait starts still ends it.
#pragma once

#include <oscpack/ip/IpEndpointName.h>

#include <cstddef>
#include <optional>

namespace QV {

class WakeSignal {
 public:
  WakeSignal();  // throws std::system_error when the system has no descriptor to give
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Any thread; never blocks.
  void Set();
  void Clear();
  int Descriptor() const { return fd_; }

 private:
  int fd_;
};

class UdpReceiver {
 public:
  // Binds to (any address, port), port 0 to one the system picks; throws std::runtime_error
  // with the system's reason.
  UdpReceiver(int port, const WakeSignal& wake);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // Waits for the next datagram and returns its size (cut to `capacity`), or none once the wake
  // signal is set (it stays set). Throws std::runtime_error when the socket fails.
  std::optional<size_t> Receive(char* buffer, size_t capacity, IpEndpointName* sender);
  // The port the socket is bound to.
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int wakeFd_;
  int port_ = 0;
};

}  // namespace QV
