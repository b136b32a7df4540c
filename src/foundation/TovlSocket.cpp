/*
 * Runs one non-blocking IPv4 TCP socket on POSIX calls, keeping the outcome of every call in the
 * state number and os_error instead of throwing. A client is built in state 1; Connect moves it to
 * 2, and GetStatus polls until it becomes 3 or 4. A listener in state 1 is polled by GetStatus
 * until a peer waits (state 2); Accept then wraps the new descriptor in state 3 and puts the
 * listener back to 1. ReadData and WriteData sort error numbers three ways: would-block or EINTR
 * return 0, the ends_connection numbers give state 4, and anything else goes through fail to state
 * 5.
 */
#include "foundation/TovlSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Error numbers that are ordinary ends of a connection: state 4, silently,
// the number kept so that the owner can say why it ended.
bool ends_connection(int err) {
  // Any number not listed here, EPIPE among them, falls to fail and state 5.
  switch (err) {
    case ECONNABORTED:
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETRESET:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

// Both are checked because the two constants may differ on some systems.
bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// If F_GETFL fails, the descriptor is left blocking, with no report.
void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// Each failure returns at once with state 5; a descriptor that was created stays open until the
// destructor closes it.
TovlSocket::TovlSocket(unsigned short port, bool listen)
    : fd(-1), status(kSockMade), os_error(0), received_release(false),
      sent_release(false), listener(false) {
  // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("LINUX: NET: I could not even create the socket! Uh-oh!\n", 0);
    return;
  }
  int one = 1;
  // TCP_NODELAY sends small writes at once; a failure here is only printed.
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    std::printf("-----------------------Could not set TCP_NODELAY on port %d-------------\n",
                port);
  // Lets a listener bind again to a port whose old connections are still in TIME_WAIT.
  if (listen) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fail("LINUX: NET: I could not even bind the socket! Uh-oh!\n", 0);
    return;
  }
  // Set after bind, so that a later connect returns EINPROGRESS instead of waiting.
  set_nonblocking(fd);
  if (listen) {
    listener = true;
    if (::listen(fd, 128) != 0) fail("LINUX: NET: I could not start listening! Uh-oh!\n", 0);
  }
}

// The state is taken as 3 without any check of the descriptor.
TovlSocket::TovlSocket(int descriptor)
    : fd(descriptor), status(kSockConnected), os_error(0), received_release(false),
      sent_release(false), listener(false) {
  set_nonblocking(fd);
}

TovlSocket::~TovlSocket() {
  // fd is -1 only when socket() itself failed.
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

// Records errno, reports it on standard error and moves to state 5. The
// format's one number is `value`, or errno when the format names none.
void TovlSocket::fail(const char* fmt, int value) {
  // Read before fprintf, which may change errno.
  const int err = errno;
  std::fprintf(stderr, fmt, value ? value : err);
  os_error = err;
  status = kSockError;
}

bool TovlSocket::StartupNetworking(bool /*init*/) { return true; }
void TovlSocket::ShutdownNetworking(bool /*shut*/) {}

int TovlSocket::GetStatus() {
  // A readable listener means a connection waits (2); other events with no POLLIN give 4. Once it
  // has left state 1, only Accept puts it back.
  if (listener && status == kSockMade) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, 0);
    if (r < 0) {
      fail("LINUX: NET: Some sort of socket error! %d\n", r);
    } else if (r > 0) {
      status = (p.revents & POLLIN) ? kSockConnecting : kSockClosed;
    }
    return status;
  }
  // Only a client in state 2 has anything to poll.
  if (status != kSockConnecting || listener) return status;

  pollfd p{fd, POLLOUT | POLLPRI, 0};
  const int r = poll(&p, 1, 0);
  if (r < 0) {
    fail("LINUX: NET: Some sort of socket error while connecting! %d\n", r);
    return status;
  }
  if (r == 0) return status;
  // A failed attempt also reports the socket writable; only the pending
  // error of the socket tells a refused connection from a made one.
  int err = 0;
  socklen_t len = sizeof err;
  // If getsockopt itself fails, its own errno is used as the reason.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  const bool clean = (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP | POLLNVAL | POLLPRI));
  if (err == 0 && clean) {
    status = kSockConnected;
  } else {
    // Keep the reason of the failed attempt for the owner's report.
    if (err != 0) os_error = err;
    // State 4, not 5: a refused or unreachable peer is an ordinary end.
    status = kSockClosed;
  }
  return status;
}

