#include "foundation/http.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TovlSocket.h"
#include "installer/qz_types.h"
#include "shell/log.h"
#include "support/alert_capture.h"
#include "support/fault_server.h"
#include "support/patience.h"
#include "support/program_state.h"
#include "support/temp_dir.h"

namespace {

// The idle time-out's clock, moved by the tests.
double g_now = 1000.0;
double fake_clock() { return g_now; }

const std::string kHost = "files.example";
const std::string kBody = "hello, world\n";

// The body fault_server.py generates for body_size n.
std::string generated(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// One server for the whole suite; each test gets fresh folders, a fresh
// log and the fake clock, and leaves every slot free. A test that counts
// or reads the requests a server received has a server of its own
// (own_server), since a request of an earlier test may still reach the
// shared one after that test ended.
class Http : public program_test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new temp_dir;
    write_file(*fixtures_ / (kHost + "/data/hello.txt"), kBody);
    write_file(*fixtures_ / (kHost + "/case/from_fixture_by_host"), kBody);
    write_file(*fixtures_ / (kHost + "/a b/c d.zip"), "spaced");
    write_file(*fixtures_ / (kHost + "/odd/\xC3\xA4?#%+.zip"), "odd");
    write_file(*fixtures_ / "other.example/data/hello.txt", "other host\n");
    write_file(*fixtures_ / "mirror_2.example/data/hello.txt", "underscore host\n");
    server_ = new fault_server(fixtures_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete fixtures_;
  }

  void SetUp() override {
    ASSERT_NE(0, server_->port()) << "fault server did not start";
    g_now = 1000.0;
    http.proxy_host = "127.0.0.1";
    http.proxy_port_int = server_->port();
    server_->script("{}");
    xer.close();
    xer.clear();
    xer.open(dir_ / "Log.txt", std::ios::out | std::ios::trunc);
  }
  void TearDown() override {
    for (int s = 0; s < 6; ++s) free_slot(s);
    xer.close();
    xer.clear();
  }

  std::string log() {
    xer.flush();
    return read_file(dir_ / "Log.txt");
  }

  // Polls a slot as the frame loop would until it answers, for at most
  // kPatience of real time (the fake clock stands still). -1: no answer.
  int fetch(int slot, const std::string& dir, const std::string& dest,
            const std::string& host = kHost, long long max_body = -1) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
      const int r = http.net_check(slot, host, dir, dest, max_body);
      if (r != 0) return r;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
  }

  // A server of this test's own over the suite's fixtures, made the proxy.
  std::unique_ptr<fault_server> own_server() {
    auto srv = std::make_unique<fault_server>(fixtures_->path());
    http.proxy_port_int = srv->port();
    return srv;
  }

  // Ends a transfer left running by moving the clock past the time-out.
  void free_slot(int s) {
    if (!http.slot[s]) return;
    g_now += 1000.0;
    http.net_check(s, kHost, "/x", "x");
  }

  static temp_dir* fixtures_;
  static fault_server* server_;
  temp_dir dir_;
  seam_guard<net_clock_fn> clock_{set_net_clock, fake_clock};
};

temp_dir* Http::fixtures_ = nullptr;
fault_server* Http::server_ = nullptr;

// ---- the fault server's cases ----------------------------------------------

struct fault_case {
  const char* name;
  const char* behaviour;           // JSON object for the case's path
  int answer;
  const char* file;                // content on success; nullptr: checked apart
  std::vector<const char*> report; // lines the log report holds; empty: no report
};

// What each destination holds before its transfer: a failed transfer
// leaves it so.
const char kPrevious[] = "the previous file";

// Entries of a folder whose names hold ".part-": temporary files left over.
std::vector<std::string> temporaries(const std::string& folder) {
  std::vector<std::string> found;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strstr(e->d_name, ".part-")) found.push_back(e->d_name);
    closedir(d);
  }
  return found;
}

