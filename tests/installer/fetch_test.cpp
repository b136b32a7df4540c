#include "installer/fetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/utils.h"
#include "foundation/io_errors.h"
#include "foundation/io_utils.h"
#include "installer_fixture.h"
#include "support/fault_server.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "support/zip_builder.h"

namespace {

const std::string kHeader = "I\n820\nSERVERS\n";

// ---- Scripted transfers and draws -------------------------------------------

struct fetch_call {
  int slot;
  std::string server, dir, dest;
  long long max_body;
};
std::vector<fetch_call> g_calls;
std::vector<int> g_answers;       // answered in order; 0 once they run out
std::string g_body;               // written to dest on an answer of 1
std::vector<std::string> g_bodies;  // when set: the body of each answer of 1, in turn
size_t g_next_body = 0;
std::vector<int> g_draws;         // rand() values, in order
size_t g_next_draw = 0;

int scripted_fetch(int slot, const std::string& server, const std::string& dir,
                   const std::string& dest, long long max_body) {
  g_calls.push_back({slot, server, dir, dest, max_body});
  const size_t i = g_calls.size() - 1;
  const int r = i < g_answers.size() ? g_answers[i] : 0;
  if (r == 1)
    write_file(dest, g_next_body < g_bodies.size() ? g_bodies[g_next_body++] : g_body);
  return r;
}
int scripted_rand() { return g_next_draw < g_draws.size() ? g_draws[g_next_draw++] : 0; }
// The retry pauses' clock: each reading is a minute after the one before,
// unless a test holds it still.
double g_now = 0;
bool g_clock_runs = true;
double scripted_clock() { return g_clock_runs ? (g_now += 60.0) : g_now; }

class Fetch : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    g_calls.clear();
    g_answers.clear();
    g_body.clear();
    g_bodies.clear();
    g_next_body = 0;
    g_draws.clear();
    g_next_draw = 0;
    prev_fetch_ = set_net_fetch(scripted_fetch);
    prev_rand_ = set_rand_source(scripted_rand);
    g_now = 0;
    g_clock_runs = true;
    prev_clock_ = set_fetch_clock(scripted_clock);
    temp_path = tmp.path();
    for (int i = 0; i < kMaxServers; ++i) server_name[i] = server_path[i] = server_desc[i] = "";
  }
  void TearDown() override {
    set_net_fetch(prev_fetch_);
    set_rand_source(prev_rand_);
    set_fetch_clock(prev_clock_);
    InstallerTest::TearDown();
  }
  // Reads a list with the given body; 1 when read.
  int read_list(const std::string& body, const std::string& header = kHeader) {
    write_file(tmp / "serverlist.txt", header + body);
    return read_server_list(tmp / "serverlist.txt");
  }
  void use_servers(int n) {
    stg.num_servers = n;
    for (int i = 0; i < n; ++i) {
      server_name[i] = "mirror" + std::to_string(i) + ".example";
      server_path[i] = "/updates/Rel1/";
    }
  }

  temp_dir tmp;  // the run's private temporary folder
  net_fetch_fn prev_fetch_ = nullptr;
  rand_source_fn prev_rand_ = nullptr;
  fetch_clock_fn prev_clock_ = nullptr;
};

std::string server(const std::string& host, const std::string& folder, const std::string& desc) {
  return "SERVER " + host + "\n" + folder + "\n" + desc + "\n";
}

// ---- Reading the list -------------------------------------------------------

TEST_F(Fetch, GoodListNamesTheReleaseAndItsServers) {
  ASSERT_EQ(read_list("BETA something\nFINAL  Velkaro 8.5  \n" +
                      server("a.example", "/updates/", "Berlin") +
                      "  \n\tSERVER\tb-2.example\n\n  :mirror:  \n Far away \nENDOFLIST\n"),
            1);
  EXPECT_EQ(install_name, "Velkaro 8.5  ");
  ASSERT_EQ(stg.num_servers, 2);
  EXPECT_EQ(server_name[0], "a.example");
  EXPECT_EQ(server_path[0], "/updates/Velkaro 8.5  /");
  EXPECT_EQ(server_desc[0], "Berlin");
  EXPECT_EQ(server_name[1], "b-2.example");
  EXPECT_EQ(server_path[1], ":mirror:  Velkaro 8.5  /");
  EXPECT_EQ(server_desc[1], "Far away ");
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_EQ(app_done, 0);
}

