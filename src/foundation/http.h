// The polled HTTP/1.1 download client: six numbered slots, each fetching
// one file by GET into a local file, advanced one non-blocking step per call
// of http_class::net_check. Answers: 0 running, 1 done (2xx and every byte
// announced by Content-Length written and the file closed), 2 failed. Every
// failure except the idle time-out writes a report to the log; a transfer
// that keeps getting bytes, but too few of them, fails too (the floor
// below).
//
// The body of a 2xx answer goes into a new temporary file beside the
// destination (its name + ".part-<pid>-<n>"), which replaces the
// destination only once the whole body is written and closed; a failed or
// abandoned transfer removes it and leaves the destination as it was. Any
// other answer fails with its status as soon as its header block is in:
// its body, an error page, is never waited for.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class TovlSocket;

// The highest port a proxy can have; a proxy is used only on ports 1 to it.
constexpr int kMaxPort = 65535;

// When a transfer is given up for want of bytes (net_watch below): after
// kNetIdleSeconds of silence, or once it has stayed under the floor of
// kNetFloorBytesPerSecond bytes a second for kNetFloorSeconds on end.
constexpr float kNetIdleSeconds = 30.0f;
constexpr int64_t kNetFloorBytesPerSecond = 1000;
constexpr int kNetFloorSeconds = 30;
// A pause: at least this long without body bytes (net_watch). A sender of
// tenths never pauses; one of whole seconds pauses before every piece,
// which spares it only while its bytes keep the floor's rate.
constexpr double kNetPauseSeconds = 0.5;
// How late one piece may come to a transfer that a pause spares (net_watch):
// the floor's bytes of this long count in its favour. A sender just over
// the floor is only a few bytes ahead of it right after a long stall, and
// one late piece must not put it behind.
constexpr double kNetLateSeconds = 0.5;
// Longest header block accepted from a server.
constexpr size_t kMaxHeaderBlock = 65536;
// Bytes taken off the connection per step.
constexpr long kReadChunk = 65536;

// A host name as it may go into a request and be looked up: letters,
// digits, '.', '-' and '_' (which names in the wild do hold), nothing else
// (no blank, no line end that would add a header line), and not empty.
bool plain_host_name(const std::string& h);

// The seconds clock of the idle time-out. The default is a monotonic clock;
// tests put their own in its place to move time without waiting.
using net_clock_fn = double (*)();
net_clock_fn set_net_clock(net_clock_fn clock);
double net_run_time();

// What a transfer's body brought in the span the floor judges: `bytes`,
// every one that came in the last `seconds`.
struct net_rate_count {
  int64_t bytes = 0;
  double seconds = 0;
};

// The body bytes of a transfer by the whole second of the clock they came
// in, over its last kNetFloorSeconds + 1 seconds, each second with the
// moments of its first and last arrival: what the floor counts, at a fixed
// cost however long the transfer runs.
class net_rate_window {
 public:
  // A window that starts empty at `start` (seconds of net_run_time).
  explicit net_rate_window(double start);
  double start() const { return start_; }
  // Counts `bytes` as come at `now`; a clock that went back counts them in
  // the newest second.
  void add(double now, int64_t bytes);
  // The bytes that came over the kNetFloorSeconds up to `now`, and the
  // span counted: kNetFloorSeconds, or more when the second that holds the
  // span's start had arrivals before it. A second counts whole once any of
  // its bytes came after the span's start, and the span then reaches back
  // to its first arrival, so that the count is always the true count of
  // the span it gives. Bytes that came exactly kNetFloorSeconds before
  // `now` are past when nothing later came in their second; when something
  // did, they count, over a span of exactly kNetFloorSeconds. (The span's
  // start is `now` less kNetFloorSeconds as the clock's doubles round it,
  // which may put such bytes a hair inside the span.)
  net_rate_count last_seconds(double now) const;

 private:
  struct second_count {
    int64_t bytes = 0;
    double first = 0;  // when the second's first and last bytes came
    double last = 0;
  };
  static constexpr int kSlots = kNetFloorSeconds + 1;
  second_count counts_[kSlots];
  double start_;
  int64_t newest_;  // the whole second that the newest count belongs to
};