TEST_F(Http, FaultServerCases) {
  const std::string big = generated(300000);
  const std::vector<fault_case> cases = {
      {"plain", R"({"body": "hello, world\n"})", 1, "hello, world\n", {}},
      {"from_fixture_by_host", R"({})", 1, "hello, world\n", {}},
      {"empty_body", R"({"body": ""})", 1, "", {}},
      {"large_body_many_reads", R"({"body_size": 300000})", 1, nullptr, {}},
      // Any other status fails at the header block: its page is never
      // waited for, also when it trickles, and the report names the cause.
      {"not_found", R"({"status": 404, "body": "gone"})", 2, nullptr,
       {"   IsDone     =1\n", "   IsErr      =0\n", "   GetOSErr   =0\n",
        "   response   =Not Found (#404)\n   cause      =HTTP status 404 Not Found\n\n"}},
      {"not_found_page_trickles", R"({"status": 404, "body": "a page that takes a minute", "trickle": 0.2})",
       2, nullptr, {"   IsComplete =0\n", "   cause      =HTTP status 404 Not Found\n\n"}},
      {"redirect_not_followed",
       R"({"status": 301, "body": "", "extra_headers": ["Location: http://elsewhere/"]})", 2, nullptr,
       {"   response   =Moved Permanently (#301)\n"}},
      {"server_error", R"({"status": 503, "body": "busy"})", 2, nullptr, {"(#503)"}},
      {"partial_content_is_2xx", R"({"status": 206, "body": "part"})", 1, "part", {}},
      // Header names in any letter case, blank after the colon optional.
      {"length_lower_case", R"({"body": "hello", "length": "lower"})", 1, "hello", {}},
      {"length_no_blank", R"({"body": "hello", "length": "nospace"})", 1, "hello", {}},
      {"length_blanks_around", R"({"body": "hello", "length": "value", "length_value": "  5  "})", 1,
       "hello", {}},
      {"length_mixed_case_name", R"({"body": "hello", "length": "absent", "extra_headers": ["cOnTeNt-LeNgTh:5"]})",
       1, "hello", {}},
      {"two_equal_lengths", R"({"body": "hello", "length": "two-same"})", 1, "hello", {}},
      // Missing or malformed lengths fail when the header block ends.
      {"length_absent", R"({"body": "hello", "length": "absent"})", 2, nullptr,
       {"   IsErr      =1\n", "   GetStat    =5\n", "   GetOSErr   =71\n", "(#200)"}},
      {"two_different_lengths", R"({"body": "hello", "length": "two-diff"})", 2, nullptr,
       {"   GetOSErr   =71\n"}},
      {"length_with_sign", R"({"body": "hello", "length": "sign"})", 2, nullptr, {"   GetOSErr   =71\n"}},
      {"length_with_letters", R"({"body": "hello", "length": "letters"})", 2, nullptr,
       {"   GetOSErr   =71\n"}},
      {"length_negative", R"({"body": "", "length": "value", "length_value": "-1"})", 2, nullptr,
       {"   GetOSErr   =71\n"}},
      {"length_empty", R"({"body": "", "length": "value", "length_value": ""})", 2, nullptr,
       {"   GetOSErr   =71\n"}},
      {"transfer_coding_refused",
       R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n2\r\nhi\r\n0\r\n\r\n"})",
       2, nullptr, {"   GetOSErr   =71\n"}},
      // 1xx answers are skipped, also when the final answer is already here.
      {"continue_same_read", R"({"body": "after continue", "continue": true})", 1, "after continue", {}},
      {"continue_apart", R"({"body": "after continue", "continue": true, "continue_apart": true})", 1,
       "after continue", {}},
      {"continue_length_does_not_count",
       R"({"raw": "HTTP/1.1 100 Continue\r\nContent-Length: 3\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"})",
       1, "ok", {}},
      // The server ends early: failure at once, with the report.
      {"close_before_length", R"({"body": "hello, world\n", "close_after": 3})", 2, nullptr,
       {"   IsDone     =1\n", "   IsComplete =0\n", "   GetStat    =3\n", "(#200)"}},
      {"close_before_header_end", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Len", "close_after": 0})", 2,
       nullptr, {"   GetStat    =3\n", "(#200)"}},
      {"reset_mid_body", R"({"body_size": 100000, "reset_after": 1000})", 2, nullptr,
       {"   IsDone     =1\n", "   IsComplete =0\n"}},
      {"more_than_announced", R"({"body": "hello", "extra": 4})", 2, nullptr,
       {"   IsComplete =0\n", "   GetStat    =3\n"}},
      {"header_in_pieces", R"({"body": "pieces", "header_pieces": 7, "piece_delay": 0.005})", 1,
       "pieces", {}},
      {"slow_rate", R"({"body_size": 4000, "rate": 40000})", 1, nullptr, {}},
      // Status lines: three digits, else no status line at all.
      {"status_letters", R"({"status_line": "HTTP/1.1 2x0 OK", "body": "hi"})", 2, nullptr,
       {"   GetOSErr   =71\n", "   response   = (#-1)\n"}},
      {"status_four_digits", R"({"status_line": "HTTP/1.1 2000 OK", "body": "hi"})", 2, nullptr,
       {"(#-1)"}},
      {"status_without_reason", R"({"status_line": "HTTP/1.1 200 ", "body": "hi"})", 1, "hi", {}},
      {"no_status_line", R"({"raw": "Content-Length: 2\r\n\r\nhi"})", 2, nullptr, {"(#-1)"}},
      // A reason phrase holding bare line breaks is logged on its own line.
      {"reason_with_line_breaks", R"({"status": 404, "reason": "Not\nFound\rHere", "body": "x"})", 2,
       nullptr,
       {"   response   =Not\\x0aFound\\x0dHere (#404)\n"
        "   cause      =HTTP status 404 Not\\x0aFound\\x0dHere\n\n"}},
      {"header_block_too_long",
       R"({"body": "hi", "extra_headers": ["X-Big: )" "@BIG@" R"("]})", 2, nullptr,
       {"   GetOSErr   =71\n"}},
  };

  std::string script = "{";
  for (const auto& c : cases) {
    std::string b = c.behaviour;
    const size_t at = b.find("@BIG@");
    if (at != std::string::npos) b.replace(at, 5, std::string(70000, 'a'));
    script += std::string(script.size() > 1 ? "," : "") + "\"/case/" + c.name + "\": " + b;
  }
  server_->script(script + "}");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xer.close();
    xer.clear();
    xer.open(dir_ / "Log.txt", std::ios::out | std::ios::trunc);
    const std::string dest = dir_ / (std::string(c.name) + ".out");
    write_file(dest, kPrevious);
    const int slot = 2;
    EXPECT_EQ(c.answer, fetch(slot, std::string("/case/") + c.name, dest));
    EXPECT_EQ(nullptr, http.slot[slot]);
    if (c.answer != 1) {
      EXPECT_EQ(kPrevious, read_file(dest));
    } else if (std::string(c.name) == "large_body_many_reads") {
      EXPECT_EQ(big, read_file(dest));
    } else if (std::string(c.name) == "slow_rate") {
      EXPECT_EQ(generated(4000), read_file(dest));
    } else {
      EXPECT_EQ(c.file, read_file(dest));
    }
    EXPECT_EQ(std::vector<std::string>{}, temporaries(dir_.path()));
    const std::string text = log();
    if (c.report.empty()) {
      EXPECT_EQ("", text);
    } else {
      EXPECT_EQ(0u, text.find("HTTP Error for " + dest + "\n   server     =" + kHost +
                              "\n   file       =/case/" + c.name + "\n"))
          << text;
      for (const char* line : c.report) EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
      // Every line is one of the report's own.
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.empty() || line.rfind("HTTP Error for ", 0) == 0 || line.rfind("   ", 0) == 0)
            << line;
      EXPECT_EQ(std::string::npos, text.find('\r'));
    }
    free_slot(slot);
  }
}

// ---- request bytes ----------------------------------------------------------

TEST_F(Http, RequestBytesThroughTheProxy) {
  const auto srv = own_server();
  ASSERT_NE(0, srv->port());
  const std::string dest = dir_ / "hello.txt";
  ASSERT_EQ(1, fetch(0, "/data/hello.txt", dest));
  EXPECT_EQ(kBody, read_file(dest));
  EXPECT_EQ(std::vector<std::string>{"GET http://files.example/data/hello.txt HTTP/1.1\r\n"
                                     "Connection: close\r\n"
                                     "Host: files.example\r\n"
                                     "User-agent: Installer-LIN/RC-1\r\n"
                                     "\r\n"},
            srv->requests());
}

TEST_F(Http, RequestBytesDirect) {
  // net_check always asks port 80; the request object itself takes any
  // port, which is how a direct request reaches the test server.
  const std::map<std::string, std::string> headers = {
      {"Host", kHost}, {"User-agent", "Installer-LIN/RC-1"}, {"Connection", "close"}};
  const auto srv = own_server();
  ASSERT_NE(0, srv->port());
  http.proxy_port_int = 0;
  const std::string dest = dir_ / "direct.txt";
  down_class d("127.0.0.1", static_cast<unsigned short>(srv->port()), "/data/hello.txt", false,
               headers, nullptr, 0, dest.c_str());
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!d.IsComplete() && !d.IsErr() && !d.IsClosed() && std::chrono::steady_clock::now() < end)
    d.DoProcessing();
  EXPECT_TRUE(d.IsComplete());
  d.CommitDest();
  EXPECT_EQ(kBody, read_file(dest));
  EXPECT_EQ(std::vector<std::string>{"GET /data/hello.txt HTTP/1.1\r\n"
                                     "Connection: close\r\n"
                                     "Host: files.example\r\n"
                                     "User-agent: Installer-LIN/RC-1\r\n"
                                     "\r\n"},
            srv->requests());
}

TEST_F(Http, PathsArePercentEncodedAndSeparatorsBecomeSlashes) {
  struct {
    const char* dir;
    const char* sent;
    const char* body;
  } cases[] = {
      {"/a b/c d.zip", "/a%20b/c%20d.zip", "spaced"},
      {":a b:c d.zip", "/a%20b/c%20d.zip", "spaced"},
      {"\\data\\hello.txt", "/data/hello.txt", "hello, world\n"},
      {"/odd/\xC3\xA4?#%+.zip", "/odd/%C3%A4%3F%23%25%2B.zip", "odd"},
      // A folder that a server list gives already encoded stays as it is.
      {"/a%20b/c%20d.zip", "/a%20b/c%20d.zip", "spaced"},
      {":a%20b:c d.zip", "/a%20b/c%20d.zip", "spaced"},
  };
  const auto srv = own_server();
  ASSERT_NE(0, srv->port());
  size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string dest = dir_ / "enc.out";
    EXPECT_EQ(1, fetch(1, c.dir, dest));
    EXPECT_EQ(c.body, read_file(dest));
    const std::vector<std::string> requests = srv->requests();
    ASSERT_EQ(++asked, requests.size());
    EXPECT_EQ("GET http://files.example" + std::string(c.sent) + " HTTP/1.1\r\n",
              requests.back().substr(0, requests.back().find("\r\n") + 2));
  }
  EXPECT_EQ("/AZaz09-._~/%21%2A%27%28%29%3B%3D%26%40", net_encode_path("/AZaz09-._~/!*'();=&@"));
  // Only '%' and two hex digits (either case) make an escape.
  EXPECT_EQ("/%4a%4A%252g%25%41/100%25/%254", net_encode_path("/%4a%4A%2g%%41/100%/%4"));
}