TEST_F(Fetch, BodyLinesAreReadByTheirFirstWholeWord) {
  struct row {
    const char* name;
    std::string body;
    int servers;
    const char* first_host;
    const char* first_path;
    const char* release;
  };
  const row rows[] = {
      {"look-alike keywords", "FINAL R\nSERVERS x\nServer y\nSERVERX z\n" + server("a.example", "/u/", "d"),
       1, "a.example", "/u/R/", "R"},
      {"server before FINAL", server("a.example", "/u/", "d") + "FINAL R\n", 1, "a.example",
       "/u/Not Yet Scanned/", "R"},
      {"two FINAL lines", "FINAL R1\n" + server("a.example", "/u/", "d") + "FINAL R2\n" +
       server("b.example", "/v/", "e"), 2, "a.example", "/u/R1/", "R2"},
      {"end of list", "FINAL R\nENDOFLIST and more\n" + server("a.example", "/u/", "d"), 0, "",
       "", "R"},
      {"description taken whole", "FINAL R\nSERVER a.example\n/u/\nENDOFLIST\nSERVER x\n", 1,
       "a.example", "/u/R/", "R"},
      {"no body", "", 0, "", "", "Not Yet Scanned"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    install_name = no_install_name;
    for (auto& s : server_name) s.clear();
    for (auto& s : server_path) s.clear();
    ASSERT_EQ(read_list(r.body), 1);
    EXPECT_EQ(stg.num_servers, r.servers);
    EXPECT_EQ(server_name[0], r.first_host);
    EXPECT_EQ(server_path[0], r.first_path);
    EXPECT_EQ(install_name, r.release);
  }
}

TEST_F(Fetch, AtMostTenServersAndLaterLinesStillRead) {
  std::string body = "FINAL R\n";
  for (int i = 0; i < 13; ++i)
    body += server("s" + std::to_string(i) + ".example", "/u/", "d" + std::to_string(i));
  body += "FINAL Later\n";
  log_capture log;
  ASSERT_EQ(read_list(body), 1);
  EXPECT_EQ(stg.num_servers, 10);
  EXPECT_EQ(server_name[9], "s9.example");
  EXPECT_EQ(server_desc[9], "d9");
  EXPECT_EQ(install_name, "Later");
  // One line for all the records skipped, not one each.
  EXPECT_EQ(log.text(), "Server list: 3 SERVER record(s) after the tenth skipped\n");
}

// A description is cut to what its button shows; what reaches the log of
// a refused record is printable and short, whatever the server sent.
TEST_F(Fetch, LongOrOddLinesAreCutAndLoggedPrintable) {
  log_capture log;
  ASSERT_EQ(read_list("FINAL R\n" + server("a.example", "/u/", std::string(100000, 'd')) +
                      server("b.example", "/u\x1b[2J" + std::string(5000, 'f'), "x")),
            1);
  ASSERT_EQ(stg.num_servers, 1);
  EXPECT_EQ(server_desc[0], std::string(kMaxServerDesc, 'd'));
  const std::string text = log.text();
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("\"/u\\x1b[2Jfff"), std::string::npos) << text;
  EXPECT_LT(text.size(), 300u);
}

