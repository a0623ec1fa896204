#include "framework/osc/osc_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "framework/osc/reply_sockets.h"

namespace QV {
namespace {

// The errors a socket keeps for an earlier datagram that its destination's host (or a router on
// the way) sent back; a send that meets one sends nothing.
bool IsRefusal(int error) {
  return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH;
}

}  // namespace

OSCLink::~OSCLink() {
  Close();
}

size_t OSCLink::Send(const IpEndpointName& to, const std::vector<std::string>& datagrams) {
  const auto address = static_cast<uint32_t>(to.address);
  if (fd_ < 0 || address_ != address || port_ != to.port) {
    Close();
    fd_ = ConnectedUdpSocket(to);
    address_ = address;
    port_ = to.port;
  }
  size_t sent = 0;
  for (const std::string& datagram : datagrams) {
    ssize_t result = 0;
    do {
      result = send(fd_, datagram.data(), datagram.size(), 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      if (IsRefusal(errno)) refused_ = true;
      break;
    }
    ++sent;
  }
  return sent;
}

bool OSCLink::TakeRefusal() {
  if (fd_ >= 0) {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && IsRefusal(error))
      refused_ = true;
  }
  return std::exchange(refused_, false);
}

void OSCLink::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  refused_ = false;
}

}  // namespace QV
