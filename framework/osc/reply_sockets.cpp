#include "framework/osc/reply_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace QV {

int ConnectedUdpSocket(const IpEndpointName& to) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("unable to create udp socket\n");
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(static_cast<uint32_t>(to.address));
  remote.sin_port = htons(static_cast<uint16_t>(to.port));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    throw std::runtime_error("unable to connect udp socket\n");
  }
  return fd;
}

namespace {

bool SendOne(int fd, const std::string& datagram) {
  for (;;) {
    if (send(fd, datagram.data(), datagram.size(), 0) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

ReplySockets::~ReplySockets() {
  Close();
}

void ReplySockets::Send(const IpEndpointName& to, const std::vector<std::string>& datagrams) {
  for (const std::string& datagram : datagrams) {
    const int fd = SocketFor(to);
    if (SendOne(fd, datagram)) continue;
    // The error may be an earlier datagram's: a "port unreachable" that came back (the client
    // was not listening then) fails the next send on the socket, which then sends nothing. A
    // new socket carries no such error, and picks the route afresh.
    Forget(fd);
    const int fresh = SocketFor(to);
    if (!SendOne(fresh, datagram)) Forget(fresh);
  }
}

void ReplySockets::Close() {
  for (size_t i = 0; i < count_; ++i) close(entries_[i].fd);
  count_ = 0;
}

int ReplySockets::SocketFor(const IpEndpointName& to) {
  const auto address = static_cast<uint32_t>(to.address);
  ++clock_;
  for (size_t i = 0; i < count_; ++i) {
    Entry& e = entries_[i];
    if (e.address == address && e.port == to.port) {
      e.lastUse = clock_;
      return e.fd;
    }
  }
  const int fd = ConnectedUdpSocket(to);
  size_t slot = count_;
  if (count_ == kCapacity) {
    slot = 0;
    for (size_t i = 1; i < count_; ++i) {
      if (entries_[i].lastUse < entries_[slot].lastUse) slot = i;
    }
    close(entries_[slot].fd);
  } else {
    ++count_;
  }
  entries_[slot] = {address, to.port, fd, clock_};
  return fd;
}

void ReplySockets::Forget(int fd) {
  for (size_t i = 0; i < count_; ++i) {
    if (entries_[i].fd != fd) continue;
    close(fd);
    entries_[i] = entries_[--count_];
    return;
  }
}

}  // namespace QV