TEST_F(Http, PathWithALineBreakIsEncodedAndLoggedOnOneLine) {
  const auto srv = own_server();
  ASSERT_NE(0, srv->port());
  EXPECT_EQ(2, fetch(2, "/case/line\r\nbreak", dir_ / "x"));
  ASSERT_EQ(1u, srv->requests().size());
  EXPECT_EQ(0u, srv->requests()[0].find("GET http://files.example/case/line%0D%0Abreak "));
  EXPECT_NE(std::string::npos, log().find("\n   file       =/case/line\\x0d\\x0abreak\n"))
      << log();
}

TEST_F(Http, HostNameDecidesWhichFileIsServed) {
  const auto srv = own_server();
  ASSERT_NE(0, srv->port());
  const std::string dest = dir_ / "other.txt";
  EXPECT_EQ(1, fetch(0, "/data/hello.txt", dest, "other.example"));
  EXPECT_EQ("other host\n", read_file(dest));
  // A host name may hold '_'.
  EXPECT_EQ(1, fetch(0, "/data/hello.txt", dest, "mirror_2.example"));
  EXPECT_EQ("underscore host\n", read_file(dest));
  ASSERT_EQ(2u, srv->requests().size());
  EXPECT_EQ(0u, srv->requests()[1].find(
                    "GET http://mirror_2.example/data/hello.txt HTTP/1.1\r\n"
                    "Connection: close\r\nHost: mirror_2.example\r\n"));
}

// ---- proxy rule ---------------------------------------------------------------

TEST_F(Http, ProxyIsUsedOnlyWithHostAndAPortFrom1To65535) {
  struct {
    const char* host;
    int port;
    bool used;
  } cases[] = {
      {"proxy.example", 8080, true}, {"proxy.example", 1, true},   {"proxy.example", 65535, true},
      {"proxy.example", 0, false},   {"proxy.example", -1, false}, {"proxy.example", 65536, false},
      {"proxy.example", 70000, false}, {"", 8080, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    http.proxy_host = c.host;
    http.proxy_port_int = c.port;
    EXPECT_EQ(c.used, http.UseProxy("files.example", 80));
    EXPECT_EQ(c.used ? static_cast<unsigned short>(c.port) : 80, http.ProxyPort("files.example", 80));
    EXPECT_EQ(c.used ? std::string(c.host) : "files.example", http.ProxyHost("files.example", 80));
  }
  http.proxy_host = "proxy.example";
  http.proxy_port_int = 8080;
  gProxyExclude = {".local.example", "", "much.longer.name.than.the.host.example"};
  EXPECT_FALSE(http.UseProxy("box.local.example", 80));
  EXPECT_TRUE(http.UseProxy("box.remote.example", 80));
  gProxyExclude.clear();
}

// ---- idle time-out by the clock -------------------------------------------------

TEST_F(Http, SilentServerTimesOutAfterThirtySecondsWithoutReport) {
  server_->script(R"({"/stall/body": {"body": "hello, world\n", "stall_after": 2},
                      "/stall/header": {"stall_before": true}})");
  const std::string dest = dir_ / "stall.out";
  // Body bytes arrive, then silence.
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(0, http.net_check(3, kHost, "/stall/body", dest));
    if (http.slot[3]->bytes_written == 2) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(2, http.slot[3]->bytes_written);
  EXPECT_EQ(13, http.slot[3]->content_length);
  // The bytes so far are in a temporary file of their own beside it.
  EXPECT_FALSE(exists(dest));
  ASSERT_EQ(1u, temporaries(dir_.path()).size());
  const std::string part = dir_ / temporaries(dir_.path())[0];
  EXPECT_EQ(0u, part.rfind(dest + ".part-" + std::to_string(getpid()) + "-", 0)) << part;
  struct stat st;
  ASSERT_EQ(0, lstat(part.c_str(), &st));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0644u & ~mask, st.st_mode & 0777);
  g_now += 30.0;
  EXPECT_EQ(0, http.net_check(3, kHost, "/stall/body", dest));
  g_now += 0.5;
  EXPECT_EQ(2, http.net_check(3, kHost, "/stall/body", dest));
  EXPECT_EQ(nullptr, http.slot[3]);
  // Nothing of the partial body is left.
  EXPECT_FALSE(exists(dest));
  EXPECT_EQ(std::vector<std::string>{}, temporaries(dir_.path()));

  // No header block at all: counted from the start.
  EXPECT_EQ(0, http.net_check(4, kHost, "/stall/header", dest));
  g_now += 29.0;
  EXPECT_EQ(0, http.net_check(4, kHost, "/stall/header", dest));
  g_now += 1.5;
  EXPECT_EQ(2, http.net_check(4, kHost, "/stall/header", dest));
  EXPECT_EQ("", log());
}

// ---- the floor under a transfer's rate ------------------------------------------

