// Where an OSC server's datagrams go: replies, update notifications and "sendOSC". The real
// transport sends over UDP; tests and the fuzzer put in one that keeps the datagrams.
#pragma once

#include <oscpack/ip/IpEndpointName.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QV {

class OSCLink;
class ReplySockets;

// Replies and notifications are built in buffers of this size; longer ones fail.
inline constexpr size_t kOSCReplyBufferSize = 1024;

// A reply destination: "[osc.udp://]host[:port]", cut to 1023 characters first. The port is the
// decimal number after the first ':' (0 when none can be read) or -1 without a ':'.
struct OSCURL {
  std::string host;
  int32_t port = -1;
};
OSCURL ParseOSCURL(std::string_view url);

// The datagram that carries one parameter value: a bundle with the message `path` (index,
// value), as "/getAll", "/getAllRegistered" and update notifications send it. Throws
// osc::Exception when it does not fit the reply buffer.
std::string ParameterValueDatagram(const char* path, int32_t index, float value);

// An endpoint that a datagram can go to: an address that resolved and a port in 1..65535.
bool IsReachable(const IpEndpointName& endpoint);

class OSCTransport {
 public:
  virtual ~OSCTransport() = default;
  // The IPv4 address of a name or a dotted address, in host byte order; 0 when it does not
  // resolve.
  virtual uint32_t Resolve(const std::string& host) = 0;
  // The local endpoint that the system sends from to reach `to`. Throws std::runtime_error.
  virtual IpEndpointName LocalEndpointFor(const IpEndpointName& to) = 0;
  // Sends the datagrams in order through one new socket connected to `to`. Throws
  // std::runtime_error when `to` can't be reached.
  virtual void Send(const IpEndpointName& to, const std::vector<std::string>& datagrams) = 0;
  // As Send, for a thread that sends again and again: the socket is kept in `sockets`, which
  // belongs to the calling thread, for the next datagrams to the same destination.
  virtual void SendReusing(ReplySockets& sockets, const IpEndpointName& to,
                           const std::vector<std::string>& datagrams) {
    Send(to, datagrams);
  }

  // As Send, through `link`, which keeps its socket for the next datagrams and hears refusals
  // (see OSCLink); answers how many of the datagrams, from the first, went out. A transport
  // without sockets takes them all.
  virtual size_t SendThrough(OSCLink& link, const IpEndpointName& to,
                             const std::vector<std::string>& datagrams) {
    Send(to, datagrams);
    return datagrams.size();
  }

  // The endpoint of a reply URL; the address is 0 when the host does not resolve.
  IpEndpointName EndpointOf(std::string_view url);
};

// The process's transport over UDP sockets.
OSCTransport& UdpTransport();

}  // namespace QV