// A record from the net that cannot be used is skipped, logged, and the
// records after it are read as usual; nothing ends the program.
TEST_F(Fetch, BadRecordsAreRefusedWithoutEndingTheProgram) {
  const std::string body =
      "FINAL ../../etc\nFINAL a/b\nFINAL R\n" +   // release names with separators
      std::string("SERVER\n/u/\nno host\n") +
      server("bad host.example", "/u/", "d") + server("a.example\x01", "/u/", "d") +
      server(std::string(300, 'h'), "/u/", "d") + server("rel.example", "updates/", "d") +
      server("ctl.example", "/u\x02/", "d") + server("long.example", "/" + std::string(500, 'u'), "d") +
      server("mirror_2.example", "/u/", "kept") + server("good.example", "/u/", "kept too") +
      "SERVER last.example\n/u/\n";
  ASSERT_EQ(read_list(body), 1);
  EXPECT_EQ(install_name, "R");
  ASSERT_EQ(stg.num_servers, 2);
  EXPECT_EQ(server_name[0], "mirror_2.example");  // host names may hold '_'
  EXPECT_EQ(server_desc[0], "kept");
  EXPECT_EQ(server_name[1], "good.example");
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_EQ(app_done, 0);
}

// Only a header naming a version above 820 is a list for a newer
// installer, which ends this one; anything else that is not a server list
// (empty, cut short, a proxy's or a captive portal's page) is a failed
// fetch: logged, no alert, and the program goes on.
TEST_F(Fetch, OnlyANewerFormatEndsTheProgram) {
  const struct {
    std::string text;
    bool newer;
  } rows[] = {
      {"I\n821\nSERVERS\n", true},
      {"A\n  +9000 version\nANYTHING\n", true},
      {"I\r\n\r\n 821\r\n", true},
      {"I\n819\nSERVERS\n", false},
      {"I\n-900\nSERVERS\n", false},
      {"I\n821x\nSERVERS\n", false},
      {"i\n820\nSERVERS\n", false},
      {"I\n820\nSERVER\n", false},
      {"I\n82", false},
      {"", false},
      {"<!DOCTYPE html>\n<html><body>Please log in to use the network</body></html>\n", false},
      {"I\n<html>\n", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    stg.num_servers = -1;
    stg.inst_phase = 0;
    app_done = 0;
    alerts.clear();
    log_capture log;
    EXPECT_EQ(read_list(r.text + server("a.example", "/u/", "d"), ""), 0);
    EXPECT_EQ(stg.num_servers, -1);
    EXPECT_EQ(app_done, r.newer ? 1 : 0);
    EXPECT_EQ(stg.inst_phase, r.newer ? 2 : 0);
    ASSERT_EQ(alerts.alerts().size(), r.newer ? 1u : 0u);
    if (r.newer) {
      EXPECT_EQ(alerts.alerts()[0].kind, 1);
      EXPECT_EQ(alerts.alerts()[0].lines[1], "In other words, you need to get a new installer!");
    } else {
      EXPECT_NE(log.text().find("The server list is not one this installer reads"),
                std::string::npos);
    }
  }
  app_done = 0;
  EXPECT_EQ(read_server_list(tmp / "missing.txt"), 0);
  EXPECT_EQ(app_done, 0);
}

// A portal's page is asked for again after the pause, until the server
// serves the list; the transfer takes at most 1 MiB (the download client
// ends a larger answer, below).
TEST_F(Fetch, UnreadableServerListIsFetchedAgainAfterThePause) {
  g_clock_runs = false;
  const std::string good = kHeader + "FINAL R\n" + server("a.example", "/u/", "A");
  g_bodies = {"<html><body>Sign in</body></html>", "", good};
  g_answers = {1, 1, 1};
  serverlist_step();
  EXPECT_EQ(stg.num_servers, -1);
  EXPECT_EQ(serverlist_failure().text, serverlist_host + ": the answer is not a server list");
  serverlist_step();  // in the pause: not asked
  EXPECT_EQ(g_calls.size(), 1u);
  g_now += 1.0;
  serverlist_step();
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(stg.num_servers, -1);
  g_now += 1.0;
  serverlist_step();
  EXPECT_EQ(stg.num_servers, 1);
  // The list in: nothing more to say, the failures still counted.
  EXPECT_EQ(serverlist_failure().text, "");
  EXPECT_EQ(serverlist_failure().count, 2);
  EXPECT_EQ(install_name, "R");
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_EQ(app_done, 0);
  // At exactly the limit a list is read.
  stg.num_servers = -1;
  g_bodies = {good + std::string(kMaxServerListBytes - good.size(), '\n')};
  g_next_body = 0;
  g_answers.assign(g_calls.size() + 1, 1);
  serverlist_step();
  EXPECT_EQ(stg.num_servers, 1);
  for (const fetch_call& c : g_calls) EXPECT_EQ(c.max_body, kMaxServerListBytes);
}

// ---- The choice of server --------------------------------------------------

TEST_F(Fetch, ChoiceFavoursTheFirstServers) {
  EXPECT_EQ(favoured_server(10, 0), 0);
  EXPECT_EQ(favoured_server(10, INT_MAX), 9);
  EXPECT_EQ(favoured_server(1, INT_MAX), 0);
  EXPECT_EQ(favoured_server(1, 0), 0);
  EXPECT_EQ(favoured_server(0, 12345), -1);
  // Share of the first k+1 servers: ((k+1)/n)^(1/1.3).
  int count[10] = {};
  const int steps = 100000;
  for (int i = 0; i < steps; ++i)
    ++count[favoured_server(10, static_cast<int>((static_cast<double>(i) / steps) * 2147483648.0))];
  EXPECT_NEAR(count[0] / double(steps), 0.170, 0.002);
  EXPECT_NEAR(count[9] / double(steps), 1.0 - std::pow(0.9, 1 / 1.3), 0.002);
  for (int k = 1; k < 10; ++k) EXPECT_LT(count[k], count[k - 1]);
}

// ---- The server-list step -------------------------------------------------------

TEST_F(Fetch, ServerListIsPolledUntilItArrives) {
  g_answers = {0, 2, 1};
  g_body = kHeader + "FINAL R\n" + server("a.example", "/u/", "A") + server("b.example", "/v/", "B");
  g_draws = {INT_MAX};
  serverlist_step();
  serverlist_step();
  EXPECT_EQ(stg.num_servers, -1);
  serverlist_step();
  EXPECT_EQ(stg.num_servers, 2);
  EXPECT_EQ(stg.server_index, 1);
  ASSERT_EQ(g_calls.size(), 3u);
  for (const fetch_call& c : g_calls) {
    EXPECT_EQ(c.slot, 0);
    EXPECT_EQ(c.server, serverlist_host);
    EXPECT_EQ(c.dir, "/serverlist.txt");
    EXPECT_EQ(c.dest, tmp / "serverlist.txt");
  }
  serverlist_step();  // read once: never fetched again
  EXPECT_EQ(g_calls.size(), 3u);
}

TEST_F(Fetch, FailedFetchesWaitBeforeTheNextRequest) {
  // Held clock: a failure is asked again only once its pause has passed,
  // 1 s for the first three failures in a row, then 2 s.
  g_clock_runs = false;
  g_answers = {2, 2, 2, 2, 0};
  const struct {
    double advance;  // seconds before this frame
    size_t calls;    // requests made so far, after the frame
  } frames[] = {{0, 1}, {0.5, 1}, {0.6, 2}, {1.0, 3}, {1.0, 4}, {1.5, 4}, {0.6, 5}};
  for (const auto& f : frames) {
    g_now += f.advance;
    serverlist_step();
    EXPECT_EQ(g_calls.size(), f.calls) << "at " << g_now;
  }

  // The directory list keeps its own count: a success resets it.
  use_servers(1);
  g_calls.clear();
  g_answers = {2, 0};
  dirlist_step();
  dirlist_step();
  EXPECT_EQ(g_calls.size(), 1u);
  g_now += 1.0;
  dirlist_step();
  EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(Fetch, EmptyListLeavesNoServerToIndex) {
  g_answers = {1};
  g_body = kHeader + "FINAL R\n";
  stg.server_index = 5;
  serverlist_step();
  EXPECT_EQ(stg.num_servers, 0);
  EXPECT_EQ(stg.server_index, 0);
  dirlist_step();
  EXPECT_EQ(g_calls.size(), 1u);
}

// Without a private temporary folder nothing is fetched, and the user is
// told once where it could not be made.
TEST_F(Fetch, NothingIsFetchedWithoutThePrivateTemporaryFolder) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", "/no/such/tmp/", 1);
  temp_path.clear();
  serverlist_step();
  serverlist_step();
  use_servers(2);
  dirlist_step();
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_TRUE(g_calls.empty());
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].kind, 1);
  EXPECT_EQ(alerts.alerts()[0].lines[1], "It could not be made in /no/such/tmp nor in /tmp.");
  EXPECT_EQ(current_fetch_trouble(), kNoTempFolder);
}