// Runs a transfer of a gated answer in steps of 1/per_second s on the
// fake clock: by step k of the transfer the server has let sent(k) body
// bytes through, or nothing at all, not even the header, while sent(k) is
// negative. At each step the transfer is first asked with only what came
// before; then that step's bytes are let through and waited for. So what
// the transfer is judged on never hangs on how fast the server or the
// machine is. Returns the answer and the step it came at ({-1, k} when
// the bytes of step k did not come).
struct timed_answer {
  int answer;
  int step;
};
timed_answer run_by_steps(fault_server& srv, int slot, const std::string& path,
                          const std::string& dest, const std::function<long long(int)>& sent,
                          int last, int per_second) {
  const double start = g_now;
  long long let_through = -1;
  for (int k = 0; k <= last; ++k) {
    g_now = start + static_cast<double>(k) / per_second;
    int r = http.net_check(slot, kHost, path, dest);
    if (r != 0) return {r, k};
    const long long allowed = sent(k);
    if (allowed == let_through) continue;
    let_through = allowed;
    srv.allow(allowed);
    if (allowed < 0) continue;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      r = http.net_check(slot, kHost, path, dest);
      if (r != 0) return {r, k};
      const down_class& d = *http.slot[slot];
      if (d.header_done && d.bytes_written >= allowed) break;
      if (std::chrono::steady_clock::now() >= end) return {-1, k};
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return {0, last};
}

// The bytes let through by tenth k when `per_second` come at each whole
// second from second `from` on (the first at `from` + 1), and nothing at
// all, not even the header, before second `from`.
std::function<long long(int)> steady_after(int from, long long per_second) {
  return [=](int k) { return k < 10 * from ? -1 : per_second * (k / 10 - from); };
}

// The bytes let through by tenth k when `lead` come with the header, then
// nothing until second `pause`, then `per_second` at each whole second
// from there on.
std::function<long long(int)> stall_then(long long lead, int pause, long long per_second) {
  return [=](int k) { return k < 10 * pause ? lead : lead + per_second * (k / 10 - pause + 1); };
}

// The bytes let through by tenth k when they come in tenths at
// per_second(t) bytes a second.
std::function<long long(int)> tenths_at(std::function<long long(double)> per_second) {
  return [=](int k) {
    long long bytes = 0;
    for (int j = 0; j <= k; ++j) bytes += per_second(j / 10.0) / 10;
    return bytes;
  };
}

// The bytes let through by step k when a piece of `size` bytes comes at
// each of `steps`.
std::function<long long(int)> pieces_at(long long size, std::vector<int> steps) {
  return [=](int k) {
    long long pieces = 0;
    for (int step : steps) pieces += step <= k ? 1 : 0;
    return size * pieces;
  };
}

// The bytes let through by step k of 50 ms when a piece of `size` bytes
// comes at each whole second from the first on, each up to 50 ms early or
// late by a fixed draw, except at the seconds of [quiet_from, quiet_to).
std::function<long long(int)> jittered_pieces(long long size, int quiet_from, int quiet_to) {
  std::vector<int> steps;
  std::minstd_rand draw(47);
  for (int second = 1; second <= 200; ++second) {
    const int late = static_cast<int>(draw() % 3) - 1;
    if (second < quiet_from || second >= quiet_to) steps.push_back(20 * second + late);
  }
  return pieces_at(size, steps);
}

// The steps, `per_second` a second, of pieces every `every` s from `from`
// to `to` s (both included), the n-th of them (from 0) `late` s late.
std::vector<int> every_steps(int per_second, int every, int from, int to, int n = -1,
                             double late = 0) {
  std::vector<int> steps;
  for (int t = from, i = 0; t <= to; t += every, ++i)
    steps.push_back(static_cast<int>(std::lround((t + (i == n ? late : 0)) * per_second)));
  return steps;
}

std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A transfer fails once it has stayed under the floor (fewer than 30,000
// bytes over the last 30 s) for 30 s on end, judged from 30 s after its
// body's first byte: so never before a minute past that byte. A slow
// start, stalls under 30 s, bursts and a rate at the floor keep it,
// whatever it brought before; so does a pause while it is under the
// floor, as long as the bytes since its end keep the floor's rate. A
// failure says how many bytes came over how long and that this is too
// slow, with the report, which names it, in the log; the destination
// stays as it was.
TEST_F(Http, TransferUnderTheFloorFails) {
  const auto srv = own_server();
  ASSERT_NE(0, srv->port());
  const std::string via = kHost + " through the proxy 127.0.0.1:" + std::to_string(srv->port());
  const struct {
    const char* name;
    long long body;
    std::function<long long(int)> sent;  // body bytes let through by step k
    int answer;
    int at;             // the step the answer comes at
    const char* cause;  // of a failure
    int per_second = 10;  // steps a second
  } rows[] = {
      // Each failure comes 60 s after the body's first byte (at 20 s here).
      {"a byte every 20 s", 5000, [](int k) { return k / 200; }, 2, 800,
       "too slow: 1 byte came in the last 30 s, fewer than 1000 a second"},
      {"half the floor", 100000, steady_after(0, 500), 2, 610,
       "too slow: 14500 bytes came in the last 30 s, fewer than 1000 a second"},
      // Each piece ends a pause. The bytes since the first pause under the
      // floor, at 31 s, fall behind its rate, less the allowance for a
      // late piece, 50 pieces later.
      {"just under the floor", 100000, steady_after(0, 990), 2, 820,
       "too slow: 29700 bytes came in the last 30 s, fewer than 1000 a second"},
      // Pieces every tenth: the second that holds the span's start has
      // bytes on both sides of it, so all of them count, over a longer span.
      {"just under the floor, in pieces", 100000, [](int k) { return 99LL * (k + 1); }, 2, 600,
       "too slow: 29700 bytes came in the last 30 s, fewer than 1000 a second"},
      // The burst at 58 s ends a pause: spared while it keeps the floor's
      // rate, with the allowance for a late piece, for 5.5 s.
      {"5000 bytes every 29 s", 100000, [](int k) { return 5000LL * (k / 290 + 1); }, 2, 636,
       "too slow: 5000 bytes came in the last 30 s, fewer than 1000 a second"},
      // Under from the first judgement, at 30 s, as the brisk seconds
      // begin: the pause they end came before, and spares nothing.
      {"brisk for 5 s at 1200 bytes a second, then silent for 25 s, over and over", 100000,
       tenths_at([](double t) { return std::fmod(t, 30.0) < 5 ? 1200 : 0; }), 2, 600,
       "too slow: 6000 bytes came in the last 30 s, fewer than 1000 a second"},
      // Under from 55.1 s, when the fast seconds start to leave the window;
      // the byte at 85 s spares it for half a second.
      {"40 s at 2000 bytes a second, then a byte every 5 s", 100000,
       [](int k) { return k < 400 ? 200LL * (k + 1) : 80000 + (k - 400) / 50; }, 2, 856,
       "too slow: 6 bytes came in the last 30 s, fewer than 1000 a second"},
      // Full speed for 5 s, then a byte every 10 s: under the floor once
      // the fast seconds leave the window, 32 s in.
      {"under the floor once a fast start is 30 s past", 100000,
       [](int k) { return k < 50 ? 10000LL * (k / 10 + 1) : 50000 + (k / 10 - 4) / 10; }, 2, 620,
       "too slow: 3 bytes came in the last 30 s, fewer than 1000 a second"},
      {"silent for 10 s, then a byte every 5 s", 5000,
       [](int k) { return k < 100 ? -1 : (k - 100) / 50 + 1; }, 2, 700,
       "too slow: 5 bytes came in the last 30 s, fewer than 1000 a second"},
      {"silent for 20 s, then just under the floor", 100000, steady_after(20, 990), 2, 1020,
       "too slow: 29700 bytes came in the last 30 s, fewer than 1000 a second"},
      // Under the floor after a stall, the bytes since it soon fall behind.
      {"1010 bytes each second to 39 s, silent until 68 s, then 950 each second", 200000,
       [](int k) {
         return k < 400 ? 1010LL * (k / 10 + 1) : k < 680 ? 40400 : 40400 + 950LL * (k / 10 - 67);
       },
       2, 790, "too slow: 10450 bytes came in the last 30 s, fewer than 1000 a second"},
      // A pause while just under the floor is forgiven as long as the bytes
      // since keep its rate, with the allowance for a late piece: at 990
      // bytes a second, for 50 s.
      {"1500 bytes a second in tenths to 40 s, 990 to 90 s, a 1 s pause, then 990", 200000,
       tenths_at([](double t) { return t < 40 ? 1500 : t >= 90 && t < 91 ? 0 : 990; }), 2, 1411,
       "too slow: 29799 bytes came in the last 30.1 s, fewer than 1000 a second"},
      {"at the floor", 40000, steady_after(0, 1000), 1, 400, nullptr},
      {"slow but steady above the floor", 44000, steady_after(0, 1100), 1, 400, nullptr},
      // A piece comes every 1.005 s: just before each, the last 30 s hold
      // 29 of them, under the floor for a moment.
      {"1010 bytes a second in pieces each 5 ms late", 70700,
       [](int k) { return 1010LL * (k / 201 + 1); }, 1, 69 * 201, nullptr, 200},
      {"a 20 s pause, then full speed", 600000,
       [](int k) { return k < 150 ? 20000LL * (k / 10 + 1) : k < 350 ? 300000 : 600000; }, 1, 350,
       nullptr},
      {"100 bytes a second for 29 s, then full speed", 100000,
       [](int k) { return k < 290 ? 100LL * (k / 10) : 100000; }, 1, 290, nullptr},
      // Stalls under 30 s after the first bytes, each followed by more than
      // the floor's rate: under the floor for a while, never for 30 s.
      {"100 bytes, 20 s of silence, then 2500 bytes a second", 150000, stall_then(100, 20, 2500),
       1, 790, nullptr},
      {"1400 bytes, 27 s of silence, then 1200 bytes a second", 80000,
       stall_then(1400, 27, 1200), 1, 920, nullptr},
      // A pause while under the floor, then the floor's rate or more: the
      // bytes since the pause keep up, however they come.
      {"1500 bytes a second in tenths, silent for 22 s after 40 s", 150000,
       tenths_at([](double t) { return t < 40 || t >= 62 ? 1500 : 0; }), 1, 1219, nullptr},
      {"1200 bytes a second in tenths, a 15 s stall after 40 s", 100000,
       tenths_at([](double t) { return t < 40 || t >= 55 ? 1200 : 0; }), 1, 983, nullptr},
      {"1200 bytes a second in tenths, a 25 s stall after 40 s", 100000,
       tenths_at([](double t) { return t < 40 || t >= 65 ? 1200 : 0; }), 1, 1083, nullptr},
      // Just over the floor, a pause of 2 s alone keeps it under for 30 s.
      {"1020 bytes a second in tenths, a 2 s pause after 40 s", 80000,
       tenths_at([](double t) { return t < 40 || t >= 42 ? 1020 : 0; }), 1, 804, nullptr},
      // The second pause comes after the bytes since the first fell
      // behind: they count from its end.
      {"1500 bytes a second, silent for 22 s after 40 s and for 8 s after 70 s", 150000,
       tenths_at([](double t) { return t < 40 || (t >= 62 && t < 70) || t >= 78 ? 1500 : 0; }),
       1, 1299, nullptr},
      {"1200 bytes a second with a 20 s stall every 60 s", 120000,
       tenths_at([](double t) { return std::fmod(t, 60.0) < 40 ? 1200 : 0; }), 1, 1399, nullptr},
      {"1100 bytes a second in jittered pieces, a 25 s stall after 40 s", 100000,
       jittered_pieces(1100, 41, 66), 1, 2319, nullptr, 20},
      {"1010 bytes a second in jittered pieces, a 20 s stall after 40 s", 80800,
       jittered_pieces(1010, 41, 61), 1, 2001, nullptr, 20},
      // Right after a stall of 29 s, the bytes since are only a few
      // hundredths of a second ahead of the floor's rate: one late piece
      // must not put them behind.
      {"1010-byte pieces each second to 39 s, silent until 68 s, the one due at 70 s 30 ms late",
       60600,
       pieces_at(1010, joined(every_steps(100, 1, 0, 39), every_steps(100, 1, 68, 87, 2, 0.03))),
       1, 8700, nullptr, 100},
      {"2020-byte pieces every 2 s to 38 s, a 29 s silence, the third after it 50 ms late", 60600,
       pieces_at(2020, joined(every_steps(20, 2, 0, 38), every_steps(20, 2, 67, 85, 2, 0.05))),
       1, 1700, nullptr, 20},
      // The silence before the body counts from the header block's end.
      {"the header at 10 s, the body's first byte at 35 s", 50000,
       [](int k) { return k < 100 ? -1 : k < 350 ? 0 : 5000LL * (k / 10 - 34); }, 1, 440,
       nullptr},
      // Back over the floor, a new spell under it owes nothing to the
      // pause before: the fast bytes since then spare nothing.
      {"a stall, 20 s at 5000 bytes a second, then half the floor", 300000,
       tenths_at([](double t) { return t < 40 ? 1500 : t < 62 ? 0 : t < 82 ? 5000 : 500; }), 2,
       1389, "too slow: 14950 bytes came in the last 30 s, fewer than 1000 a second"},
      // Each delivery starts the idle time-out anew.
      {"40000 bytes every 20 s", 160000, [](int k) { return 40000LL * (k / 200 + 1); }, 1, 600,
       nullptr},
      {"30000 bytes every 29.9 s", 120000, [](int k) { return 30000LL * (k / 299 + 1); }, 1,
       3 * 299, nullptr},
      // Each burst comes late in its second, and the floor looks at it
      // 29.6 s later: every byte of it counts.
      {"40000 bytes every 29.6 s, late in a second", 200000,
       [](int k) { return k < 9 ? 0 : 40000LL * ((k - 9) / 296 + 1); }, 1, 9 + 4 * 296, nullptr},
      // A slow start costs nothing: neither the silence before the header
      // nor the one between the header and the body.
      {"silent for 6 s, then 1.5 KB a second", 60000, steady_after(6, 1500), 1, 460, nullptr},
      {"silent for 12 s, then 1.5 KB a second", 60000, steady_after(12, 1500), 1, 520, nullptr},
      {"silent for 25 s, then 1.5 KB a second", 60000, steady_after(25, 1500), 1, 650, nullptr},
      {"the header at once, nothing for 27 s, then 5 KB a second", 100000,
       [](int k) { return k < 280 ? 0 : 5000LL * (k / 10 - 27); }, 1, 470, nullptr},
  };
  std::string script = "{";
  for (size_t i = 0; i < std::size(rows); ++i)
    script += std::string(i ? "," : "") + "\"/floor/" + std::to_string(i) +
              "\": {\"gated\": true, \"body_size\": " + std::to_string(rows[i].body) + "}";
  srv->script(script + "}");
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.name);
    xer.close();
    xer.clear();
    xer.open(dir_ / "Log.txt", std::ios::out | std::ios::trunc);
    srv->allow(r.sent(0));
    g_now = 10000.0 * static_cast<double>(i + 1);
    const std::string dest = dir_ / "floor.out";
    write_file(dest, kPrevious);
    const auto sent = [&r](int k) { return std::min(r.sent(k), r.body); };
    const timed_answer got = run_by_steps(*srv, 4, "/floor/" + std::to_string(i), dest, sent,
                                          150 * r.per_second, r.per_second);
    EXPECT_EQ(r.answer, got.answer);
    EXPECT_EQ(r.at, got.step);
    EXPECT_EQ(nullptr, http.slot[4]);
    EXPECT_EQ(std::vector<std::string>{}, temporaries(dir_.path()));
    const net_failure& f = net_last_failure(4);
    if (r.answer == 1) {
      EXPECT_EQ(generated(static_cast<size_t>(r.body)), read_file(dest));
      EXPECT_EQ(kNetNoFailure, f.kind);
      EXPECT_EQ("", log());
    } else {
      EXPECT_EQ(kPrevious, read_file(dest));
      EXPECT_EQ(kNetTooSlow, f.kind);
      EXPECT_EQ(via + ": " + r.cause, net_failure_text(f));
      EXPECT_NE(std::string::npos, log().find("   IsErr      =1\n   GetStat    =5\n"
                                              "   GetOSErr   =" + std::to_string(ETIMEDOUT) +
                                              "\n   response   =OK (#200)\n"
                                              "   cause      =" + r.cause + "\n\n"))
          << log();
    }
    free_slot(4);
  }
}

