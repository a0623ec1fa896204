// The sockets a server keeps to the clients it answers, on real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "framework/osc/reply_sockets.h"
#include "osc_test_support.h"

namespace {

using osctest::UdpClient;
using QV::ReplySockets;

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

IpEndpointName Loopback(int port) {
  return IpEndpointName(127, 0, 0, 1, port);
}

TEST(ReplySocketsTest, EveryDatagramReachesItsClientWithAtMostSixteenSocketsOpen) {
  std::vector<std::unique_ptr<UdpClient>> clients;
  for (size_t i = 0; i < ReplySockets::kCapacity + 4; ++i) {
    clients.push_back(std::make_unique<UdpClient>());
  }
  const size_t before = OpenDescriptors();
  ReplySockets sockets;
  // Two rounds over more clients than there are sockets: in the second, every client's socket
  // has been closed to make room.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < clients.size(); ++i) {
      const std::string datagram = std::to_string(round) + "/" + std::to_string(i);
      sockets.Send(Loopback(clients[i]->Port()), {datagram, datagram + "+"});
      EXPECT_EQ(clients[i]->Receive(), datagram);
      EXPECT_EQ(clients[i]->Receive(), datagram + "+");
    }
  }
  EXPECT_EQ(sockets.Size(), ReplySockets::kCapacity);
  EXPECT_EQ(OpenDescriptors(), before + ReplySockets::kCapacity);

  // The most recent clients keep their sockets.
  sockets.Send(Loopback(clients.back()->Port()), {"again"});
  EXPECT_EQ(clients.back()->Receive(), "again");
  EXPECT_EQ(OpenDescriptors(), before + ReplySockets::kCapacity);

  sockets.Close();
  EXPECT_EQ(sockets.Size(), 0u);
  EXPECT_EQ(OpenDescriptors(), before);
  for (const auto& client : clients) EXPECT_FALSE(client->Receive(std::chrono::milliseconds(0)));
}

// The descriptor of this process's UDP socket connected to 127.0.0.1:port; -1 when there is none.
int SocketConnectedTo(int port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    int type = 0;
    socklen_t type_size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_DGRAM) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port &&
        ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK) {
      return fd;
    }
  }
  return -1;
}

// True once the refusal of a datagram (the port unreachable that came back) waits on the socket
// as its error; poll reports it without taking it.
bool WaitForRefusal(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 30000) == 1 && (p.revents & POLLERR) != 0;
}

// A client that was not listening when it was last sent to, then listens again on its port:
// the refusal that came back must not cost it the next datagram.
TEST(ReplySocketsTest, AClientListeningAgainGetsTheNextDatagram) {
  const int port = osctest::FreeUdpPort();
  ReplySockets sockets;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    sockets.Send(Loopback(port), {"nobody"});
    ASSERT_TRUE(WaitForRefusal(SocketConnectedTo(port)));
    const UdpClient client(port);
    const std::string datagram = "round " + std::to_string(round);
    sockets.Send(Loopback(port), {datagram});
    ASSERT_EQ(client.Receive(), datagram);
  }
  EXPECT_EQ(sockets.Size(), 1u);
}

TEST(ReplySocketsTest, ADestinationThatCantBeConnectedThrows) {
  ReplySockets sockets;
  // A broadcast address without the permission to send there.
  EXPECT_THROW(sockets.Send(IpEndpointName(255, 255, 255, 255, 9), {"x"}), std::runtime_error);
  EXPECT_EQ(sockets.Size(), 0u);
}

}  // namespace
