/*
 * Waits for UDP datagrams while staying wakeable from another thread. WakeSignal wraps a
 * non-blocking eventfd that Set raises and Clear drains. UdpReceiver binds a socket on every IPv4
 * interface and borrows the signal's descriptor without owning it. Receive polls both descriptors
 * and answers nothing as soon as the signal is set, even when datagrams wait. The signal stays set
 * until Clear, so each later Receive also returns at once until then.
 */
#include "framework/osc/udp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace QV {

namespace {

std::string SystemText(int error) {
  return std::system_category().message(error);
}

}  // namespace

WakeSignal::WakeSignal() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::system_category(), "eventfd");
}

WakeSignal::~WakeSignal() {
  close(fd_);
}

void WakeSignal::Set() {
  const uint64_t one = 1;
  // A full counter (EAGAIN) is still set, which is all a waiter needs.
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void WakeSignal::Clear() {
  uint64_t count = 0;
  // One read takes the whole counter back to zero; on an already clear signal it fails without
  // blocking.
  [[maybe_unused]] const ssize_t taken = read(fd_, &count, sizeof count);
}

// Only the descriptor is kept and never closed here, so the WakeSignal must outlive the receiver.
UdpReceiver::UdpReceiver(int port, const WakeSignal& wake) : wakeFd_(wake.Descriptor()) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("unable to create UDP socket: " + SystemText(errno));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    close(fd_);
    throw std::runtime_error("unable to bind UDP port " + std::to_string(port) + ": " +
                             SystemText(error));
  }
  socklen_t size = sizeof local;
  // With port 0 the system chooses the port; reading it back makes port_ the real one.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    const int error = errno;
    close(fd_);
    throw std::runtime_error("unable to read the bound UDP port: " + SystemText(error));
  }
  port_ = ntohs(local.sin_port);
}

UdpReceiver::~UdpReceiver() {
  close(fd_);
}

std::optional<size_t> UdpReceiver::Receive(char* buffer, size_t capacity, IpEndpointName* sender) {
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll on the OSC socket failed: " + SystemText(errno));
    }
    // The wake descriptor is looked at first, so a pending stop wins over queued datagrams.
    if (fds[0].revents != 0) return std::nullopt;
    if (fds[1].revents == 0) continue;
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    // Not blocking: a datagram that poll saw may be gone (a bad checksum), and a blocking read
    // would no longer see the wake signal.
    const ssize_t n = recvfrom(fd_, buffer, capacity, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) {
      // An error queued by an earlier send is no reason to stop listening.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED) continue;
      throw std::runtime_error("receiving on the OSC socket failed: " + SystemText(errno));
    }
    if (sender != nullptr) {
      sender->address = ntohl(from.sin_addr.s_addr);
      sender->port = ntohs(from.sin_port);
    }
    // A datagram longer than capacity is cut to capacity bytes, and its rest is lost.
    return static_cast<size_t>(n);
  }
}

}  // namespace QV