// A moment the transfer became too slow never hangs on when the caller
// asks. Judged only as bytes come, bursts of 5,000 bytes every 7 s (714 a
// second) are under the floor from 35 s. Each burst ends a pause and
// spares the transfer for 5.5 s, the last half second the allowance for a
// late piece; after the burst at 63 s that lasts until 68.5 s, 33.5 s into
// the run under the floor. The burst at 70 s shows it: the transfer ends
// with the count of 68.5 s, though that burst would spare it anew.
TEST(NetWatch, AMomentUnderTheFloorBetweenJudgementsIsFoundAtTheNextBytes) {
  net_watch w(0.0);
  double ended = -1;
  for (double t = 0; t <= 100; t += 7) {
    w.heard(t, 5000);
    if (w.judge(t) == net_watch::kTooSlow) {
      ended = t;
      break;
    }
  }
  EXPECT_EQ(70, ended);
  EXPECT_EQ(20000, w.recent().bytes);  // the bursts of 42, 49, 56 and 63 s
  EXPECT_NEAR(30, w.recent().seconds, 1e-6);
}

// A stall shorter than the idle time-out never ends a sender that keeps
// the floor's rate after it, polled like the drivers, every 10 ms: pieces
// a second or two apart, each up to 50 ms early or late (a quarter of a
// second at the floor's own rate), after a stall of up to 29.5 s that
// follows 40 s of the same. Each row runs 40 fixed draws.
TEST(NetWatch, AStallNeverEndsASenderThatKeepsTheFloorWhateverThePiecesLateness) {
  const struct {
    int64_t per_second;
    int every;      // seconds between pieces
    double jitter;  // each piece up to this early or late
  } senders[] = {{1010, 1, 0.05}, {1020, 1, 0.05}, {1010, 2, 0.05}, {1000, 1, 0.25},
                 {1000, 2, 0.25}};
  for (const auto& sender : senders) {
    for (const double stall : {25.0, 27.0, 28.0, 29.0, 29.5}) {
      // The silence between two pieces stays under the idle time-out.
      if (stall + 2 * sender.jitter >= kNetIdleSeconds) continue;
      SCOPED_TRACE(std::to_string(sender.per_second) + " bytes a second in pieces every " +
                   std::to_string(sender.every) + " s, each up to " +
                   std::to_string(sender.jitter) + " s off, a stall of " +
                   std::to_string(stall) + " s");
      std::string ended;  // the draws that ended, and when
      for (unsigned draw = 1; draw <= 40; ++draw) {
        std::minstd_rand gen(draw);
        std::uniform_real_distribution<double> off(-sender.jitter, sender.jitter);
        std::vector<double> arrivals;
        for (int t = 0; t <= 40; t += sender.every) arrivals.push_back(std::max(0.0, t + off(gen)));
        for (double t = 40 + stall; t < 200; t += sender.every) arrivals.push_back(t + off(gen));
        std::sort(arrivals.begin(), arrivals.end());
        const double start = 100.0;  // the clock of the run, not zero
        net_watch w(start);
        w.heard(start, 0);
        size_t next = 0;
        for (int tick = 0; tick <= 19000; ++tick) {
          const double now = start + tick / 100.0;
          for (; next < arrivals.size() && start + arrivals[next] <= now; ++next)
            w.heard(start + arrivals[next], sender.per_second * sender.every);
          if (w.judge(now) != net_watch::kGoesOn) {
            ended += " " + std::to_string(draw) + " at " + std::to_string(now - start) + " s;";
            break;
          }
        }
      }
      EXPECT_EQ("", ended);
    }
  }
}

