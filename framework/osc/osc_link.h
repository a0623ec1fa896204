// A UDP socket connected to one destination and kept for the sends that follow, so that the
// system can tell a sender what did not go out: a send it refuses, and a refusal from the
// destination's host ("port unreachable": nothing listens there) for a datagram that did go out,
// which comes back a little later and waits on the socket as its pending error. A sender thread
// owns one; it is not for several threads at once.
#pragma once

#include <oscpack/ip/IpEndpointName.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QV {

class OSCLink {
 public:
  OSCLink() = default;
  ~OSCLink();
  OSCLink(const OSCLink&) = delete;
  OSCLink& operator=(const OSCLink&) = delete;

  // Sends the datagrams in order to `to` (through a new socket when the destination changed) and
  // answers how many of them, from the first, went out: the first one the system refuses ends
  // the sending. Throws std::runtime_error when no socket can be opened or connected.
  size_t Send(const IpEndpointName& to, const std::vector<std::string>& datagrams);
  // Whether the destination refused something that went out since the last call; asking clears.
  bool TakeRefusal();
  void Close();

 private:
  int fd_ = -1;
  uint32_t address_ = 0;
  int32_t port_ = 0;
  bool refused_ = false;
};

}  // namespace QV