// ---- The directory-list step ------------------------------------------------------

std::string zip_bytes(const std::vector<zip_entry>& entries) {
  temp_dir t;
  EXPECT_TRUE(build_zip(t / "z.zip", entries));
  return read_file(t / "z.zip");
}

TEST_F(Fetch, FailedTransferDrawsAnotherServer) {
  use_servers(1);
  g_answers = {2, 2};
  dirlist_step();
  dirlist_step();
  EXPECT_EQ(stg.server_index, 0);
  EXPECT_EQ(g_calls[1].server, "mirror0.example");

  g_calls.clear();
  use_servers(4);
  stg.server_index = 1;
  g_draws = {7, 4};
  g_answers = {2, 0, 2};
  dirlist_step();
  EXPECT_EQ(stg.server_index, 3);
  dirlist_step();
  EXPECT_EQ(g_calls[1].server, "mirror3.example");
  dirlist_step();
  EXPECT_EQ(stg.server_index, 0);
  EXPECT_EQ(stg.dir_status, 0);
  EXPECT_EQ(g_calls[0].slot, 1);
  EXPECT_EQ(g_calls[0].dir, "/updates/Rel1/directory.txt.zip");
  EXPECT_EQ(g_calls[0].dest, tmp / "directory.txt.zip");
}

