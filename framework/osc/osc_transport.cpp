/*
 * Turns reply URLs into endpoints, builds the datagram that carries one parameter value, and
 * provides the process's one UDP transport. EndpointOf parses a URL with ParseOSCURL, then
 * resolves its host through the transport's Resolve. Each sending method of UdpOSCTransport first
 * checks the destination with IsReachable. It then sends through a new socket (Send), a thread's
 * cached ReplySockets (SendReusing), or an OSCLink (SendThrough).
 */
#include "framework/osc/osc_transport.h"

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <oscpack/ip/UdpSocket.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "framework/osc/osc_address.h"
#include "framework/osc/osc_link.h"
#include "framework/osc/reply_sockets.h"

namespace QV {

namespace {

constexpr std::string_view kURLScheme = "osc.udp://";

std::string EndpointText(const IpEndpointName& endpoint) {
  char text[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH];
  endpoint.AddressAndPortAsString(text);
  return text;
}

void RequireReachable(const IpEndpointName& to) {
  if (!IsReachable(to)) {
    throw std::runtime_error("unreachable OSC destination " + EndpointText(to));
  }
}

class UdpOSCTransport final : public OSCTransport {
 public:
  uint32_t Resolve(const std::string& host) override {
    in_addr dotted{};
    // A dotted address is used without a lookup, and an empty host gives 0, the unresolved value,
    // before getaddrinfo is asked.
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) return ntohl(dotted.s_addr);
    if (host.empty()) return 0;
    // Not oscpack's lookup: its gethostbyname is not safe on several threads at once.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
    uint32_t address = 0;
    // Only the first IPv4 result is used; freeaddrinfo runs whether or not one was found.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, a->ai_addr, sizeof in);
        address = ntohl(in.sin_addr.s_addr);
        break;
      }
    }
    freeaddrinfo(found);
    return address;
  }

  IpEndpointName LocalEndpointFor(const IpEndpointName& to) override {
    RequireReachable(to);
    const int fd = ConnectedUdpSocket(to);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // Connecting picks the route, so getsockname reports the local address and port the system
    // would send from. The socket is closed before any throw.
    const bool found = getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0;
    close(fd);
    if (!found) throw std::runtime_error("unable to connect udp socket");
    return IpEndpointName(ntohl(local.sin_addr.s_addr), ntohs(local.sin_port));
  }

  void Send(const IpEndpointName& to, const std::vector<std::string>& datagrams) override {
    RequireReachable(to);
    UdpTransmitSocket socket(to);
    for (const std::string& datagram : datagrams) socket.Send(datagram.data(), datagram.size());
  }

  void SendReusing(ReplySockets& sockets, const IpEndpointName& to,
                   const std::vector<std::string>& datagrams) override {
    RequireReachable(to);
    sockets.Send(to, datagrams);
  }

  size_t SendThrough(OSCLink& link, const IpEndpointName& to,
                     const std::vector<std::string>& datagrams) override {
    RequireReachable(to);
    return link.Send(to, datagrams);
  }
};

}  // namespace

OSCURL ParseOSCURL(std::string_view url) {
  url = url.substr(0, std::min(url.find('\0'), kOSCReplyBufferSize - 1));
  if (url.substr(0, kURLScheme.size()) == kURLScheme) url.remove_prefix(kURLScheme.size());
  OSCURL parsed;
  const size_t colon = url.find(':');
  parsed.host = std::string(url.substr(0, colon));
  if (colon != std::string_view::npos) parsed.port = ScanDecimal(url.substr(colon + 1)).value_or(0);
  return parsed;
}

std::string ParameterValueDatagram(const char* path, int32_t index, float value) {
  char buffer[kOSCReplyBufferSize];
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  // Immediate bundle timetag; a message too large for the 1024-byte buffer makes the stream throw
  // osc::Exception.
  packet << osc::BeginBundleImmediate << osc::BeginMessage(path) << static_cast<osc::int32>(index)
         << value << osc::EndMessage << osc::EndBundle;
  return std::string(packet.Data(), packet.Size());
}

bool IsReachable(const IpEndpointName& endpoint) {
  // Address 0 is what Resolve answers for an unresolved host. The port check also rejects the -1
  // that a URL without ':' leaves.
  return endpoint.address != 0 && endpoint.address != IpEndpointName::ANY_ADDRESS &&
         endpoint.port >= 1 && endpoint.port <= 65535;
}

IpEndpointName OSCTransport::EndpointOf(std::string_view url) {
  const OSCURL parsed = ParseOSCURL(url);
  return IpEndpointName(Resolve(parsed.host), parsed.port);
}

OSCTransport& UdpTransport() {
  // Function-local static, so every caller shares one instance, built on the first call.
  static UdpOSCTransport transport;
  return transport;
}

}  // namespace QV