// The window a transfer is judged by: every byte of the last 30 s, however
// late in its second it came; a second with bytes after the span's start
// counted whole, over a span that reaches back to its first byte; nothing
// left from before a long gap, nor a second whose bytes all came 30 s ago
// or earlier; and a clock that goes back never losing bytes.
TEST(NetRateWindow, CountsTheLastThirtySeconds) {
  const struct {
    const char* name;
    std::vector<std::pair<double, int64_t>> added;  // when, bytes
    double now;
    int64_t bytes;
    double seconds;
  } rows[] = {
      {"nothing yet", {}, 100.0, 0, 30},
      {"within one second", {{100.2, 700}, {100.7, 5}}, 100.9, 705, 30},
      {"over 30 s", {{100.5, 1000}, {110.5, 1000}, {129.9, 1000}}, 130.0, 3000, 30},
      {"a burst late in a second, 29.6 s later", {{100.9, 40000}}, 130.5, 40000, 30},
      {"a burst early in a second, 29.6 s later", {{100.1, 40000}}, 129.7, 40000, 30},
      {"a burst 30.1 s past", {{100.4, 40000}, {130.2, 1}}, 130.5, 1, 30},
      {"bytes on both sides of the span's start",
       {{100.2, 500}, {100.8, 500}, {120.0, 100}}, 130.5, 1100, 30.3},
      {"older than 30 s", {{100.5, 1000}, {120.0, 1}}, 131.0, 1, 30},
      {"after a gap as long as the ring", {{100.5, 5000}, {131.5, 7}}, 131.5, 7, 30},
      {"after a longer gap", {{100.5, 5000}, {162.5, 7}}, 162.5, 7, 30},
      {"asked long after", {{100.5, 5000}}, 500.0, 0, 30},
      {"a clock that went back", {{110.5, 10}, {105.0, 20}}, 110.5, 30, 30},
      // Bytes that come after the clock went back by seconds came no
      // earlier than the newest ones: they stay as long as those.
      {"a clock that went back 10 s", {{110.5, 10}, {100.2, 20}}, 140.4, 30, 30},
      {"a clock that went back before the start", {{95.0, 20}}, 129.5, 20, 30},
      // Bytes that came exactly 30 s ago are past, unless later ones share
      // their second: then the second counts whole, over exactly 30 s.
      {"exactly 30 s ago", {{100.5, 1000}, {120.0, 1}}, 130.5, 1, 30},
      {"exactly 30 s ago, and later in that second", {{100.5, 1000}, {100.7, 1}}, 130.5, 1001,
       30},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    net_rate_window w(100.0);
    for (const auto& [when, bytes] : r.added) w.add(when, bytes);
    const net_rate_count got = w.last_seconds(r.now);
    EXPECT_EQ(r.bytes, got.bytes);
    EXPECT_NEAR(r.seconds, got.seconds, 1e-9);
  }
}

// ---- sizes beyond 32 bits ---------------------------------------------------------

TEST_F(Http, LengthsBeyond32BitsAreKept) {
  server_->script(R"({"/huge": {"body": "0123456789", "length": "value", "length_value": "5000000000", "stall_after": 10}})");
  const std::string dest = dir_ / "huge.out";
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(0, http.net_check(2, kHost, "/huge", dest));
    if (http.slot[2]->bytes_written == 10) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_NE(nullptr, http.slot[2]);
  EXPECT_EQ(5000000000LL, http.slot[2]->content_length);
  // The progress figure of the callers, without overflow.
  EXPECT_EQ(0, http.slot[2]->bytes_written * 100 / http.slot[2]->content_length);
  http.slot[2]->bytes_written = 4000000000LL;
  EXPECT_EQ(80, http.slot[2]->bytes_written * 100 / http.slot[2]->content_length);
}

// A transfer given the most bytes its file may have: an answer announced
// larger fails at its header, and nothing of it is written; one within the
// limit is taken whole.
TEST_F(Http, BodyLimitIsKeptAtTheHeader) {
  server_->script(R"({"/big": {"body_size": "300000"}, "/small": {"body_size": "1000"}})");
  const std::string dest = dir_ / "big.out";
  write_file(dest, kPrevious);
  EXPECT_EQ(2, fetch(2, "/big", dest, kHost, 299999));
  EXPECT_EQ(read_file(dest), kPrevious);
  EXPECT_TRUE(temporaries(dir_.path()).empty());
  EXPECT_EQ(net_last_failure(2).kind, kNetTooLarge);
  EXPECT_EQ(net_last_failure(2).detail, "299999 bytes");
  EXPECT_NE(log().find("GetOSErr   =27"), std::string::npos);
  EXPECT_EQ(1, fetch(2, "/big", dest, kHost, 300000));
  EXPECT_EQ(read_file(dest).size(), 300000u);
  EXPECT_EQ(1, fetch(3, "/small", dir_ / "small.out"));
}

// ---- slots ------------------------------------------------------------------------