// Whether a transfer still gets bytes enough to go on, on the seconds of
// net_run_time. Every rule that ends a transfer for want of bytes is here:
// - Silence: a transfer that hears nothing for kNetIdleSeconds ends, counted
//   from its start until its header block ended, then from its last body
//   bytes. It ends quietly: a server that went away is no news.
// - Slowness: a transfer is under the floor while its body brought fewer
//   than kNetFloorBytesPerSecond bytes a second over the last
//   kNetFloorSeconds (net_rate_window::last_seconds: every byte of them
//   counts, whenever in its second it came). It is first judged once its
//   body's first byte is kNetFloorSeconds old, so that those seconds are
//   all the body's: the wait for the answer and for that byte is silence,
//   never slowness. It ends once it has been under the floor for
//   kNetFloorSeconds on end, so no transfer ends as too slow before it is
//   twice that past its first body byte.
// - A pause forgiven: a pause (kNetPauseSeconds or more without body bytes)
//   that ends while the transfer is under the floor is what put it there, not
//   a slow sender. From its end the transfer is spared as long as the bytes
//   since then, those that ended it included, and the floor's bytes of
//   kNetLateSeconds keep the floor's rate (a later pause counts from its own
//   end once they fell behind). It ends at the first moment it is under the
//   floor for kNetFloorSeconds on end and not spared. The allowance is for a
//   sender just over the floor: at 1,010 bytes a second in whole-second
//   pieces, the bytes since a pause are only 10 bytes a piece ahead of the
//   floor, and one piece 30 ms late would put them behind. So a stall shorter
//   than the idle time-out never ends a transfer that brings the floor's rate
//   after it, whether in tenths or in pieces seconds apart, each up to a
//   quarter of a second early or late. A sender under the floor still falls
//   behind, the later the nearer it is to the floor: at 990 bytes a second,
//   50 s after the pause. Bursts far apart (5,000 bytes every 29 s) are ended
//   about a minute after the first byte; and a spell back over the floor ends
//   what the pause spared, so fast bytes after a pause never excuse slow ones
//   later.
// Where a verdict depends on when the transfer is looked at: a spell under
// the floor starts at the first look, a judgement or bytes, that finds the
// transfer under it. The driver judges every transfer at least every 50 ms
// and the window at every frame, so a spell starts at most that late, which
// rarely changes a verdict near the floor. A moment the transfer became too
// slow is found at the next bytes or the next judgement, whichever is first,
// and its count is the count of that moment.
class net_watch {
 public:
  enum verdict { kGoesOn, kSilent, kTooSlow };
  // A transfer that starts at `start`.
  explicit net_watch(double start);
  // The header block ended at `now`, or body bytes came then.
  void heard(double now, int64_t body_bytes);
  // What the transfer's bytes say at `now`. Once kTooSlow, recent() holds
  // the count of the moment it became too slow.
  verdict judge(double now);
  const net_rate_count& recent() const { return recent_; }

 private:
  // Notes at `now` whether the transfer is under the floor.
  void weigh(double now);
  // Whether the bytes since the end of the forgiven pause, with the
  // allowance for one late piece, keep the floor's rate at `now`.
  bool spared(double now) const;
  // Ends the transfer as too slow when, at `now`, it has been under the
  // floor for kNetFloorSeconds on end and is not spared.
  void settle(double now);

  double last_heard_;
  std::optional<net_rate_window> rate_;  // none until the body's first byte
  double last_body_ = 0;                 // when body bytes last came
  std::optional<double> under_since_;    // under the floor since then, on end
  std::optional<double> back_since_;     // the end of the forgiven pause
  int64_t back_bytes_ = 0;               // body bytes since, its own included
  bool too_slow_ = false;
  net_rate_count recent_;
};

// One request in flight.
class down_class {
 public:
  down_class(const char* server, unsigned short port, const char* path, bool post,
             const std::map<std::string, std::string>& request_headers, const char* body,
             int body_len, const char* dest);
  ~down_class();
  down_class(const down_class&) = delete;
  down_class& operator=(const down_class&) = delete;

  // One step: send, receive, parse, write.
  void DoProcessing();

  bool IsComplete() const { return content_length >= 0 && content_length == bytes_written; }
  bool IsErr() const;
  bool IsClosed() const;
  // Where the request stands, as the error report shows it: 0 no socket,
  // 1 connecting, 2 socket error, 3 closed, 4 sending the request, 5 header
  // block ended, 6 waiting for the header block.
  int Stage() const;
  // The error number of the report.
  int OSErr() const;
  // Closes the temporary file, keeping a failed close as the error.
  void CloseDest();
  // For a complete transfer: closes the temporary file and renames it over
  // the destination, keeping a failed close or rename as the error.
  void CommitDest();
  // What the transfer's bytes say at `now` (net_watch). Too slow fails it
  // (too_slow, error ETIMEDOUT).
  net_watch::verdict Judge(double now);

