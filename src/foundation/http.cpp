#include "foundation/http.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/TovlSocket.h"
#include "foundation/io_errors.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/log.h"

http_class http;
std::vector<std::string> gProxyExclude;

namespace {

// Result code of the report for a transfer that has no socket.
constexpr int kErrNoConnection = 20009;
// Result code for a server or proxy name that cannot be resolved.
constexpr int kErrHostUnknown = 20011;

const char* const kVersionText = "Velkaro 8.50 RC-1";

int inited_any = 0;
int soc_inited = 0;
// One receive buffer shared by every slot: a step copies it out (or writes
// it to the file) before it returns.
char readChunk[kReadChunk];

double monotonic_seconds() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
net_clock_fn g_clock = monotonic_seconds;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim_blanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A Content-Length value: digits only, blanks around allowed. False for
// anything else, a sign or a value beyond 64 bits included.
bool parse_length(const std::string& raw, int64_t* out) {
  const std::string v = trim_blanks(raw);
  if (v.empty()) return false;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    if (n > (INT64_MAX - 9) / 10) return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

// "HTTP/" version, one blank, exactly three digits, then the end of the
// line or a blank and the reason phrase.
bool parse_status_line(const std::string& line, int* code, std::string* reason) {
  if (line.compare(0, 5, "HTTP/") != 0) return false;
  // The code is looked for after the version's blank, not at a fixed
  // column, so a version text of another length is still read right.
  const size_t sp = line.find(' ');
  if (sp == std::string::npos || sp + 4 > line.size()) return false;
  for (size_t i = sp + 1; i < sp + 4; ++i)
    if (line[i] < '0' || line[i] > '9') return false;
  if (sp + 4 < line.size() && line[sp + 4] != ' ') return false;
  *code = (line[sp + 1] - '0') * 100 + (line[sp + 2] - '0') * 10 + (line[sp + 3] - '0');
  *reason = sp + 5 <= line.size() ? line.substr(sp + 5) : std::string();
  return true;
}

std::string ip_text(unsigned long ip) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&ip);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// ---- Failure records ----
// Bytes of a name, a path or a reason phrase that a record keeps.
constexpr size_t kShownChars = 200;

net_failure g_failures[6];
unsigned long g_failure_serial = 0;

std::string shown(const std::string& s) { return printable_start(s.data(), s.size(), kShownChars); }

// A span in seconds as the floor's cause gives it: whole, or to a tenth,
// rounded up so that the span named holds the one counted.
std::string seconds_text(double seconds) {
  const long long tenths = static_cast<long long>(std::ceil(seconds * 10 - 1e-6));
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
}

// A new transfer on `s`: its record names where it goes and no failure.
void record_start(int s, const std::string& server, const std::string& dir) {
  net_failure& f = g_failures[s];
  f = net_failure();
  f.host = shown(server);
  f.file = shown(dir);
  if (http.UseProxy(server.c_str(), 80))
    f.proxy = shown(http.proxy_host) + ":" + std::to_string(http.proxy_port_int);
}

void record_failure(int s, int kind) {
  g_failures[s].kind = kind;
  g_failures[s].serial = ++g_failure_serial;
}

// Why the transfer `d` on `s` failed, told from what it holds when it ends.
void record_failure_of(int s, const down_class& d) {
  net_failure& f = g_failures[s];
  if (d.too_slow) {
    f.bytes = d.watch().recent().bytes;
    f.seconds = d.watch().recent().seconds;
    return record_failure(s, kNetTooSlow);
  }
  if (d.over_limit) {
    const int64_t mib = int64_t{1} << 20;
    f.detail = d.max_body > 0 && d.max_body % mib == 0 ? std::to_string(d.max_body / mib) + " MiB"
                                                       : std::to_string(d.max_body) + " bytes";
    return record_failure(s, kNetTooLarge);
  }
  if (d.os_err == kErrHostUnknown) {
    // Through a proxy, the name looked up is the proxy's.
    if (!f.proxy.empty()) f.detail = shown(http.proxy_host);
    return record_failure(s, kNetNoSuchHost);
  }
  if (d.header_done && d.status_code >= 100 && (d.status_code < 200 || d.status_code > 299)) {
    f.status = d.status_code;
    f.detail = shown(d.response);
    return record_failure(s, kNetHttpStatus);
  }
  const int err = d.OSErr();
  switch (err) {
    case ECONNREFUSED:
      return record_failure(s, kNetRefused);
    case ETIMEDOUT:
      return record_failure(s, kNetTimedOut);
    case ECONNRESET:
      return record_failure(s, kNetReset);
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
      return record_failure(s, kNetUnreachable);
    case EPROTO:
      return record_failure(s, kNetBadAnswer);
    case ECONNABORTED:
    case ENETRESET:
    case 0:
      // The client closes the connection itself once the announced body is
      // in; bytes beyond it came with that last read.
      if (d.header_done && d.content_length >= 0 && d.bytes_written > d.content_length)
        return record_failure(s, kNetLongerThanAnnounced);
      return record_failure(s, kNetClosedEarly);
    default:
      f.os_err = err;
      return record_failure(s, kNetOtherError);
  }
}

}  // namespace