TEST_F(Http, BusySlotKeepsItsOwnTransfer) {
  const auto srv = own_server();
  ASSERT_NE(0, srv->port());
  srv->script(R"({"/first": {"body_size": 2000, "rate": 20000}})");
  const std::string first = dir_ / "first.out";
  const std::string second = dir_ / "second.out";
  ASSERT_EQ(0, http.net_check(2, kHost, "/first", first));
  EXPECT_EQ(1, fetch(2, "/data/hello.txt", second));
  EXPECT_EQ(generated(2000), read_file(first));
  EXPECT_FALSE(exists(second));
  EXPECT_EQ(1u, srv->requests().size());
  // Free again: the next call starts the new transfer.
  EXPECT_EQ(1, fetch(2, "/data/hello.txt", second));
  EXPECT_EQ(kBody, read_file(second));
}

TEST_F(Http, SixSlotsRunAtOnce) {
  server_->script(R"({"/par": {"body_size": 50000, "rate": 500000}})");
  std::vector<int> result(6, 0);
  const auto end = std::chrono::steady_clock::now() + kPatience;
  int open = 6;
  while (open > 0 && std::chrono::steady_clock::now() < end) {
    for (int s = 0; s < 6; ++s) {
      if (result[s] != 0) continue;
      result[s] = http.net_check(s, kHost, "/par", dir_ / ("par" + std::to_string(s)));
      if (result[s] != 0) --open;
    }
  }
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(1, result[s]) << s;
    EXPECT_EQ(generated(50000), read_file(dir_ / ("par" + std::to_string(s))));
  }
}

// ---- connection failures -------------------------------------------------------------