  TovlSocket* socket;
  std::string request;   // request bytes not yet sent
  std::string received;  // received bytes not yet consumed
  bool header_done;
  int status_code;
  std::string response;
  // Response header lines of the final response: lower-case name to value.
  std::map<std::string, std::string> headers;
  int dest_file;  // descriptor of the open temporary file; -1 when none
  std::string dest_path;
  std::string temp_path;  // the temporary file while it exists; "" otherwise
  int os_err;
  int64_t content_length;  // -1 while unknown
  int64_t bytes_written;
  // Most body bytes the file may take; -1 for no limit. A 2xx answer
  // announced larger, or growing larger, fails with EFBIG, and nothing
  // beyond the limit is written.
  int64_t max_body = -1;
  // The answer failed because it was larger than max_body (a write refused
  // for lack of room fails with EFBIG too, but is no fault of the answer).
  bool over_limit = false;
  // The transfer failed because it came too slowly (watch().recent() holds
  // the count that showed it).
  bool too_slow = false;
  const net_watch& watch() const { return watch_; }

 private:
  void ParseHeader();
  void HeaderLine(const std::string& line);
  void EndHeaderBlock();
  void WriteBody(const char* data, size_t len);
  void Fault(int err);

  net_watch watch_;
  size_t block_bytes_;      // bytes of the header block being read
  bool length_seen_;        // a Content-Length line came in this block
  bool length_bad_;         // one was not plain digits, or two differed
  int64_t length_value_;
};

class http_class {
 public:
  // One step of the transfer on `slot` of `dir` from `server` into `dest`.
  // `max_body`, when not negative, is the most bytes the file may have; it
  // is taken when the transfer starts.
  int net_check(int slot, std::string server, std::string dir, const std::string& dest,
                long long max_body = -1);
  // Ends the transfer running on `slot`, if any: its partial file is
  // removed, and the next request on the slot starts afresh. True when one
  // was running.
  bool end_transfer(int slot);

  bool UseProxy(const char* host, unsigned short port) const;
  unsigned short ProxyPort(const char* host, unsigned short port) const;
  const char* ProxyHost(const char* host, unsigned short port) const;

  std::string proxy_host;
  std::string proxy_port;
  int proxy_port_int = 0;
  down_class* slot[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
};

extern http_class http;
// Host-name endings for which the proxy is bypassed (empty in this program).
extern std::vector<std::string> gProxyExclude;

// ---- Why a transfer failed ---------------------------------------------------
// Each slot keeps a record of its last transfer: where it went and, once
// it failed, why, in terms a user can act on.
enum net_failure_kind {
  kNetNoFailure = 0,  // the transfer runs, completed, or none was made yet
  kNetRefused,        // the connection was refused (nothing listens there)
  kNetNoSuchHost,     // a name could not be looked up (detail: the proxy's, when it was)
  kNetTimedOut,       // nothing came for kNetIdleSeconds, or connecting timed out
  kNetUnreachable,    // no route to the host or its network
  kNetHttpStatus,     // an answer other than 2xx (status; detail: its reason phrase)
  kNetClosedEarly,    // the connection ended before the whole answer was in
  kNetBadAnswer,      // an answer that is not HTTP/1.1 as this client takes it
  kNetRequestRefused, // the request was never made (detail: why)
  kNetOtherError,     // anything else (os_err: its error number)
  kNetUnusable,       // set by a caller: the answer came whole but cannot be used (detail: why)
  kNetTooLarge,       // a 2xx answer larger than the transfer's body limit (detail: the limit)
  kNetLongerThanAnnounced,  // more body bytes came than the Content-Length announced
  kNetReset,          // the connection was reset, by the server or a proxy on the way
  kNetTooSlow,        // under the floor: only `bytes` came in the last `seconds`
};
struct net_failure {
  int kind = kNetNoFailure;
  std::string host;     // the server asked, printable
  std::string proxy;    // "host:port" of the proxy the request went through; "" without one
  std::string file;     // the path asked for, printable
  std::string detail;   // see the kinds
  int status = 0;       // kNetHttpStatus: the status code
  int os_err = 0;       // kNetOtherError: the error number
  long long bytes = 0;  // kNetTooSlow: the body bytes that came in the last `seconds`
  double seconds = 0;
  unsigned long serial = 0;  // failures over all slots so far in the run, this one included
};
// The record of `slot`'s last transfer (an empty record for a slot out of
// 0..5).
const net_failure& net_last_failure(int slot);
// The record as one line of text: the host, the proxy when there is one,
// and the cause ("www.example.com through the proxy 10.0.0.1:3128:
// connection refused").
std::string net_failure_text(const net_failure& f);
// The cause alone ("connection refused", "HTTP status 404 Not Found").
std::string net_failure_cause(const net_failure& f);
// Forgets every slot's record and the count of failures (a program starts
// so; tests start each case so).
void net_forget_failures();

// The request path as sent: every byte other than the unreserved
// characters and '/' is percent-encoded, except a '%' followed by two hex
// digits, which is an escape already and goes as it is.
std::string net_encode_path(const std::string& path);