const net_failure& net_last_failure(int slot) {
  static const net_failure kNone;
  return slot >= 0 && slot < 6 ? g_failures[slot] : kNone;
}

void net_forget_failures() {
  for (net_failure& f : g_failures) f = net_failure();
  g_failure_serial = 0;
}

std::string net_failure_cause(const net_failure& f) {
  std::string cause;
  switch (f.kind) {
    case kNetNoFailure: cause = "no failure"; break;
    case kNetRefused: cause = "connection refused"; break;
    case kNetNoSuchHost:
      cause = "no such host";
      if (!f.detail.empty()) cause += " (" + f.detail + ")";
      break;
    case kNetTimedOut: cause = "timed out"; break;
    case kNetUnreachable: cause = "no route to the host or its network"; break;
    case kNetHttpStatus:
      cause = "HTTP status " + std::to_string(f.status);
      if (!f.detail.empty()) cause += " " + f.detail;
      break;
    case kNetClosedEarly: cause = "the connection closed before the whole answer came"; break;
    case kNetBadAnswer: cause = "the answer could not be read as HTTP/1.1"; break;
    case kNetOtherError: cause = error_str(f.os_err); break;
    case kNetTooLarge: cause = "the answer is larger than " + f.detail; break;
    case kNetLongerThanAnnounced:
      cause = "the answer held more body bytes than its Content-Length announced";
      break;
    case kNetReset: cause = "the connection was reset (by the server or a proxy on the way)"; break;
    case kNetTooSlow:
      cause = "too slow: " + std::to_string(f.bytes) + (f.bytes == 1 ? " byte" : " bytes") +
              " came in the last " + seconds_text(f.seconds) + " s, fewer than " +
              std::to_string(kNetFloorBytesPerSecond) + " a second";
      break;
    default: cause = f.detail; break;
  }
  return cause;
}

std::string net_failure_text(const net_failure& f) {
  const std::string cause = net_failure_cause(f);
  std::string where = f.host;
  if (!f.proxy.empty()) where += " through the proxy " + f.proxy;
  return where.empty() ? cause : where + ": " + cause;
}