TEST_F(Fetch, ArchiveIsUnpackedThenDeleted) {
  use_servers(2);
  stg.server_index = 7;  // out of range: the first server is asked
  g_answers = {1};
  g_body = zip_bytes({zip_file_entry("directory.txt", "I\n840\nINSTALLER\n")});
  dirlist_step();
  EXPECT_EQ(g_calls[0].server, "mirror0.example");
  EXPECT_EQ(stg.dir_status, 1);
  EXPECT_EQ(read_file(tmp / "directory.txt"), "I\n840\nINSTALLER\n");
  EXPECT_FALSE(file_exists(tmp / "directory.txt.zip"));
  dirlist_step();  // no fetch once the list is in
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(Fetch, BadArchiveRaisesTheAlertAndIsFetchedAgainAfterThePauseFromADrawnServer) {
  use_servers(2);
  g_draws = {1};
  g_clock_runs = false;
  g_answers = {1, 0};
  g_body = "not a zip archive";
  dirlist_step();
  ASSERT_EQ(alerts.alerts().size(), 1u);
  const alert_record& a = alerts.alerts()[0];
  EXPECT_EQ(a.kind, 1);
  EXPECT_EQ(a.lines[0], "DIR-scan: The installer cannot extract a file.");
  EXPECT_EQ(a.lines[1], "Error:" + error_str(kErrZipOpen));
  EXPECT_EQ(a.lines[2], "Compressed File:" + tmp / "directory.txt.zip");
  EXPECT_EQ(a.lines[3], "Destination Path:" + tmp.path());
  EXPECT_EQ(stg.dir_status, 0);
  EXPECT_FALSE(file_exists(tmp / "directory.txt.zip"));
  EXPECT_EQ(stg.server_index, 1);
  // Not asked again, nor alerted again, in the frames of the pause.
  dirlist_step();
  dirlist_step();
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(alerts.alerts().size(), 1u);
  g_now += 1.0;
  dirlist_step();
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].server, "mirror1.example");
}

TEST_F(Fetch, ArchiveCannotWriteOutsideTheTemporaryFolder) {
  temp_dir outside;
  use_servers(1);
  g_answers = {1};
  g_body = zip_bytes({zip_file_entry("../escaped.txt", "x"),
                      zip_link_entry("directory.txt", outside / "target")});
  const auto before = tree_listing(outside.path());
  dirlist_step();
  EXPECT_EQ(stg.dir_status, 0);
  EXPECT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(tree_listing(outside.path()), before);
  struct stat st;
  EXPECT_NE(lstat((tmp / "directory.txt").c_str(), &st), 0);
  EXPECT_NE(lstat((tmp.path() + "../escaped.txt").c_str(), &st), 0);
}