TEST_F(Http, RefusedConnectionFailsWithReport) {
  TovlSocket closed_port(0, false);  // bound, not listening: refuses
  ConnectionData cd{};
  closed_port.GetAddresses(&cd);
  http.proxy_port_int = cd.local_port;
  EXPECT_EQ(2, fetch(0, "/data/hello.txt", dir_ / "refused.out"));
  const std::string text = log();
  EXPECT_NE(std::string::npos, text.find("   IsDone     =1\n   IsComplete =0\n   IsErr      =0\n   GetStat    =3\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("   GetOSErr   =111\n")) << text;
  EXPECT_FALSE(exists(dir_ / "refused.out"));
}

TEST_F(Http, UnknownHostFailsAtOnceWithLogLineAndReport) {
  http.proxy_host = "no-such-proxy.invalid";
  const std::string dest = dir_ / "unknown.out";
  EXPECT_EQ(2, http.net_check(1, kHost, "/data/hello.txt", dest));
  EXPECT_EQ(
      "Translated server files.example to IP addy: 0.0.0.0 and port = 80\n"
      "HTTP Error for " + dest + "\n"
      "   server     =files.example\n"
      "   file       =/data/hello.txt\n"
      "   IsDone     =0\n"
      "   IsComplete =0\n"
      "   IsErr      =1\n"
      "   GetStat    =0\n"
      "   GetOSErr   =20011\n"
      "   response   = (#0)\n"
      "   cause      =no such host (no-such-proxy.invalid)\n\n",
      log());
}

// ---- why a transfer failed, for the user ---------------------------------------------

// Each slot's record names the host, the proxy and the cause of its last
// failure in words a user can act on; a transfer that completes leaves no
// failure, and every failure counts once over all slots.
TEST_F(Http, FailureRecordSaysWhyInWords) {
  const auto srv = own_server();
  ASSERT_NE(0, srv->port());
  srv->script(R"({"/why/gone": {"status": 404, "body": "x"},
                      "/why/busy": {"status": 503, "reason": "Busy\nNow", "body": ""},
                      "/why/short": {"body": "hello, world\n", "close_after": 3},
                      "/why/reset": {"body_size": 100000, "reset_after": 1000},
                      "/why/unframed": {"body": "hello", "length": "absent"},
                      "/why/long": {"body": "hello", "extra": 4},
                      "/why/big": {"body_size": 3145728},
                      "/why/silent": {"stall_before": true}})");
  TovlSocket closed_port(0, false);  // bound, not listening: refuses
  ConnectionData cd{};
  closed_port.GetAddresses(&cd);
  const std::string via = " through the proxy 127.0.0.1:" + std::to_string(srv->port());
  const struct {
    const char* name;
    const char* proxy;  // "" none, "refusing" the closed port, else the proxy's name
    const char* host;
    const char* dir;
    int kind;
    std::string text;
  } rows[] = {
      {"404", "127.0.0.1", "files.example", "/why/gone", kNetHttpStatus,
       "files.example" + via + ": HTTP status 404 Not Found"},
      {"reason kept printable", "127.0.0.1", "files.example", "/why/busy", kNetHttpStatus,
       "files.example" + via + ": HTTP status 503 Busy\\x0aNow"},
      {"closed early", "127.0.0.1", "files.example", "/why/short", kNetClosedEarly,
       "files.example" + via + ": the connection closed before the whole answer came"},
      // Told apart from an early close, and not laid on the server alone.
      {"reset", "127.0.0.1", "files.example", "/why/reset", kNetReset,
       "files.example" + via +
           ": the connection was reset (by the server or a proxy on the way)"},
      {"no length", "127.0.0.1", "files.example", "/why/unframed", kNetBadAnswer,
       "files.example" + via + ": the answer could not be read as HTTP/1.1"},
      {"more than announced", "127.0.0.1", "files.example", "/why/long",
       kNetLongerThanAnnounced,
       "files.example" + via +
           ": the answer held more body bytes than its Content-Length announced"},
      {"over the limit", "127.0.0.1", "files.example", "/why/big", kNetTooLarge,
       "files.example" + via + ": the answer is larger than 2 MiB"},
      {"proxy refuses", "refusing", "files.example", "/data/hello.txt", kNetRefused,
       "files.example through the proxy 127.0.0.1:" + std::to_string(cd.local_port) +
           ": connection refused"},
      {"unknown proxy", "no-such-proxy.invalid", "files.example", "/data/hello.txt",
       kNetNoSuchHost,
       "files.example through the proxy no-such-proxy.invalid:" +
           std::to_string(srv->port()) + ": no such host (no-such-proxy.invalid)"},
      {"unknown host", "", "no-such-host.invalid", "/data/hello.txt", kNetNoSuchHost,
       "no-such-host.invalid: no such host"},
      {"refused request", "127.0.0.1", "files example", "/a", kNetRequestRefused,
       "files example" + via +
           ": the server name holds something other than letters, digits, '.', '-' and '_'"},
      {"complete", "127.0.0.1", "files.example", "/data/hello.txt", kNetNoFailure,
       "files.example" + via + ": no failure"},
  };
  unsigned long serial = 0;  // of the row before
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string proxy = r.proxy;
    http.proxy_host = proxy == "refusing" ? "127.0.0.1" : proxy;
    http.proxy_port_int = proxy == "refusing" ? cd.local_port : srv->port();
    EXPECT_EQ(r.kind == kNetNoFailure ? 1 : 2, fetch(2, r.dir, dir_ / "why.out", r.host, 2LL << 20));
    const net_failure& f = net_last_failure(2);
    EXPECT_EQ(f.kind, r.kind);
    EXPECT_EQ(net_failure_text(f), r.text);
    EXPECT_EQ(f.file, r.dir);
    if (r.kind != kNetNoFailure) {
      if (serial != 0) {
        EXPECT_EQ(f.serial, serial + 1);
      }
      serial = f.serial;
    }
  }
  EXPECT_EQ(net_last_failure(2).status, 0);

  // Nothing for a silent server until the idle time-out, then "timed out".
  http.proxy_host = "127.0.0.1";
  http.proxy_port_int = srv->port();
  // The server has the request, and stays silent.
  const size_t before = srv->requests().size();
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (srv->requests().size() == before && std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(0, http.net_check(3, kHost, "/why/silent", dir_ / "why.out"));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(net_last_failure(3).kind, kNetNoFailure);
  g_now += kNetIdleSeconds + 1;
  EXPECT_EQ(2, http.net_check(3, kHost, "/why/silent", dir_ / "why.out"));
  EXPECT_EQ(net_failure_text(net_last_failure(3)), kHost + via + ": timed out");
  // Slots that do not exist have an empty record.
  EXPECT_EQ(net_last_failure(-1).kind, kNetNoFailure);
  EXPECT_EQ(net_last_failure(6).host, "");
}

// ---- destination file ------------------------------------------------------------------

TEST_F(Http, DestinationIsReplacedNeverFollowedThroughALink) {
  const std::string dest = dir_ / "existing.out";
  write_file(dest, "old content that is longer than the body");
  EXPECT_EQ(1, fetch(0, "/data/hello.txt", dest));
  EXPECT_EQ(kBody, read_file(dest));

  // A link at the destination is replaced by the file; what it pointed at
  // stays as it was.
  const std::string target = dir_ / "target.txt";
  write_file(target, "precious");
  const std::string link = dir_ / "link.out";
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  EXPECT_EQ(1, fetch(0, "/data/hello.txt", link));
  EXPECT_EQ("precious", read_file(target));
  struct stat st;
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(kBody, read_file(link));

  EXPECT_EQ(2, fetch(0, "/data/hello.txt", dir_ / "missing/folder.out"));
  EXPECT_NE(std::string::npos, log().find("   GetOSErr   =" + std::to_string(ENOENT) + "\n"));

  // A folder in the way: the body cannot be put in place, and nothing is
  // left behind.
  ASSERT_EQ(0, mkdir((dir_ / "folder.out").c_str(), 0755));
  EXPECT_EQ(2, fetch(0, "/data/hello.txt", dir_ / "folder.out"));
  EXPECT_NE(std::string::npos, log().find("   GetOSErr   =" + std::to_string(EISDIR) + "\n"));
  EXPECT_EQ(std::vector<std::string>{}, temporaries(dir_.path()));
}

TEST_F(Http, FailedWriteIsAFailure) {
  // Files of this process may not grow beyond 4 KiB while the body is
  // written: writing the 20000-byte body fails with EFBIG.
  server_->script(R"({"/big": {"body_size": 20000}})");
  const std::string dest = dir_ / "big.out";
  write_file(dest, kPrevious);
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const int r = fetch(0, "/big", dest);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(2, r);
  EXPECT_NE(std::string::npos, log().find("   GetOSErr   =" + std::to_string(EFBIG) + "\n")) << log();
  EXPECT_EQ(kPrevious, read_file(dest));
  EXPECT_EQ(std::vector<std::string>{}, temporaries(dir_.path()));
}

TEST_F(Http, DestinationIsTakenRelativeToAppPath) {
  const std::string saved = app_path;
  write_file(dir_ / "sub/keep", "");
  app_path = dir_.path();
  EXPECT_EQ(1, fetch(0, "/data/hello.txt", "sub:rel.out"));
  app_path = saved;
  EXPECT_EQ(kBody, read_file(dir_ / "sub/rel.out"));
}

// ---- a wrong slot is the caller's fault: a fatal alert ---------------------------------

TEST_F(Http, WrongSlotRaisesAFatalAlert) {
  for (int slot : {6, -1}) {
    SCOPED_TRACE(slot);
    alert_capture alerts;
    EXPECT_THROW(http.net_check(slot, "files.example", "/a", dir_ / "x"), fatal_alert);
    ASSERT_EQ(1u, alerts.alerts().size());
    EXPECT_EQ("Too many download objects requested!", alerts.alerts()[0].lines[0]);
    EXPECT_EQ(kAlertFatal, alerts.alerts()[0].kind);
  }
}

// ---- names from a server list: a failure, never the end of the program -------------------

TEST_F(Http, BadServerNamesAndPathsFailWithALogLine) {
  struct {
    const char* server;
    const char* dir;
    const char* proxy;
    const char* logged;
  } cases[] = {
      {"files.example/", "/a", "127.0.0.1", "server name ends in a folder separator"},
      {"files.example:", "/a", "127.0.0.1", "server name ends in a folder separator"},
      {"files.example\\", "/a", "127.0.0.1", "server name ends in a folder separator"},
      {"files.example", "a", "127.0.0.1", "file path does not begin with a folder separator"},
      {"files.example", "", "127.0.0.1", "file path does not begin with a folder separator"},
      {"files.example\r\nX-Injected: 1", "/a", "127.0.0.1", "server name holds"},
      {"files.example\n", "/a", "127.0.0.1", "server name holds"},
      {"files example", "/a", "127.0.0.1", "server name holds"},
      {"files/example", "/a", "127.0.0.1", "server name holds"},
      {"files?example", "/a", "127.0.0.1", "server name holds"},
      {"", "/a", "127.0.0.1", "server name holds"},
      {"files.example", "/a", "127.0.0.1\r\nX-Injected: 1", "proxy name holds"},
      {"files.example", "/a", "proxy example", "proxy name holds"},
  };
  // The proxy's port is a listener of this test's own: a connection that
  // any refused name started would wait there.
  TovlSocket proxy(0, true);
  ConnectionData cd{};
  proxy.GetAddresses(&cd);
  http.proxy_port_int = cd.local_port;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + c.dir + " " + c.proxy);
    xer.close();
    xer.clear();
    xer.open(dir_ / "Log.txt", std::ios::out | std::ios::trunc);
    http.proxy_host = c.proxy;
    alert_capture alerts;
    EXPECT_EQ(2, http.net_check(0, c.server, c.dir, dir_ / "x"));
    EXPECT_TRUE(alerts.alerts().empty());
    EXPECT_EQ(nullptr, http.slot[0]);
    const std::string text = log();
    EXPECT_EQ(0u, text.find("Download refused: ")) << text;
    EXPECT_NE(std::string::npos, text.find(c.logged)) << text;
    EXPECT_EQ(std::string::npos, text.find_first_of("\r")) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_FALSE(exists(dir_ / "x"));
    EXPECT_EQ(proxy.GetStatus(), kSockMade);  // no peer waits
  }
}

// ---- a real web server ---------------------------------------------------------------------

TEST_F(Http, RealWebServerThroughTheProxyForm) {
  if (!nginx_server::available()) GTEST_SKIP() << "nginx is not installed";
  temp_dir root;
  const std::string big = generated(3 * 1024 * 1024 + 17);
  write_file(root / "rel/big.zip", big);
  write_file(root / "rel/small.txt", kBody);
  nginx_server nginx(root.path());
  ASSERT_NE(0, nginx.port());
  http.proxy_port_int = nginx.port();
  int r0 = 0, r1 = 0;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while ((r0 == 0 || r1 == 0) && std::chrono::steady_clock::now() < end) {
    if (r0 == 0) r0 = http.net_check(2, "updates.example", "/rel/big.zip", dir_ / "big.zip");
    if (r1 == 0) r1 = http.net_check(3, "mirror.example", "/rel/small.txt", dir_ / "small.txt");
  }
  EXPECT_EQ(1, r0);
  EXPECT_EQ(1, r1);
  EXPECT_TRUE(big == read_file(dir_ / "big.zip"));
  EXPECT_EQ(kBody, read_file(dir_ / "small.txt"));
  EXPECT_EQ(2, fetch(4, "/rel/none.zip", dir_ / "none.zip", "updates.example"));
  EXPECT_NE(std::string::npos, log().find("(#404)"));
}

}  // namespace