bool plain_host_name(const std::string& h) {
  if (h.empty()) return false;
  for (char c : h) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

net_clock_fn set_net_clock(net_clock_fn clock) {
  return std::exchange(g_clock, clock ? clock : monotonic_seconds);
}

double net_run_time() { return g_clock(); }

std::string net_encode_path(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto is_hex = [](char h) {
    return (h >= '0' && h <= '9') || (h >= 'A' && h <= 'F') || (h >= 'a' && h <= 'f');
  };
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    // A path that is already encoded (a server list may give "%20" for a
    // blank) keeps its escapes; a '%' that starts none is encoded itself.
    const bool escape = c == '%' && i + 2 < path.size() && is_hex(path[i + 1]) &&
                        is_hex(path[i + 2]);
    if (plain || escape) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ---- net_rate_window -------------------------------------------------------

namespace {

int64_t whole_second(double t) { return static_cast<int64_t>(std::floor(t)); }

// The place of `second` in a ring of `slots` counts (seconds before the
// clock's zero included).
int ring_slot(int64_t second, int slots) {
  const int64_t r = second % slots;
  return static_cast<int>(r < 0 ? r + slots : r);
}

}  // namespace

net_rate_window::net_rate_window(double start) : start_(start), newest_(whole_second(start)) {}

void net_rate_window::add(double now, int64_t bytes) {
  const int64_t second = whole_second(now);
  if (second > newest_) {
    // The seconds since the newest count received nothing; after a gap as
    // long as the ring, nothing it held is left.
    const int64_t gap = std::min<int64_t>(second - newest_, kSlots);
    for (int64_t s = second - gap + 1; s <= second; ++s) counts_[ring_slot(s, kSlots)] = {};
    newest_ = second;
  }
  second_count& c = counts_[ring_slot(newest_, kSlots)];
  // Arrivals keep their order within the second, whatever the clock did.
  const double at = std::max(now, c.bytes ? c.last : static_cast<double>(newest_));
  if (c.bytes == 0) c.first = at;
  c.last = at;
  c.bytes += bytes;
}

net_rate_count net_rate_window::last_seconds(double now) const {
  const double start = now - kNetFloorSeconds;
  double from = start;
  int64_t total = 0;
  for (int64_t s = newest_ - kSlots + 1; s <= newest_; ++s) {
    const second_count& c = counts_[ring_slot(s, kSlots)];
    if (c.bytes == 0 || c.last <= start) continue;
    total += c.bytes;
    from = std::min(from, c.first);
  }
  return {total, now - from};
}

// ---- net_watch -------------------------------------------------------------

namespace {

// Whether `bytes` over `seconds` keep the floor's rate. The tolerance
// covers the rounding of the span itself.
constexpr double kFloorTolerance = 1e-6;
bool keeps_floor(int64_t bytes, double seconds) {
  return static_cast<double>(bytes) + kFloorTolerance >=
         static_cast<double>(kNetFloorBytesPerSecond) * seconds;
}

// The longest span over which `bytes` keep the floor's rate.
double floor_span(int64_t bytes) {
  return (static_cast<double>(bytes) + kFloorTolerance) /
         static_cast<double>(kNetFloorBytesPerSecond);
}

// What a pause's spare counts in the transfer's favour: the floor's bytes
// of kNetLateSeconds.
constexpr int64_t kLateBytes =
    static_cast<int64_t>(static_cast<double>(kNetFloorBytesPerSecond) * kNetLateSeconds);

}  // namespace

net_watch::net_watch(double start) : last_heard_(start) {}

void net_watch::heard(double now, int64_t body_bytes) {
  last_heard_ = now;
  if (body_bytes <= 0 || too_slow_) return;
  if (!rate_) {
    rate_.emplace(now);
    last_body_ = now;
  }
  // The moments since the last bytes, as they were without these.
  settle(now);
  if (too_slow_) return;
  // A pause that ends while the transfer is under the floor counts from
  // here, unless the bytes since an earlier one still keep the floor's
  // rate: they are ahead, and stay ahead of those from here on.
  if (under_since_ && now - last_body_ >= kNetPauseSeconds && !spared(now)) {
    back_since_ = now;
    back_bytes_ = 0;
  }
  if (back_since_) back_bytes_ += body_bytes;
  rate_->add(now, body_bytes);
  last_body_ = now;
  // The count is highest right after bytes came: a transfer that reaches
  // the floor only for a moment between two judgements is seen to.
  weigh(now);
}

void net_watch::weigh(double now) {
  if (!rate_ || now - rate_->start() < kNetFloorSeconds) return;
  // The floor's rate over the span counted: a span that reaches back
  // further (see last_seconds) asks for as many more bytes.
  const net_rate_count got = rate_->last_seconds(now);
  if (keeps_floor(got.bytes, got.seconds)) {
    under_since_.reset();
    back_since_.reset();  // a later pause puts it under anew
  } else if (!under_since_) {
    under_since_ = now;
  }
}

bool net_watch::spared(double now) const {
  return back_since_ && keeps_floor(back_bytes_ + kLateBytes, now - *back_since_);
}

void net_watch::settle(double now) {
  if (!under_since_ || now - *under_since_ < kNetFloorSeconds || spared(now)) return;
  // Nothing came since the last bytes: it became too slow at the later of
  // its 30 s under the floor and the moment it fell behind since the pause.
  double at = *under_since_ + kNetFloorSeconds;
  if (back_since_) at = std::max(at, *back_since_ + floor_span(back_bytes_ + kLateBytes));
  too_slow_ = true;
  recent_ = rate_->last_seconds(at);
}

net_watch::verdict net_watch::judge(double now) {
  if (too_slow_) return kTooSlow;
  if (now > last_heard_ + kNetIdleSeconds) return kSilent;
  weigh(now);
  settle(now);
  return too_slow_ ? kTooSlow : kGoesOn;
}

// ---- down_class ------------------------------------------------------------

down_class::down_class(const char* server, unsigned short port, const char* path, bool post,
                       const std::map<std::string, std::string>& request_headers,
                       const char* body, int body_len, const char* dest)
    : socket(nullptr), header_done(false), status_code(0), dest_file(-1), os_err(0),
      content_length(-1), bytes_written(0), watch_(net_run_time()), block_bytes_(0),
      length_seen_(false), length_bad_(false), length_value_(0) {
  if (dest) {
    dest_path = app_path + dest;
    if (!dest_path.empty()) set_dir_chars(dest_path);
  }
  const bool proxy = http.UseProxy(server, port);
  const unsigned long ip = TovlSocket::LookupAddress(proxy ? http.proxy_host.c_str() : server);
  if (ip == 0) {
    xer << "Translated server " << printable_text(server ? server : "")
        << " to IP addy: " << ip_text(ip) << " and port = " << port << "\n";
    os_err = kErrHostUnknown;
    return;
  }
  status_code = -1;
  socket = new TovlSocket(0, false);
  socket->Connect(ip, proxy ? static_cast<unsigned short>(http.proxy_port_int) : port);

  request = post ? "POST " : "GET ";
  if (proxy) {
    auto host = request_headers.find("Host");
    request += "http://";
    if (host != request_headers.end()) request += host->second;
  }
  request += net_encode_path(path ? path : "");
  request += " HTTP/1.1\r\n";
  for (const auto& h : request_headers) request += h.first + ": " + h.second + "\r\n";
  if (body) request += "Content-Length: " + std::to_string(body_len) + "\r\n";
  request += "\r\n";
  if (body && body_len > 0) request.append(body, static_cast<size_t>(body_len));
}

down_class::~down_class() {
  if (dest_file >= 0) close(dest_file);
  if (!temp_path.empty()) unlink(temp_path.c_str());
  delete socket;
}

bool down_class::IsErr() const {
  return os_err != 0 || !socket || socket->status == kSockError;
}

bool down_class::IsClosed() const { return socket && socket->status == kSockClosed; }

int down_class::Stage() const {
  if (!socket) return 0;
  switch (socket->status) {
    case kSockConnecting: return 1;
    case kSockError: return 2;
    case kSockClosed: return 3;
    default: break;
  }
  if (!request.empty()) return 4;
  return header_done ? 5 : 6;
}

int down_class::OSErr() const {
  if (os_err) return os_err;
  if (socket) return socket->GetOSError();
  return kErrNoConnection;
}

void down_class::CloseDest() {
  if (dest_file < 0) return;
  if (close(dest_file) != 0 && os_err == 0) os_err = errno;
  dest_file = -1;
}

void down_class::CommitDest() {
  CloseDest();
  if (os_err || temp_path.empty()) return;
  if (rename(temp_path.c_str(), dest_path.c_str()) != 0) {
    os_err = errno;
    return;
  }
  temp_path.clear();
}

// A malformed response: the request ends at once with this error number.
void down_class::Fault(int err) {
  if (os_err == 0) os_err = err;
}

net_watch::verdict down_class::Judge(double now) {
  const net_watch::verdict v = watch_.judge(now);
  if (v == net_watch::kTooSlow) {
    too_slow = true;
    Fault(ETIMEDOUT);
  }
  return v;
}

void down_class::DoProcessing() {
  if (!socket || os_err) return;
  const int st = socket->GetStatus();
  if (st == kSockClosed || st == kSockError) {
    CloseDest();
    return;
  }
  if (st != kSockConnected) return;

  if (!request.empty()) {
    const long n = socket->WriteData(request.data(), static_cast<long>(request.size()));
    if (n > 0) request.erase(0, static_cast<size_t>(n));
  }

  const long n = socket->ReadData(readChunk, kReadChunk);
  if (n <= 0) {
    // The server ended its sending before the announced body was here: no
    // more bytes can come, so the transfer fails now, not after the idle
    // time-out.
    if (n == 0 && socket->ReceivedRelease() && !IsComplete()) {
      socket->Disconnect();
      CloseDest();
    }
    return;
  }
  if (header_done && received.empty()) {
    WriteBody(readChunk, static_cast<size_t>(n));
    return;
  }
  received.append(readChunk, static_cast<size_t>(n));
  if (!header_done) {
    ParseHeader();
    if (!header_done || os_err || IsClosed()) return;
  }
  // Body bytes that came with the header block are written in this step.
  std::string body;
  body.swap(received);
  WriteBody(body.data(), body.size());
}

// Body bytes: with an open file they are written at once; without one they
// stay in `received`.
void down_class::WriteBody(const char* data, size_t len) {
  watch_.heard(net_run_time(), static_cast<int64_t>(len));
  if (content_length >= 0 && socket &&
      static_cast<int64_t>(len) + bytes_written >= content_length && socket->status != kSockClosed)
    socket->Disconnect();  // the whole body is here
  if (len == 0) return;
  if (dest_file < 0) {
    received.append(data, len);
    return;
  }
  if (max_body >= 0 && bytes_written + static_cast<int64_t>(len) > max_body) {
    over_limit = true;
    Fault(EFBIG);
    return;
  }
  size_t done = 0;
  while (done < len) {
    const ssize_t w = write(dest_file, data + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      os_err = w < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  bytes_written += static_cast<int64_t>(done);
}

void down_class::ParseHeader() {
  while (!header_done && !os_err) {
    const size_t eol = received.find("\r\n");
    if (eol == std::string::npos) {
      if (block_bytes_ + received.size() > kMaxHeaderBlock) Fault(EPROTO);
      return;
    }
    block_bytes_ += eol + 2;
    if (block_bytes_ > kMaxHeaderBlock) {
      Fault(EPROTO);
      return;
    }
    const std::string line = received.substr(0, eol);
    received.erase(0, eol + 2);
    if (line.empty())
      EndHeaderBlock();
    else
      HeaderLine(line);
  }
}

void down_class::HeaderLine(const std::string& line) {
  int code = 0;
  std::string reason;
  if (parse_status_line(line, &code, &reason)) {
    status_code = code;
    response = reason;
    return;
  }
  // Continuation lines (leading blank) and lines without a name are ignored.
  if (is_blank(line[0])) return;
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return;
  // Header names are case-insensitive and servers send them in any case:
  // kept in lower case, they are matched whatever case they came in.
  const std::string name = lower(line.substr(0, colon));
  const std::string value = trim_blanks(line.substr(colon + 1));
  if (name == "content-length") {
    int64_t v = 0;
    if (!parse_length(value, &v) || (length_seen_ && v != length_value_)) length_bad_ = true;
    length_seen_ = true;
    length_value_ = v;
  }
  headers.emplace(name, value);
}

void down_class::EndHeaderBlock() {
  if (status_code >= 100 && status_code <= 199) {
    // An informational answer: its header lines do not count, and the final
    // response that may already be buffered behind it is parsed at once.
    headers.clear();
    status_code = -1;
    block_bytes_ = 0;
    length_seen_ = length_bad_ = false;
    length_value_ = 0;
    return;
  }
  header_done = true;
  // No status line, no single valid length, or a transfer coding (which
  // would put framing bytes into the file): the answer cannot be taken.
  if (status_code < 100 || !length_seen_ || length_bad_ || headers.count("transfer-encoding")) {
    Fault(EPROTO);
    return;
  }
  content_length = length_value_;
  if (dest_path.empty()) {
    if (content_length > 0) Fault(ENOENT);
    return;
  }
  if (status_code < 200 || status_code > 299) {
    // A refusal is told by its status: the page that explains it is no
    // file, and a server that trickles it holds nothing up.
    received.clear();
    socket->Disconnect();
    return;
  }
  if (max_body >= 0 && content_length > max_body) {
    over_limit = true;
    Fault(EFBIG);  // announced larger than it may be: not one byte is written
    return;
  }
  // A fresh file of its own, so that neither a link nor another file at
  // that name is written through, and the destination stays whole until
  // the body is.
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        dest_path + ".part-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    dest_file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (dest_file >= 0) {
      temp_path = name;
      return;
    }
    if (errno != EEXIST) break;
  }
  os_err = errno;
}

// ---- http_class ------------------------------------------------------------

bool http_class::UseProxy(const char* host, unsigned short /*port*/) const {
  if (proxy_port_int < 1 || proxy_port_int > kMaxPort || proxy_host.empty()) return false;
  const std::string h = host ? host : "";
  for (const std::string& ex : gProxyExclude) {
    if (ex.empty() || ex.size() > h.size()) continue;
    if (h.compare(h.size() - ex.size(), ex.size(), ex) == 0) return false;
  }
  return true;
}

unsigned short http_class::ProxyPort(const char* host, unsigned short port) const {
  return UseProxy(host, port) ? static_cast<unsigned short>(proxy_port_int & 0xFFFF) : port;
}

const char* http_class::ProxyHost(const char* host, unsigned short port) const {
  return UseProxy(host, port) ? proxy_host.c_str() : host;
}

bool http_class::end_transfer(int s) {
  if (s < 0 || s >= 6 || !slot[s]) return false;
  delete slot[s];
  slot[s] = nullptr;
  return true;
}

int http_class::net_check(int s, std::string server, std::string dir, const std::string& dest,
                          long long max_body) {
  if (s < 0 || s > 5)
    MACIBM_ALERT(0, "Too many download objects requested!", "", "", "", kAlertFatal);

  if (!inited_any) {
    inited_any = 1;
    for (auto& p : slot) p = nullptr;
    TovlSocket::StartupNetworking(ot_inited == 0);
    ot_inited = 1;
    soc_inited = 1;
  }

  if (!slot[s]) {
    // Server names and paths come from a downloaded server list: a bad one
    // is a failed transfer, never the end of the program, and never goes
    // into a request.
    const char* why = nullptr;
    if (!server.empty() && is_path_sep(server.back()))
      why = "the server name ends in a folder separator";
    else if (dir.empty() || !is_path_sep(dir[0]))
      why = "the file path does not begin with a folder separator";
    else if (!plain_host_name(server))
      why = "the server name holds something other than letters, digits, '.', '-' and '_'";
    else if (UseProxy(server.c_str(), 80) && !plain_host_name(proxy_host))
      why = "the proxy name holds something other than letters, digits, '.', '-' and '_'";
    if (why) {
      record_start(s, server, dir);
      g_failures[s].detail = why;
      record_failure(s, kNetRequestRefused);
      xer << "Download refused: " << why << ": server \"" << printable_text(server) << "\", file \""
          << printable_text(dir) << "\", proxy \"" << printable_text(proxy_host) << "\"\n";
      xer.flush();
      return 2;
    }
  }
  for (char& c : server)
    if (is_path_sep(c)) c = '/';
  for (char& c : dir)
    if (is_path_sep(c)) c = '/';

  if (!slot[s]) {
    const std::string version = kVersionText;
    const std::string agent = "Installer-LIN/" + version.substr(version.size() - 4);
    const std::map<std::string, std::string> headers = {
        {"Host", server}, {"User-agent", agent}, {"Connection", "close"}};
    record_start(s, server, dir);
    slot[s] = new down_class(server.c_str(), 80, dir.c_str(), false, headers, nullptr, 0,
                             dest.c_str());
    slot[s]->max_body = max_body;
  }

  down_class* d = slot[s];
  d->DoProcessing();

  if (!d->IsClosed() && !d->IsComplete() && !d->IsErr()) {
    switch (d->Judge(net_run_time())) {
      case net_watch::kGoesOn:
        return 0;
      case net_watch::kSilent:
        record_failure(s, kNetTimedOut);
        end_transfer(s);
        return 2;
      case net_watch::kTooSlow:
        break;  // a failure like any other, with its report
    }
  }
  if (d->status_code >= 200 && d->status_code <= 299 && d->IsComplete() && !d->IsErr()) {
    d->CommitDest();  // a failed close means the bytes may not be on disk
    if (!d->IsErr()) {
      end_transfer(s);
      return 1;
    }
  }
  record_failure_of(s, *d);
  const int stage = d->Stage();
  // Names and the reason phrase come from a server list or a server:
  // none of their bytes may start a log line of its own.
  xer << "HTTP Error for " << printable_text(dest) << "\n"
      << "   server     =" << printable_text(server) << "\n"
      << "   file       =" << printable_text(dir) << "\n"
      << "   IsDone     =" << (stage == 3 ? 1 : 0) << "\n"
      << "   IsComplete =" << (d->IsComplete() ? 1 : 0) << "\n"
      << "   IsErr      =" << (d->IsErr() ? 1 : 0) << "\n"
      << "   GetStat    =" << stage << "\n"
      << "   GetOSErr   =" << d->OSErr() << "\n"
      << "   response   =" << printable_text(d->response) << " (#" << d->status_code << ")\n"
      << "   cause      =" << net_failure_cause(g_failures[s]) << "\n\n";
  xer.flush();
  end_transfer(s);
  return 2;
}