// A list that arrives but cannot be used is a failed fetch: the user is
// told once, another server is drawn, the list is asked for again after
// the pause (each further failure only logged), and a good list is then
// read in the same run.
TEST_F(Fetch, UnusableListIsToldOnceAndFetchedAgain) {
  temp_dir dest;
  dest_dir_path = dest.path();
  const std::string good = zip_bytes({zip_file_entry("directory.txt", "I\n840\nINSTALLER\n")});
  std::string too_many = "I\n840\nINSTALLER\n";
  for (size_t i = 0; i <= kMaxListFileLines; ++i) too_many += "FILE 0\n";
  const struct {
    const char* name;
    std::string archive;
    const char* first_line;  // of the alert
    const char* logged;      // for the failure after it
    std::string why;         // the failure as the screen tells it
  } rows[] = {
      {"archive without the list", zip_bytes({zip_file_entry("readme.txt", "x")}),
       "I tried to read a directory file that does not exist!", "is missing",
       "mirror0.example: the archive holds no directory list"},
      {"damaged list",
       zip_bytes({zip_file_entry("directory.txt",
                                 "I\n840\nINSTALLER\nFILE 0 0 0 1 1 s Top/../x\n")}),
       "I am reading the directory text file and found that it is damaged!", "rejected: line 4",
       "mirror0.example: the directory list in it is damaged"},
      {"list naming too many files", zip_bytes({zip_file_entry("directory.txt", too_many)}),
       "I am reading the directory text file and found that it is damaged!",
       "1000001 FILE lines", "mirror0.example: the directory list in it is damaged"},
      {"list that is a web page",
       zip_bytes({zip_file_entry("directory.txt", "<html><body>Sign in</body></html>\n")}),
       "I am reading the directory text file and found that it is damaged!",
       "is not one this installer reads", "mirror0.example: the directory list in it is damaged"},
      {"not an archive", "<html><body>Sign in</body></html>",
       "DIR-scan: The installer cannot extract a file.", "cannot be unpacked",
       "mirror0.example: the archive cannot be unpacked: " + error_str(kErrZipOpen)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fetch_forget();
    g_calls.clear();
    g_clock_runs = false;
    alerts.clear();
    use_servers(3);
    stg.server_index = 0;
    stg.dir_status = 0;
    g_answers = {1, 1, 1};
    g_bodies = {r.archive, r.archive, good};
    g_next_body = 0;
    g_draws = {2, 1};
    g_next_draw = 0;
    log_capture log;
    auto frame = [] {
      dirlist_step();
      dirlist_read_step();
    };

    frame();
    EXPECT_EQ(stg.dir_status, 0);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].kind, 1);
    EXPECT_EQ(alerts.alerts()[0].lines[0], r.first_line);
    EXPECT_EQ(current_fetch_trouble(), kListUnusable);
    EXPECT_EQ(dirlist_failure().text, r.why);
    EXPECT_EQ(stg.server_index, 2);
    frame();  // the pause
    EXPECT_EQ(g_calls.size(), 1u);

    g_now += 1.0;
    const size_t logged_before = log.text().size();
    frame();
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].server, "mirror2.example");
    EXPECT_EQ(stg.dir_status, 0);
    EXPECT_EQ(alerts.alerts().size(), 1u);  // no alert after alert
    EXPECT_NE(log.text().find(r.logged, logged_before), std::string::npos) << log.text();

    g_now += 1.0;
    frame();
    EXPECT_EQ(stg.dir_status, 3);
    EXPECT_EQ(current_fetch_trouble(), kFetchFine);
    EXPECT_EQ(dirlist_failure().text, "");
    EXPECT_EQ(dirlist_failure().count, 2);
    EXPECT_EQ(app_done, 0);
  }
}

