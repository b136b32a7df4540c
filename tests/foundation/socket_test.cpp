/*
 * Exercises TovlSocket over loopback TCP: sockets made on port 0, connecting, accepting, data both
 * ways, half-closing with Release, peer close and reset, refused connections, bind clashes,
 * address lookup and wrapping a descriptor. The sockets do not block, so progress is seen by
 * polling GetStatus or ReadData through within until a deadline. ReadData answers the bytes read,
 * 0 when nothing is there yet, and -1 once the connection is over.
 */
#include "foundation/TovlSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <cerrno>
#include <unistd.h>

#include "support/patience.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Polls `done` for at most kPatience.
template <class F>
bool within(F done) {
  // steady_clock is used so a change of wall-clock time cannot move the deadline.
  const auto end = clock_type::now() + kPatience;
  while (!done()) {
    if (clock_type::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Network byte order, the form remote_ip and LookupAddress give; local_ip is compared in host
// order instead.
const unsigned long kLoopback = htonl(INADDR_LOOPBACK);

unsigned short local_port(TovlSocket& s) {
  ConnectionData cd{};
  // Port 0 at construction lets the system pick, and GetAddresses reports the port actually bound.
  s.GetAddresses(&cd);
  return cd.local_port;
}

// A listener, a client connected to it and the accepted server side.
struct pair_fixture {
  // Members are built in declaration order, so the listener is bound before the constructor body
  // reads its port.
  TovlSocket listener{0, true};
  TovlSocket client{0, false};
  std::unique_ptr<TovlSocket> server;

  pair_fixture() {
    client.Connect(kLoopback, local_port(listener));
    EXPECT_TRUE(within([&] { return client.GetStatus() == kSockConnected; }));
    // A connection waiting to be accepted shows as kSockConnecting on the listener.
    EXPECT_TRUE(within([&] { return listener.GetStatus() == kSockConnecting; }));
    // Accept hands back a new socket, owned here, or nullptr when none is waiting.
    server.reset(listener.Accept());
    EXPECT_TRUE(server);
  }

  // Reads from `s` until `n` bytes came, a bounded number of tries.
  static std::string read_n(TovlSocket& s, size_t n) {
    std::string got;
    char buf[256];
    within([&] {
      const long r = s.ReadData(buf, sizeof buf);
      if (r > 0) got.append(buf, static_cast<size_t>(r));
      // Stops on enough bytes or on -1; on timeout the shorter text is returned for the caller to
      // compare.
      return got.size() >= n || r < 0;
    });
    return got;
  }
};

TEST(TovlSocket, NewClientStaysMadeWithoutPolling) {
  TovlSocket s(0, false);
  EXPECT_GE(s.fd, 0);
  EXPECT_EQ(kSockMade, s.GetStatus());
  EXPECT_EQ(0, s.GetOSError());
  EXPECT_FALSE(s.ReceivedRelease());
}

TEST(TovlSocket, ConnectsOnLoopbackAndCarriesDataBothWays) {
  pair_fixture p;
  ASSERT_TRUE(p.server);
  EXPECT_EQ(kSockConnected, p.server->GetStatus());
  // The listener is idle again and has nothing more to hand out.
  EXPECT_EQ(kSockMade, p.listener.GetStatus());
  EXPECT_EQ(nullptr, p.listener.Accept());
  EXPECT_EQ(kSockMade, p.listener.status);

  EXPECT_EQ(5, p.client.WriteData("hello", 5));
  EXPECT_EQ("hello", pair_fixture::read_n(*p.server, 5));
  EXPECT_EQ(3, p.server->WriteData("abc", 3));
  EXPECT_EQ("abc", pair_fixture::read_n(p.client, 3));
  char buf[8];
  EXPECT_EQ(0, p.client.ReadData(buf, sizeof buf));  // nothing there now

  ConnectionData cd{};
  p.client.GetAddresses(&cd);
  EXPECT_EQ(local_port(p.listener), cd.remote_port);
  EXPECT_EQ(kLoopback, cd.remote_ip);
  EXPECT_EQ(INADDR_LOOPBACK, cd.local_ip);
}

TEST(TovlSocket, PeerCloseIsSeenThroughReceivedReleaseThenReleaseEndsIt) {
  pair_fixture p;
  ASSERT_TRUE(p.server);
  p.server->WriteData("bye", 3);
  p.server.reset();  // shutdown and close
  EXPECT_EQ("bye", pair_fixture::read_n(p.client, 3));
  char buf[8];
  // The peer's close is not a -1: ReadData keeps answering 0 and ReceivedRelease turns true, while
  // the status stays kSockConnected until this side calls Release.
  EXPECT_TRUE(within([&] { return p.client.ReadData(buf, sizeof buf) == 0 && p.client.ReceivedRelease(); }));
  EXPECT_EQ(0, p.client.ReadData(buf, sizeof buf));
  EXPECT_EQ(kSockConnected, p.client.GetStatus());
  p.client.Release();
  EXPECT_TRUE(p.client.sent_release);
  // Once both sides have released, reads answer -1 and the status becomes kSockClosed.
  EXPECT_EQ(-1, p.client.ReadData(buf, sizeof buf));
  EXPECT_EQ(kSockClosed, p.client.GetStatus());
}

TEST(TovlSocket, ReleaseHalfClosesAndTheOtherDirectionStillWorks) {
  pair_fixture p;
  ASSERT_TRUE(p.server);
  p.client.Release();
  char buf[8];
  // The server sees the client's release, yet its own direction stays open.
  EXPECT_TRUE(within([&] { return p.server->ReadData(buf, sizeof buf) == 0 && p.server->ReceivedRelease(); }));
  EXPECT_EQ(2, p.server->WriteData("ok", 2));
  EXPECT_EQ("ok", pair_fixture::read_n(p.client, 2));
  EXPECT_EQ(kSockConnected, p.client.GetStatus());
}

TEST(TovlSocket, ResetPeerEndsTheConnectionAndASendRaisesNoSignal) {
  pair_fixture p;
  ASSERT_TRUE(p.server);
  linger lg{1, 0};
  // A zero linger time makes the following close send a reset instead of a normal end.
  setsockopt(p.server->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(p.server->fd);  // abortive close: the peer gets a reset
  p.server->fd = -1;
  char buf[8];
  long r = 0;
  EXPECT_TRUE(within([&] { return (r = p.client.ReadData(buf, sizeof buf)) != 0; }));
  EXPECT_EQ(-1, r);
  EXPECT_EQ(kSockClosed, p.client.GetStatus());
  EXPECT_EQ(ECONNRESET, p.client.GetOSError());  // kept, for the owner to tell
  // Sending into the dead connection fails with a result, not SIGPIPE.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, p.client.WriteData("x", 1));
}

TEST(TovlSocket, RefusedConnectionIsClosedNeverConnected) {
  // A bound socket that does not listen: connecting to it is refused, and
  // nobody else can take the port meanwhile.
  TovlSocket closed_port(0, false);
  TovlSocket s(0, false);
  s.Connect(kLoopback, local_port(closed_port));
  int st = 0;
  // st is set inside the lambda so the status that ended the wait can be checked.
  EXPECT_TRUE(within([&] { st = s.GetStatus(); return st != kSockConnecting; }));
  EXPECT_EQ(kSockClosed, st);
  EXPECT_EQ(ECONNREFUSED, s.GetOSError());
  char buf[4];
  EXPECT_EQ(kSockClosed, s.GetStatus());
  s.ReadData(buf, sizeof buf);
  EXPECT_NE(kSockConnected, s.GetStatus());
}

TEST(TovlSocket, DisconnectLeavesClosedForGood) {
  pair_fixture p;
  ASSERT_TRUE(p.server);
  // Disconnect answers 0 and the closed status persists; a never-connected socket closes too.
  EXPECT_EQ(0, p.client.Disconnect());
  EXPECT_EQ(kSockClosed, p.client.GetStatus());
  EXPECT_EQ(kSockClosed, p.client.GetStatus());
  TovlSocket fresh(0, false);
  fresh.Disconnect();
  EXPECT_EQ(kSockClosed, fresh.GetStatus());
}

TEST(TovlSocket, BindingATakenPortFailsWithError) {
  TovlSocket first(0, true);
  TovlSocket second(local_port(first), true);
  // The clash shows as kSockError rather than kSockClosed, with the errno kept for GetOSError.
  EXPECT_EQ(kSockError, second.GetStatus());
  EXPECT_EQ(EADDRINUSE, second.GetOSError());
}

TEST(TovlSocket, LookupAddress) {
  EXPECT_EQ(kLoopback, TovlSocket::LookupAddress("127.0.0.1"));
  EXPECT_EQ(inet_addr("10.1.2.3"), TovlSocket::LookupAddress("10.1.2.3"));
  // Names under .invalid never resolve; such names and nullptr both give 0.
  EXPECT_EQ(0u, TovlSocket::LookupAddress("no-such-host.invalid"));
  EXPECT_EQ(0u, TovlSocket::LookupAddress(nullptr));
}

TEST(TovlSocket, WrappedDescriptorIsConnectedAndNonBlocking) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  // Wrapping an open descriptor marks it connected at once, and the read below shows it does not
  // block.
  TovlSocket a(sv[0]);
  EXPECT_EQ(kSockConnected, a.GetStatus());
  char buf[4];
  EXPECT_EQ(0, a.ReadData(buf, sizeof buf));  // would block: answers at once
  ::close(sv[1]);
}

}  // namespace
