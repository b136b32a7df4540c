// One IPv4 TCP socket that never blocks. A connection attempt is started
// and then polled with GetStatus; reads return what has arrived (possibly
// nothing) and writes hand over what the system takes (possibly nothing).
// Failures show in the state (and, for unexpected ones, one line on
// standard error); nothing here raises an alert or throws.
#pragma once

// Connection states.
enum {
  kSockMade = 1,        // client: made, not connecting; listener: idle
  kSockConnecting = 2,  // client: attempt running; listener: a peer waits
  kSockConnected = 3,
  kSockClosed = 4,      // ended: Disconnect, refused, reset, unreachable...
  kSockError = 5        // a system call failed unexpectedly; see GetOSError
};

struct ConnectionData {
  unsigned int local_ip;     // host byte order
  unsigned short local_port; // host byte order
  unsigned int remote_ip;    // network byte order, as the system reports it
  unsigned short remote_port;// host byte order
};

class TovlSocket {
 public:
  // A non-blocking socket bound to `port` on every local address (0: any
  // free port); with `listen` it also listens (backlog 128).
  TovlSocket(unsigned short port, bool listen);
  // Wraps an already connected descriptor (state 3, non-blocking).
  explicit TovlSocket(int fd);
  // Shuts both directions down and closes the descriptor.
  virtual ~TovlSocket();
  TovlSocket(const TovlSocket&) = delete;
  TovlSocket& operator=(const TovlSocket&) = delete;

  // Nothing to start or stop on this platform.
  static bool StartupNetworking(bool init);
  static void ShutdownNetworking(bool shut);

  // Polls without waiting while connecting (or, for a listener, while idle)
  // and returns the state.
  int GetStatus();
  // The error number of a failure (state 5), or of an ordinary end that
  // came with one (state 4: refused, reset, timed out...); 0 when none did.
  int GetOSError() const { return os_error; }
  // True once a read found that the peer ended its sending.
  bool ReceivedRelease() const { return received_release; }

  // Starts a connection to `ip` (network byte order, as LookupAddress
  // gives it) and `port` (host byte order).
  void Connect(unsigned long ip, unsigned short port);
  // Count read (> 0), 0 when nothing is there now (or the peer ended its
  // sending: see ReceivedRelease), -1 when the connection ended or failed.
  long ReadData(void* buffer, long length);
  // Count the system took (0 included), -1 when the connection ended or
  // failed. Never raises SIGPIPE.
  long WriteData(const void* buffer, long length);
  // Shuts both directions down; the state becomes 4.
  int Disconnect();
  // Ends this side's sending (half-close).
  void Release();
  void GetAddresses(ConnectionData* out);
  // IPv4 address in network byte order; 0 when the name is unknown.
  static unsigned long LookupAddress(const char* host);
  // Takes a waiting connection from a listener; null when there is none.
  TovlSocket* Accept();

  int fd;
  int status;
  int os_error;
  bool received_release;
  bool sent_release;
  bool listener;

 private:
  void fail(const char* fmt, int value);
};

// Formatted print that prints nothing; always 0.
int printf_null(const char* format, ...);