// A path too long below this destination only: the list is sound, so it
// is not fetched again but held, and read again for the next destination.
TEST_F(Fetch, ListTooLongForTheDestinationIsReadAgainForAnother) {
  temp_dir dest;
  use_servers(1);
  dest_dir_path = "/" + std::string(380, 'd') + "/";
  write_file(tmp / "directory.txt",
             "I\n840\nINSTALLER\nFILE 0 0 0 1 1 s Top/" + std::string(150, 'f') + "\n");
  stg.dir_status = 1;
  dirlist_read_step();
  EXPECT_EQ(stg.dir_status, 2);
  EXPECT_EQ(current_fetch_trouble(), kListTooLongHere);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].lines[0],
            "The list of Velkaro files names a path too long for this destination!");
  dirlist_step();
  EXPECT_TRUE(g_calls.empty());

  dest_dir_path = dest.path();
  dirlist_destination_changed();
  EXPECT_EQ(stg.dir_status, 1);
  dirlist_read_step();
  EXPECT_EQ(stg.dir_status, 3);
  EXPECT_EQ(current_fetch_trouble(), kFetchFine);
  // Only a held list or one in hand is read again.
  for (int status : {0, 2}) {
    stg.dir_status = status;
    dirlist_destination_changed();
    EXPECT_EQ(stg.dir_status, status);
  }
  stg.dir_status = 3;
  dirlist_destination_changed();
  EXPECT_EQ(stg.dir_status, 1);
}

// An archive whose entries unpack to more than 256 MiB is a failed fetch:
// nothing unpacked, no alert, another server. The transfer itself takes at
// most 64 MiB (the download client ends a larger answer, below).
TEST_F(Fetch, OversizedArchivesAreFailedFetches) {
  auto huge = [](const std::string& name, long long size) {
    zip_entry e = zip_file_entry(name, "I\n840\nINSTALLER\n");
    e.recorded_size = size;
    return e;
  };
  const std::vector<std::string> archives = {
      zip_bytes({huge("directory.txt", kMaxDirUnpackedBytes + 1)}),
      zip_bytes({huge("directory.txt", kMaxDirUnpackedBytes / 2),
                 huge("other.txt", kMaxDirUnpackedBytes / 2 + 1)}),
  };
  for (size_t i = 0; i < archives.size(); ++i) {
    SCOPED_TRACE(i);
    fetch_forget();
    g_calls.clear();
    use_servers(2);
    stg.dir_status = 0;
    g_answers = {1};
    g_body = archives[i];
    g_draws = {1};
    g_next_draw = 0;
    log_capture log;
    dirlist_step();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].max_body, kMaxDirArchiveBytes);
    EXPECT_EQ(stg.dir_status, 0);
    EXPECT_TRUE(alerts.alerts().empty());
    EXPECT_FALSE(file_exists(tmp / "directory.txt"));
    EXPECT_FALSE(file_exists(tmp / "directory.txt.zip"));
    EXPECT_EQ(stg.server_index, 1);
    EXPECT_NE(log.text().find("not used"), std::string::npos) << log.text();
    EXPECT_EQ(dirlist_failure().text,
              g_calls[0].server + ": the archive unpacks to more than 256 MiB");
  }
}

TEST_F(Fetch, UnpackedListIsReadAndCompared) {
  temp_dir dest;
  dest_dir_path = dest.path();
  write_file(tmp / "directory.txt", "I\n840\nINSTALLER\n");
  stg.dir_status = 0;
  dirlist_read_step();
  EXPECT_EQ(stg.dir_status, 0);
  stg.dir_status = 1;
  dirlist_read_step();
  EXPECT_EQ(stg.dir_status, 3);
  // A list in another format is rejected.
  write_file(tmp / "directory.txt", "I\n999\nINSTALLER\n");
  stg.dir_status = 1;
  dirlist_read_step();
  EXPECT_EQ(stg.dir_status, 2);
  EXPECT_EQ(app_done, 1);
}

// ---- Through the download client -----------------------------------------------------