// The state is set first, so an immediate success can raise it to 3 and fail can lower it to 5.
void TovlSocket::Connect(unsigned long ip, unsigned short port) {
  status = kSockConnecting;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // `ip` is already in network order, so unlike the port it is not converted.
  addr.sin_addr.s_addr = static_cast<in_addr_t>(ip);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    status = kSockConnected;
    return;
  }
  // EINPROGRESS is the usual answer on a non-blocking socket; GetStatus finishes the attempt.
  if (would_block(errno) || errno == EINPROGRESS) return;
  fail("LINUX: NET: Some sort of connect error! %d\n", 0);
}

long TovlSocket::ReadData(void* buffer, long length) {
  const ssize_t n = recv(fd, buffer, static_cast<size_t>(length), 0);
  if (n > 0) return n;
  // recv gives 0 when the peer has ended its sending. The socket closes (-1, state 4) only once
  // Release has also been called; until then 0 is returned, just as when no data is there.
  if (n == 0) {
    received_release = true;
    if (sent_release) {
      status = kSockClosed;
      return -1;
    }
    return 0;
  }
  // EINTR counts as "nothing now"; the caller simply reads again later.
  if (would_block(errno) || errno == EINTR) return 0;
  if (ends_connection(errno)) {
    os_error = errno;
    status = kSockClosed;
    return -1;
  }
  fail("LINUX: NET: Some sort of error while recving! %d\n", 0);
  return -1;
}

long TovlSocket::WriteData(const void* buffer, long length) {
  // MSG_NOSIGNAL: a peer that reset the connection gives an error number,
  // never SIGPIPE.
  const ssize_t n = send(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
  // 0 also comes from a zero length.
  if (n >= 0) return n;
  if (would_block(errno) || errno == EINTR) return 0;
  if (ends_connection(errno)) {
    os_error = errno;
    status = kSockClosed;
    return -1;
  }
  fail("LINUX: NET: Some sort of error while sending! %d\n", 0);
  return -1;
}

// State 4 even when shutdown fails; the descriptor stays open until the destructor.
int TovlSocket::Disconnect() {
  const int r = shutdown(fd, SHUT_RDWR);
  status = kSockClosed;
  return r;
}

// sent_release is set even on failure, so a later zero-length read still closes the socket.
void TovlSocket::Release() {
  if (shutdown(fd, SHUT_WR) != 0) {
    os_error = errno;
    status = kSockError;
  }
  sent_release = true;
}

void TovlSocket::GetAddresses(ConnectionData* out) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // A failed call leaves the zeroed address, so those fields come out 0.
  getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  out->remote_ip = addr.sin_addr.s_addr;
  out->remote_port = ntohs(addr.sin_port);
  addr = sockaddr_in{};
  len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  out->local_ip = ntohl(addr.sin_addr.s_addr);
  out->local_port = ntohs(addr.sin_port);
}

unsigned long TovlSocket::LookupAddress(const char* host) {
  if (!host) return 0;
  const in_addr_t direct = inet_addr(host);
  if (direct != INADDR_NONE) return direct;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return 0;
  unsigned long ip = 0;
  // The first IPv4 result wins.
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr) {
      ip = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(res);
  return ip;
}

TovlSocket* TovlSocket::Accept() {
  const int nfd = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  // Reset whether or not accept succeeded, so the next GetStatus polls again.
  status = kSockMade;
  if (nfd < 0) return nullptr;
  return new TovlSocket(nfd);
}

int printf_null(const char* /*format*/, ...) { return 0; }