// Both lists come from a real server, reached through the proxy settings
// under made-up host names; the first mirror answers 404.
TEST_F(Fetch, BothListsArriveThroughTheDownloadClient) {
  set_net_fetch(nullptr);
  temp_dir site;
  write_file(site / "lists.example/serverlist.txt",
             kHeader + "FINAL Rel1\n" + server("dead.example", "/updates/", "Nowhere") +
                 server("mirror.example", "/updates/", "Somewhere"));
  write_file(site / "mirror.example/updates/Rel1/directory.txt.zip",
             zip_bytes({zip_file_entry("directory.txt", "I\n840\nINSTALLER\n")}));
  fault_server srv(site.path());
  ASSERT_NE(srv.port(), 0);
  http.proxy_host = "127.0.0.1";
  http.proxy_port_int = srv.port();
  const std::string saved_host = serverlist_host;
  serverlist_host = "lists.example";
  g_draws = {0, 1, 1, 1, 1, 1, 1, 1};  // first dead.example, then mirror.example

  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (stg.dir_status == 0 && std::chrono::steady_clock::now() < end) {
    serverlist_step();
    dirlist_step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  serverlist_host = saved_host;
  EXPECT_EQ(stg.num_servers, 2);
  EXPECT_EQ(install_name, "Rel1");
  EXPECT_EQ(stg.dir_status, 1);
  EXPECT_EQ(stg.server_index, 1);
  EXPECT_EQ(read_file(tmp / "directory.txt"), "I\n840\nINSTALLER\n");
  // Why the first mirror failed, until the list is read.
  EXPECT_EQ(dirlist_failure().text, "dead.example through the proxy 127.0.0.1:" +
                                        std::to_string(srv.port()) +
                                        ": HTTP status 404 Not Found");
  EXPECT_EQ(serverlist_failure().count, 0);
  const auto reqs = srv.requests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].rfind("GET http://lists.example/serverlist.txt ", 0), 0u) << reqs[0];
  EXPECT_EQ(reqs[1].rfind("GET http://dead.example/updates/Rel1/directory.txt.zip ", 0), 0u)
      << reqs[1];
  EXPECT_EQ(reqs.back().rfind("GET http://mirror.example/updates/Rel1/directory.txt.zip ", 0),
            0u)
      << reqs.back();
}

// The download client holds each list to its limit: an answer announced
// larger is ended as soon as its header is in, not waited for (these
// servers stall after a byte), and one announced within the limit whose
// bytes run past it is ended at the byte past it.
TEST_F(Fetch, OversizedAnswersAreEndedByTheDownloadClient) {
  set_net_fetch(nullptr);
  temp_dir site;
  fault_server srv(site.path());
  ASSERT_NE(srv.port(), 0);
  http.proxy_host = "127.0.0.1";
  http.proxy_port_int = srv.port();
  const std::string via = " through the proxy 127.0.0.1:" + std::to_string(srv.port());
  const std::string list = "/serverlist.txt", dir = "/updates/Rel1/directory.txt.zip";
  const struct {
    const char* what;
    bool server_list;
    std::string script;
  } rows[] = {
      {"list announced over 1 MiB", true,
       R"({"body": "I", "length": "value", "length_value": "1048577", "stall_after": 1})"},
      {"list running past 1 MiB", true,
       R"({"body": "I", "length": "value", "length_value": "1048576", "extra": 1048576})"},
      {"archive announced over 64 MiB", false,
       R"({"body": "P", "length": "value", "length_value": "67108865", "stall_after": 1})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fetch_forget();
    use_servers(1);
    if (r.server_list) stg.num_servers = -1;
    srv.script("{\"" + (r.server_list ? list : dir) + "\": " + r.script + "}");
    const fetch_failure& failure = r.server_list ? serverlist_failure() : dirlist_failure();
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (failure.count == 0 && std::chrono::steady_clock::now() < end) {
      if (r.server_list)
        serverlist_step();
      else
        dirlist_step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(failure.text, (r.server_list ? serverlist_host : std::string("mirror0.example")) +
                                via + ": the answer is larger than " +
                                (r.server_list ? "1 MiB" : "64 MiB"));
    // Nothing of the answer is left behind.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) ADD_FAILURE() << e.path();
  }
}

}  // namespace
