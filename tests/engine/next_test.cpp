// The download scheduler driven through a scripted download seam.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "engine/extract.h"
#include "install_fixture.h"
#include "foundation/TovlSocket.h"
#include "foundation/http.h"
#include "installer/progress.h"
#include "support/fault_server.h"
#include "support/patience.h"

namespace {

using next_test = install_test;

bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

TEST_F(next_test, HandsOutInListOrderAndTheFirstSlotToFinishTakesTheNextFile) {
  add("a.txt", "alpha");
  add("sub/b.txt", "bravo");
  add("c.txt", "charlie");
  mkdir((dest + "sub").c_str(), 0755);
  engine_env::replies["Top/a.txt"] = {kRunning, kRunning, kGood};

  EXPECT_EQ(grab_files(), 0);
  EXPECT_EQ(next.stream_file[0], 0);
  EXPECT_EQ(next.stream_file[1], 1);
  ASSERT_EQ(engine_env::calls.size(), 2u);
  EXPECT_EQ(engine_env::calls[0].slot, 2);
  EXPECT_EQ(engine_env::calls[0].server, "one.test");
  EXPECT_EQ(engine_env::calls[0].path, "/rel/Suite/Top/a.txt.zip");
  EXPECT_EQ(engine_env::calls[0].dest, tmp + "0.zip");
  EXPECT_EQ(engine_env::calls[1].slot, 3);
  EXPECT_EQ(engine_env::calls[1].dest, tmp + "1.zip");
  EXPECT_EQ(crnt_file_name, "b.txt.zip");

  EXPECT_EQ(grab_files(), 0);
  EXPECT_EQ(next.stream_file[0], 0);
  EXPECT_EQ(next.stream_file[1], 2);  // slot 1 finished first

  EXPECT_GT(run(), 0);
  EXPECT_EQ(next.all_done, 1);
  EXPECT_EQ(read_file(dest + "a.txt"), "alpha");
  EXPECT_EQ(read_file(dest + "sub/b.txt"), "bravo");
  EXPECT_EQ(read_file(dest + "c.txt"), "charlie");
  struct stat st;
  ASSERT_EQ(stat((dest + "c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  for (auto& f : release_files) EXPECT_EQ(f.back().up_to_date, 1);
  EXPECT_FLOAT_EQ(next.kb_done_zip, 3);
  EXPECT_FLOAT_EQ(next.kb_done_disk, 6);
  EXPECT_FALSE(exists(tmp + "0.zip"));
  EXPECT_FALSE(exists(tmp + "1.zip"));
  EXPECT_EQ(engine_env::calls.size(), 5u);
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST(next_rules, WantedStreamsFollowTheRate) {
  const struct {
    float rate;
    int count, wanted;
  } cases[] = {{0, 0, 2},        {50, 0, 2},  {50.01f, 0, 4}, {100, 0, 4}, {100.01f, 0, 6},
               {150, 0, 6},      {150.01f, 0, 8}, {200, 0, 8}, {200.01f, 0, 9}, {1e9f, 0, 9},
               {1e9f, 1, 1},     {0, 3, 3},   {0, 4, 4}, {0, 9, 4}, {0, -1, 2}, {1e9f, -5, 9}};
  for (const auto& c : cases)
    EXPECT_EQ(next_wanted_streams(c.rate, c.count), c.wanted) << c.rate << " " << c.count;
}

TEST(next_rules, ServerDrawFavoursTheFirstAndStaysInRange) {
  const int half = 1 << 30;  // r = 0.5, 0.5^1.3 = 0.406
  const struct {
    int servers, draw, index;
  } cases[] = {{1, 0, 0},  {1, RAND_MAX, 0}, {1, half, 0},  {3, 0, 0},   {3, RAND_MAX, 2},
               {3, half, 1}, {10, 0, 0},     {10, 1, 0},    {10, half, 4}, {10, RAND_MAX, 9},
               {0, RAND_MAX, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(next_pick_server(c.servers, c.draw), c.index) << c.servers << " " << c.draw;
}

TEST(next_rules, BackOffDoublesEveryThreeFailuresUpToThirtySeconds) {
  const struct {
    int failures;
    double wait;
  } cases[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {6, 2}, {7, 4}, {10, 8}, {13, 16}, {15, 16},
               {16, 30}, {1000, 30}};
  for (const auto& c : cases) EXPECT_EQ(next_backoff_seconds(c.failures), c.wait) << c.failures;
  // Servers asked in turn back off by the rounds of the list begun.
  const struct {
    int failures, servers;
    double wait;
  } turns[] = {{1, 1, 1}, {4, 1, 2}, {4, 3, 1}, {9, 3, 1}, {10, 3, 2}, {30, 10, 1},
               {31, 10, 2}, {4, 0, 2}, {0, 3, 0}};
  for (const auto& c : turns)
    EXPECT_EQ(next_retry_backoff(c.failures, c.servers), c.wait) << c.failures << " " << c.servers;
}

TEST_F(next_test, AFastRateSwitchesOnOneMoreSlotPerFinishedFile) {
  for (int i = 0; i < 6; ++i) add("f" + std::to_string(i), "x" + std::to_string(i), 1, 0, 1000);
  engine_env::replies["Top/f1"] = {kRunning};
  engine_env::replies["Top/f2"] = {kRunning};
  grab_files();  // slot 0 finished a file at 1000 KB/s: one slot more
  EXPECT_EQ(next.stream_on[2], 1);
  EXPECT_EQ(next.stream_on[3], 0);
  grab_files();
  EXPECT_EQ(next.stream_on[3], 1);
  EXPECT_GT(run(), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(read_file(dest + "f" + std::to_string(i)), "x" + std::to_string(i));
}

TEST_F(next_test, StreamCountOneSwitchesOffTheFirstSlotThatFinishes) {
  stg.stream_count = 1;
  for (int i = 0; i < 4; ++i) add("f" + std::to_string(i), "y");
  grab_files();
  EXPECT_EQ(next.stream_on[0], 0);
  EXPECT_EQ(next.stream_on[1], 1);
  EXPECT_GT(run(), 0);
  for (size_t i = 2; i < engine_env::calls.size(); ++i) EXPECT_EQ(engine_env::calls[i].slot, 3);
  EXPECT_EQ(engine_env::calls.size(), 4u);
}

TEST_F(next_test, NoStreamCountEndsTheInstallationBeforeEveryFileIsIn) {
  // A negative count switched every stream off as each finished a file, and
  // the installation was then declared complete with files missing; every
  // stream switched off must likewise not end it.
  for (int switched_off : {0, 1}) {
    SCOPED_TRACE(switched_off);
    release_files.clear();
    next.reset_all_streams();
    next.all_done = 0;
    stg.stream_count = switched_off ? 0 : -1;
    for (int i = 0; i < 6; ++i) add("f" + std::to_string(i), "y" + std::to_string(i));
    if (switched_off) {
      grab_files();
      for (int k = 0; k < 4; ++k) next.stream_on[k] = 0;
    }
    EXPECT_GT(run(), 0);
    EXPECT_EQ(next.all_done, 1);
    EXPECT_EQ(stg.inst_error, 0);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(read_file(dest + "f" + std::to_string(i)), "y" + std::to_string(i));
  }
}

TEST_F(next_test, EmptyListEndsAtTheFirstPass) {
  EXPECT_EQ(grab_files(), 1);
  EXPECT_EQ(next.all_done, 1);
  EXPECT_TRUE(engine_env::calls.empty());
}

TEST_F(next_test, UpToDateListStartsNoDownload) {
  add("a", "1", 0).up_to_date = 1;
  add("b", "2", 0);
  add("c", "3", 0).up_to_date = 1;
  int passes = 0;
  while (grab_files() == 0) ASSERT_LT(++passes, 5);
  EXPECT_TRUE(engine_env::calls.empty());
  EXPECT_EQ(stg.file_action, 2);  // the last file handled was up to date
  EXPECT_EQ(next.all_done, 1);
}

// A file whose download failed waits out its back-off without its stream:
// the only stream fetches the other files meanwhile, then the file again
// from the drawn server.
TEST_F(next_test, AFailedFileWaitsWithoutItsStreamWhileTheOthersAreFetched) {
  add("a.txt", "alpha");
  add("b.txt", "bravo");
  add("c.txt", "charlie");
  engine_env::replies["Top/a.txt"] = {kFail};
  engine_env::rand_value = RAND_MAX;  // draws the last server
  stg.stream_count = 1;
  next.stream_on[1] = 0;
  next.stream_needs_file[1] = 0;

  EXPECT_EQ(grab_files(), 0);
  EXPECT_EQ(stg.down_failed, 1);
  EXPECT_EQ(stg.server_index, 1);
  EXPECT_EQ(next.next_file, 1);  // not lowered
  for (int pass = 0; pass < 5; ++pass) EXPECT_EQ(grab_files(), 0);  // within the second
  ASSERT_EQ(engine_env::calls.size(), 3u);
  EXPECT_EQ(engine_env::calls[1].path, "/mirror/Suite/Top/b.txt.zip");
  EXPECT_EQ(engine_env::calls[2].path, "/mirror/Suite/Top/c.txt.zip");
  EXPECT_EQ(read_file(dest + "c.txt"), "charlie");
  EXPECT_EQ(next.stream_file[0], 3);  // holds nothing while a.txt waits

  engine_env::now += 1.0;
  EXPECT_GT(run(), 0);
  ASSERT_EQ(engine_env::calls.size(), 4u);
  EXPECT_EQ(engine_env::calls[3].server, "two.test");
  EXPECT_EQ(engine_env::calls[3].path, "/mirror/Suite/Top/a.txt.zip");
  EXPECT_EQ(stg.down_failed, 0);
  EXPECT_EQ(read_file(dest + "a.txt"), "alpha");
  EXPECT_EQ(next.all_done, 1);
}

// Answers that show a server will not give a file count toward giving it
// up, and only once a minute has passed since the first; failures on the
// way never do. A file given up stalls no other: every other file is
// installed, then the installation ends with the error and one alert
// naming the first such file and how many there were.
TEST_F(next_test, FilesNoServerGivesAreGivenUpOnceTheOthersAreIn) {
  const struct {
    const char* what;
    reply_kind reply;
    bool given_up;
  } rows[] = {
      {"404, 410 or over the limit", kNotGiven, true},
      {"archive rejected", kMismatch, true},
      {"failed on the way", kFail, false},
  };
  for (const auto& r : rows) {
    for (int streams : {1, 2, 4}) {
      SCOPED_TRACE(std::string(r.what) + ", streams " + std::to_string(streams));
      restart();
      const size_t logged_before = log.text().size();
      stg.stream_count = streams;
      for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i / 10) + std::to_string(i % 10);
        add(name, "bytes of " + name);
        // The first and a later file, answered so by both servers for ever.
        if (i == 0 || i == 7) engine_env::replies["Top/" + name] = std::deque<reply_kind>(10000, r.reply);
      }
      const double start = engine_env::now;
      int r_end = 0;
      for (int pass = 0; pass < 4000 && r_end == 0; ++pass) {
        r_end = grab_files();
        if (engine_env::now < start + kGiveUpSeconds) {
          ASSERT_TRUE(next.given_up.empty());
        }
        engine_env::now += 0.25;
      }
      if (!r.given_up) {
        // Asked for a quarter of an hour, and still asked for: once the
        // servers give the files, they are installed.
        EXPECT_EQ(r_end, 0);
        EXPECT_GT(next.failed_downloads, 40);
        engine_env::replies.clear();
        for (int pass = 0; pass < 1000 && r_end == 0; ++pass) {
          r_end = grab_files();
          engine_env::now += 0.25;
        }
      }
      EXPECT_GT(r_end, 0);
      EXPECT_EQ(next.files_installed, r.given_up ? 10 : 12);
      EXPECT_EQ(stg.inst_error, r.given_up ? 1 : 0);
      EXPECT_EQ(next.all_done, r.given_up ? 0 : 1);
      const std::string logged = log.text().substr(logged_before);
      for (const char* name : {"f00", "f07"}) {
        EXPECT_EQ(exists(dest + name), !r.given_up) << name;
        EXPECT_EQ(logged.find(std::string("GAVE UP on Top/") + name + ": every server refused it") !=
                      std::string::npos,
                  r.given_up)
            << logged;
      }
      if (r.given_up) {
        EXPECT_NE(logged.find("The installation ends with an error: no server gave 2 files, the "
                              "first Top/f00.\n"),
                  std::string::npos);
        ASSERT_EQ(alerts.alerts().size(), 1u);
        const alert_record& a = alerts.alerts()[0];
        EXPECT_EQ(a.kind, kAlertMessage);
        EXPECT_EQ(a.lines[0], "No server could give me the file '" + dest + "f00' (and 1 more).");
        EXPECT_EQ(a.lines[1], "The installation is not complete: 10 other files are in place.");
      } else {
        EXPECT_TRUE(alerts.alerts().empty());
      }
      EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
  }
}

// ---- Mirrors that differ ------------------------------------------------

// Three mirrors, each answering for itself: `mirror` may decide what
// server `index` answers for a listed file (nothing: as scripted in
// engine_env), and the server draw takes its values from `draws`.
class mirror_test : public next_test {
 protected:
  void SetUp() override {
    next_test::SetUp();
    mirror = nullptr;
    draws = nullptr;
    stg.num_servers = 3;
    server_name[2] = "three.test";
    server_path[2] = "/third/Suite/";
  }
  void TearDown() override {
    mirror = nullptr;
    draws = nullptr;
    for (int i = 3; i < kMaxServers; ++i) server_name[i].clear(), server_path[i].clear();
  }

  // Lists `n` servers: the fixture's three and more mirrors after them.
  static void use_servers(int n) {
    stg.num_servers = n;
    for (int i = 3; i < n; ++i) {
      server_name[i] = "mirror" + std::to_string(i) + ".test";
      server_path[i] = "/m" + std::to_string(i) + "/Suite/";
    }
  }

  // Draws of the server switch: -2 always the first server, -1 always the
  // last, any other seed spread over the list.
  static std::function<int()> draw_sequence(int seed) {
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    return [seed, state]() mutable {
      if (seed == -2) return 0;
      if (seed == -1) return RAND_MAX;
      state = state * 1103515245u + 12345u;
      return static_cast<int>(state & 0x7fffffff);
    };
  }

  static int fetch(int slot, const std::string& server, const std::string& path,
                   const std::string& dest, long long max_bytes) {
    int index = -1;
    for (int i = 0; i < kMaxServers; ++i)
      if (server_name[i] == server) index = i;
    const std::string rel = engine_env::listed(path);
    if (mirror)
      if (const std::optional<reply_kind> kind = mirror(index, rel))
        engine_env::replies[rel].push_front(*kind);
    return engine_env::fetch(slot, server, path, dest, max_bytes);
  }
  static int draw() { return draws ? draws() : 0; }

  // Passes until the installation ends, the seam clock moving `step`
  // seconds each; the clock reading at the end, or -1 after `limit` passes.
  double run_for(double step, int limit = 5000) {
    for (int i = 0; i < limit; ++i) {
      if (grab_files() != 0) return engine_env::now;
      engine_env::now += step;
    }
    return -1;
  }

  static inline std::function<std::optional<reply_kind>(int, const std::string&)> mirror;
  static inline std::function<int()> draws;

 private:
  seam_guard<next_fetch_fn> mirror_fetch_{set_next_fetch, fetch};
  seam_guard<next_rand_fn> draw_{set_next_rand, draw};
};

// A file that one mirror has while the others are still without it is
// asked of each server that has not refused it yet, so it installs
// whatever the draw: however the draws fall, and from whichever server
// the user picked.
TEST_F(mirror_test, AFileOnOneMirrorOfThreeInstallsWhateverTheDraw) {
  for (int has_it = 0; has_it < 3; ++has_it) {
    for (int seed = -2; seed < 40; ++seed) {
      SCOPED_TRACE("on server " + std::to_string(has_it) + ", draws " + std::to_string(seed));
      restart();
      stg.server_index = (seed + 3) % 3;
      add("common.txt", "on every mirror");
      add("Res/only.txt", "on one mirror");
      add("late.txt", "on every mirror");
      mirror = [has_it](int server, const std::string& rel) -> std::optional<reply_kind> {
        if (rel == "Top/Res/only.txt" && server != has_it) return kNotGiven;
        return std::nullopt;
      };
      draws = draw_sequence(seed);
      EXPECT_GT(run_for(0.5), 0);
      EXPECT_EQ(stg.inst_error, 0);
      EXPECT_EQ(next.all_done, 1);
      EXPECT_EQ(read_file(dest + "Res/only.txt"), "on one mirror");
      EXPECT_EQ(next.files_installed, 3);
      EXPECT_LE(next.failed_downloads, 2);  // each other mirror asked once at most
      EXPECT_EQ(log.text().find("GAVE UP"), std::string::npos);
      EXPECT_TRUE(alerts.alerts().empty());
    }
  }
}

// A mirror a little behind its release answers 404 for a while: the file
// is waited for, with one mirror or three, and installs once it is there.
TEST_F(mirror_test, AFileThatComesTwentySecondsLateInstalls) {
  for (int servers : {1, 3}) {
    SCOPED_TRACE(std::to_string(servers) + " servers");
    restart();
    stg.num_servers = servers;
    add("early.txt", "there from the start");
    add("late.txt", "there after 20 s");
    const double there_at = engine_env::now + 20;
    mirror = [there_at](int, const std::string& rel) -> std::optional<reply_kind> {
      if (rel == "Top/late.txt" && engine_env::now < there_at) return kNotGiven;
      return std::nullopt;
    };
    EXPECT_GT(run_for(0.25), there_at);
    EXPECT_EQ(stg.inst_error, 0);
    EXPECT_EQ(next.all_done, 1);
    EXPECT_EQ(read_file(dest + "late.txt"), "there after 20 s");
    EXPECT_EQ(log.text().find("GAVE UP"), std::string::npos);
  }
}

// A mirror that cannot be reached has not refused the file, and never
// holds it either: a file asked for again goes to the server asked for it
// longest ago, so the mirror that gets it late is asked again, whichever
// server the draws name.
TEST_F(mirror_test, ADownMirrorNeverHoldsAFileThatAnotherGets) {
  for (int first = 0; first < 3; ++first) {
    for (int seed : {-2, 0, 1, 2}) {  // -2: the down mirror, every draw
      SCOPED_TRACE("first asked " + std::to_string(first) + ", draws " + std::to_string(seed));
      restart();
      stg.server_index = first;
      add("a.txt", "alpha");
      add("late.txt", "there after 20 s");
      const double there_at = engine_env::now + 20;
      mirror = [there_at](int server, const std::string& rel) -> std::optional<reply_kind> {
        if (rel != "Top/late.txt") return std::nullopt;
        if (server == 0) return kFail;  // refused or reset, every time
        if (server == 2 || engine_env::now < there_at) return kNotGiven;
        return std::nullopt;
      };
      draws = draw_sequence(seed);
      const double end = run_for(0.25);
      ASSERT_GT(end, there_at);
      EXPECT_LT(end, there_at + 30);
      EXPECT_EQ(stg.inst_error, 0);
      EXPECT_EQ(next.all_done, 1);
      EXPECT_EQ(read_file(dest + "late.txt"), "there after 20 s");
      // In turn: the down mirror is asked no more often than the others.
      int asked[3] = {0, 0, 0};
      for (const fetch_call& c : engine_env::calls)
        if (c.path.find("/late.txt.zip") != std::string::npos)
          ++asked[c.server == "one.test" ? 0 : c.server == "two.test" ? 1 : 2];
      EXPECT_LE(asked[0], asked[1] + 1);
      EXPECT_LE(asked[0], asked[2] + 1);
      EXPECT_EQ(log.text().find("GAVE UP"), std::string::npos);
    }
  }
}

// A refusal from before a mirror caught up does not count: once the
// minute has passed, every server is asked again, so the file that
// reached the last mirror late installs, however the draws fall. The
// file is refused at the first pass, so `there_after` counts from its
// first fault: a mirror that gets it just as the minute ends has refused
// it only before then, and is asked again before the file is given up.
TEST_F(mirror_test, AFileThatReachesTheLastMirrorLateInstalls) {
  const struct {
    int servers;
    double there_after;
  } rows[] = {{3, 30}, {5, 15}, {2, kGiveUpSeconds}, {3, kGiveUpSeconds}};
  for (const auto& r : rows) {
    for (int seed = -2; seed < 6; ++seed) {
      SCOPED_TRACE(std::to_string(r.servers) + " servers, there after " +
                   std::to_string(static_cast<int>(r.there_after)) + " s, draws " +
                   std::to_string(seed));
      restart();
      const size_t logged_before = log.text().size();
      use_servers(r.servers);
      add("a.txt", "alpha");
      add("late.txt", "on the last mirror, late");
      const double there_at = engine_env::now + r.there_after;
      const int last = r.servers - 1;
      mirror = [there_at, last](int server, const std::string& rel) -> std::optional<reply_kind> {
        if (rel != "Top/late.txt") return std::nullopt;
        if (server == last && engine_env::now >= there_at) return std::nullopt;
        return kNotGiven;
      };
      draws = draw_sequence(seed);
      EXPECT_GT(run_for(0.25), there_at);
      EXPECT_EQ(stg.inst_error, 0);
      EXPECT_EQ(next.all_done, 1);
      EXPECT_EQ(read_file(dest + "late.txt"), "on the last mirror, late");
      const std::string logged = log.text().substr(logged_before);
      EXPECT_EQ(logged.find("GAVE UP"), std::string::npos) << logged;
      EXPECT_TRUE(alerts.alerts().empty());
    }
  }
}

// The files given up are named in the order of the list, not in the order
// they were given up in: the later file here is refused from the start,
// while the earlier one only fails on the way for its first ten seconds,
// so the later one's minute ends first.
TEST_F(mirror_test, TheFirstFileGivenUpInTheListIsNamedWhateverOrderTheyWereGivenUpIn) {
  for (int streams : {1, 2}) {
    for (int seed : {-2, -1, 0, 1}) {
      SCOPED_TRACE(std::to_string(streams) + " streams, draws " + std::to_string(seed));
      restart();
      const size_t logged_before = log.text().size();
      use_servers(2);
      stg.stream_count = streams;
      add("early.txt", "on no mirror");
      add("fine.txt", "on every mirror");
      add("later.txt", "on no mirror either");
      const double refused_from = engine_env::now + 10;
      mirror = [refused_from](int, const std::string& rel) -> std::optional<reply_kind> {
        if (rel == "Top/later.txt") return kNotGiven;
        if (rel == "Top/early.txt") return engine_env::now < refused_from ? kFail : kNotGiven;
        return std::nullopt;
      };
      draws = draw_sequence(seed);
      EXPECT_GT(run_for(0.25), 0);
      EXPECT_EQ(stg.inst_error, 1);
      EXPECT_EQ(read_file(dest + "fine.txt"), "on every mirror");
      const std::string logged = log.text().substr(logged_before);
      const size_t early = logged.find("GAVE UP on Top/early.txt");
      const size_t later = logged.find("GAVE UP on Top/later.txt");
      ASSERT_NE(early, std::string::npos) << logged;
      ASSERT_NE(later, std::string::npos) << logged;
      EXPECT_LT(later, early) << logged;
      EXPECT_NE(logged.find("The installation ends with an error: no server gave 2 files, the "
                            "first Top/early.txt.\n"),
                std::string::npos)
          << logged;
      ASSERT_EQ(alerts.alerts().size(), 1u);
      EXPECT_EQ(alerts.alerts()[0].lines[0],
                "No server could give me the file '" + dest + "early.txt' (and 1 more).");
      ASSERT_EQ(next.given_up.size(), 2u);
      EXPECT_EQ(next.given_up[0].path, "Top/early.txt");
      EXPECT_EQ(next.given_up[1].path, "Top/later.txt");
    }
  }
}

// A file that no mirror has is given up a minute after its first refusal
// and one more round of the list, not minutes later.
TEST_F(mirror_test, AFileOnNoMirrorIsGivenUpAfterAMinuteAndOneMoreRound) {
  for (int servers : {1, 3, 10}) {
    SCOPED_TRACE(std::to_string(servers) + " servers");
    restart();
    use_servers(servers);
    add("gone.txt", "on no mirror");
    engine_env::replies["Top/gone.txt"] = std::deque<reply_kind>(10000, kNotGiven);
    const double first = engine_env::now;
    const double end = run_for(0.25);
    EXPECT_GE(end, first + kGiveUpSeconds);
    EXPECT_LT(end, first + 90);
    EXPECT_EQ(stg.inst_error, 1);
    EXPECT_NE(log.text().find("GAVE UP on Top/gone.txt"), std::string::npos);
    std::printf("[ figures  ] %d servers: given up after %.2f s\n", servers, end - first);
  }
}

// The failure lines follow what happens to the file that failed: another
// server asked now, the one server asked again, a back-off, or given up.
TEST_F(mirror_test, WhatHappensToTheFailedFileIsWhatTheLinesSay) {
  for (int servers : {1, 3}) {
    SCOPED_TRACE(std::to_string(servers) + " servers");
    restart();
    stg.num_servers = servers;
    stg.stream_count = 1;
    next.stream_on[1] = 0;
    add("gone.txt", "on no mirror");
    // Refused at once, then a slow answer on the next server asked.
    engine_env::replies["Top/gone.txt"] = {kNotGiven, kRunning, kRunning, kNotGiven};
    grab_files();
    EXPECT_EQ(next_failed_retry(), servers > 1 ? kRetryWaitingOther : kRetryWaitingSame);
    engine_env::now += 1.0;
    grab_files();
    EXPECT_EQ(next_failed_retry(), servers > 1 ? kRetryAskingOther : kRetryAskingSame);
    const std::string line = failure_lines(next.failed_file, next_failed_retry()).line[2];
    EXPECT_EQ(line.find("another server") != std::string::npos, servers > 1) << line;
    engine_env::replies["Top/gone.txt"] = std::deque<reply_kind>(10000, kNotGiven);
    EXPECT_GT(run_for(0.25), 0);
    EXPECT_EQ(next_failed_retry(), kRetryGivenUp);
  }
}

// A file is given up only once every server has refused it, a minute after
// the first refusal; then the log names what each server answered. A
// server that only fails on the way has not refused it: the file is asked
// for as long as that lasts, and installs once that server answers.
TEST_F(mirror_test, AFileIsGivenUpOnlyOnceEveryServerRefusedItForAMinute) {
  const struct {
    const char* what;
    reply_kind third;  // what the third server answers; the others refuse
    bool given_up;
  } rows[] = {
      {"every server refuses", kNotGiven, true},
      {"the third fails on the way", kFail, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    const size_t logged_before = log.text().size();
    add("a.txt", "alpha");
    add("gone.txt", "on no mirror");
    add("z.txt", "zulu");
    const reply_kind third = r.third;
    mirror = [third](int server, const std::string& rel) -> std::optional<reply_kind> {
      if (rel != "Top/gone.txt") return std::nullopt;
      return server == 0 ? kNotGiven : server == 1 ? kMismatch : third;
    };
    const double first = engine_env::now;
    const double end = run_for(0.25, r.given_up ? 5000 : 4000);
    const std::string logged = log.text().substr(logged_before);
    EXPECT_EQ(read_file(dest + "a.txt"), "alpha");
    EXPECT_EQ(read_file(dest + "z.txt"), "zulu");
    EXPECT_FALSE(exists(dest + "gone.txt"));
    if (r.given_up) {
      EXPECT_GE(end, first + kGiveUpSeconds);
      EXPECT_LT(end, first + kGiveUpSeconds + 31);  // at the fault after the minute
      EXPECT_EQ(stg.inst_error, 1);
      EXPECT_NE(logged.find("GAVE UP on Top/gone.txt: every server refused it, "),
                std::string::npos);
      EXPECT_NE(logged.find(" s (one.test: it would not give the file; two.test: the archive "
                            "failed its checks; three.test: it would not give the file).\n"),
                std::string::npos)
          << logged;
      EXPECT_NE(logged.find("The installation ends with an error: no server gave the file "
                            "Top/gone.txt.\n"),
                std::string::npos);
      ASSERT_EQ(alerts.alerts().size(), 1u);
      EXPECT_EQ(alerts.alerts()[0].lines[0], "No server could give me the file '" + dest + "gone.txt'.");
    } else {
      EXPECT_EQ(end, -1);  // a thousand seconds
      EXPECT_EQ(logged.find("GAVE UP"), std::string::npos);
      mirror = nullptr;
      EXPECT_GT(run_for(0.25), 0);
      EXPECT_EQ(stg.inst_error, 0);
      EXPECT_EQ(read_file(dest + "gone.txt"), "on no mirror");
    }
  }
}

// While another stream fetches a slow file without trouble, the file that
// failed is the one the failure lines name.
// The alert that ends an installation with files given up says why: the
// servers' lag when they would not give it, what failed when the archive
// every server gave failed its checks (a link the installer refuses, say),
// which no wait mends.
TEST_F(next_test, TheGiveUpAlertTellsTheCause) {
  const struct {
    const char* what;
    const char* link_target;  // the release's link, or nullptr: a file
    reply_kind reply;
    const char* why;
  } rows[] = {
      {"not found", nullptr, kNotGiven, "The servers may still be receiving this release."},
      {"a link that goes up after a name", "../bin/../lib/real.so", kGood,
       "Its archive failed my checks on every server: the link run in it points to "
       "'../bin/../lib/real.so': '..' after a folder name, which a link there could lead "
       "anywhere."},
      {"a link out of the folder", nullptr, kEscaping,
       "Its archive failed my checks on every server: the link run in it points to "
       "'../../outside': it leads out of the installation folder."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    add("lib/real.so", "real");
    if (r.link_target)
      add_link("bin/run", r.link_target, "real");
    else
      add("bin/run", "runs");
    engine_env::replies["Top/bin/run"] = std::deque<reply_kind>(10000, r.reply);
    int end = 0;
    for (int pass = 0; pass < 5000 && end == 0; ++pass) {
      end = grab_files();
      engine_env::now += 0.25;
    }
    EXPECT_EQ(end, 1);
    EXPECT_EQ(read_file(dest + "lib/real.so"), "real");
    ASSERT_EQ(alerts.alerts().size(), 1u);
    const alert_record& a = alerts.alerts()[0];
    EXPECT_EQ(a.lines[0], "No server could give me the file '" + dest + "bin/run'.");
    EXPECT_EQ(a.lines[2], r.why);
    ASSERT_EQ(next.given_up.size(), 1u);
    EXPECT_EQ(next_given_up_why(next.given_up[0]), r.why);
  }
}

// The alert's second line says how many other files are in place: those
// this run installed and those already up to date, not one the user kept
// as changed nor one the list removes; when no other is, it says so.
TEST_F(next_test, TheGiveUpAlertSaysHowManyOtherFilesAreInPlace) {
  const struct {
    const char* what;
    int given_up, installed, up_to_date, kept, removed;
    const char* line;
  } rows[] = {
      {"the only file", 1, 0, 0, 0, 0, "no other file is in place"},
      {"every file", 3, 0, 0, 0, 0, "no other file is in place"},
      {"only a kept and a removed file beside it", 1, 0, 0, 1, 1, "no other file is in place"},
      {"one installed", 1, 1, 0, 0, 0, "1 other file is in place"},
      {"one up to date", 2, 0, 1, 0, 0, "1 other file is in place"},
      {"installed, up to date, kept and removed", 1, 2, 1, 1, 1, "3 other files are in place"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    for (int i = 0; i < r.given_up; ++i) {
      const std::string name = "gone" + std::to_string(i);
      add(name, "on no mirror");
      engine_env::replies["Top/" + name] = std::deque<reply_kind>(10000, kNotGiven);
    }
    for (int i = 0; i < r.installed; ++i) add("new" + std::to_string(i), "fetched");
    for (int i = 0; i < r.up_to_date; ++i)
      add("same" + std::to_string(i), "there", 0).up_to_date = 1;
    for (int i = 0; i < r.kept; ++i) add("kept" + std::to_string(i), "changed here", 0);
    for (int i = 0; i < r.removed; ++i) add("old" + std::to_string(i), "removed", 0, 1);
    int end = 0;
    for (int pass = 0; pass < 5000 && end == 0; ++pass) {
      end = grab_files();
      engine_env::now += 0.25;
    }
    EXPECT_EQ(end, 1);
    EXPECT_EQ(next.files_installed, r.installed);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].lines[1],
              std::string("The installation is not complete: ") + r.line + ".");
  }
}

TEST_F(next_test, TheFailureLinesNameTheFileThatFailed) {
  stg.stream_count = 2;
  add("gone.txt", "on no mirror");
  add("slow.bin", "slow but fine");
  engine_env::replies["Top/slow.bin"] = std::deque<reply_kind>(50, kRunning);
  engine_env::replies["Top/gone.txt"] = std::deque<reply_kind>(50, kNotGiven);
  for (int pass = 0; pass < 2; ++pass) {  // the second within gone.txt's back-off
    grab_files();
    engine_env::now += 0.5;
  }
  EXPECT_EQ(stg.down_failed, 1);
  EXPECT_EQ(crnt_file_path, "/rel/Suite/Top/slow.bin.zip");
  EXPECT_EQ(failure_lines(next.failed_file, next_failed_retry()).line[0],
            "I can NOT download the file '/rel/Suite/Top/gone.txt.zip'!");
}

TEST_F(next_test, BackOffGrowsWithFailuresInARow) {
  stg.num_servers = 1;
  add("a.txt", "alpha");
  engine_env::replies["Top/a.txt"] = {kFail, kFail, kFail, kFail};
  next.stream_on[1] = 0;
  int requests = 0;
  // Four failures: waits of 1, 1, 1 and then 2 seconds.
  const double waits[] = {1, 1, 1, 2};
  for (double w : waits) {
    grab_files();
    ++requests;
    ASSERT_EQ(static_cast<int>(engine_env::calls.size()), requests);
    engine_env::now += w - 0.01;
    grab_files();
    ASSERT_EQ(static_cast<int>(engine_env::calls.size()), requests) << "asked before " << w << " s";
    engine_env::now += 0.02;
  }
  EXPECT_GT(run(), 0);
  EXPECT_EQ(next.failed_downloads, 4);
}

TEST_F(next_test, RejectedArchiveCountsAsAFailedDownloadAndTheFileComesAgain) {
  add("a.txt", "alpha");
  engine_env::replies["Top/a.txt"] = {kMismatch, kExtra, kDamaged, kEscaping};
  next.stream_on[1] = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(grab_files(), 0);
    EXPECT_EQ(stg.down_failed, 1);
    EXPECT_FALSE(exists(dest + "a.txt"));
    EXPECT_EQ(release_files[0].back().up_to_date, 0);
    EXPECT_FLOAT_EQ(next.kb_done_zip, 0);
    engine_env::now += 5;
  }
  EXPECT_GT(run(), 0);
  EXPECT_EQ(read_file(dest + "a.txt"), "alpha");
  EXPECT_EQ(next.failed_downloads, 4);
  EXPECT_EQ(stg.inst_error, 0);
  const std::string text = log.text();
  EXPECT_NE(text.find("does not match the signature"), std::string::npos);
  EXPECT_NE(text.find("\"other.txt\""), std::string::npos);
  EXPECT_NE(text.find("damaged"), std::string::npos);
  // A link that leaves the folder is the server's fault, not the disk's.
  EXPECT_NE(text.find("link target leaves the folder"), std::string::npos);
  EXPECT_FALSE(exists(root / "outside"));
  EXPECT_TRUE(alerts.alerts().empty());
}

// Through the download client and a real server: which answers count
// toward giving a file up (with one server, at the first refusal a minute
// after the first), what the log says each answered, and which are asked
// again however often, until the file comes.
TEST_F(next_test, TheClientsAnswersThatGiveAFileUp) {
  temp_dir site;
  std::filesystem::create_directories(site / "rel/Suite/Top");
  ASSERT_TRUE(build_zip(site / "rel/Suite/Top/a.txt.zip", {zip_file_entry("a.txt", "alpha")}));
  fault_server srv(site.path());
  ASSERT_NE(srv.port(), 0);
  TovlSocket refusing(0, false);  // bound, not listening
  ConnectionData cd{};
  refusing.GetAddresses(&cd);
  set_next_fetch(nullptr);  // the program's own; the fixture puts its seam back
  // The archive may have 2 × 1 KB + 1 MiB = 1050624 bytes.
  const struct {
    const char* what;
    const char* behaviour;  // of the archive's path; nullptr: the proxy refuses
    const char* answered;   // as the give-up tells it; nullptr: never given up
  } rows[] = {
      {"404", R"({"status": 404, "body": "none here"})", "HTTP status 404 Not Found"},
      {"410", R"({"status": 410, "reason": "Gone", "body": ""})", "HTTP status 410 Gone"},
      {"announced over the limit",
       R"({"body": "P", "length": "value", "length_value": "1050625", "stall_after": 1})",
       "the answer is larger than 1050624 bytes"},
      {"at the limit but longer", R"({"body": "PK", "length": "value", "length_value": "1050624",
         "extra": 1050623})", "the answer is larger than 1050624 bytes"},
      {"server trouble", R"({"status": 503, "body": "busy"})", nullptr},
      {"closed early", R"({"body": "PK and more", "close_after": 3})", nullptr},
      {"more than announced", R"({"body": "PK", "extra": 4})", nullptr},
      {"refused", nullptr, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    const size_t logged_before = log.text().size();
    stg.num_servers = 1;
    stg.stream_count = 1;
    next.stream_on[1] = 0;
    add("a.txt", "alpha");
    srv.script(r.behaviour ? std::string(R"({"/rel/Suite/Top/a.txt.zip": )") + r.behaviour + "}"
                           : "{}");
    http.proxy_host = "127.0.0.1";
    http.proxy_port_int = r.behaviour ? srv.port() : cd.local_port;
    const auto until = [&](int failures) {
      const auto end = std::chrono::steady_clock::now() + kPatience;
      int answer = 0;
      while (answer == 0 && next.failed_downloads < failures &&
             std::chrono::steady_clock::now() < end) {
        answer = grab_files();
        engine_env::now += 60;  // past any back-off
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      return answer;
    };
    if (r.answered) {
      // A minute after the first refusal, at the third.
      EXPECT_EQ(until(100), 1);
      EXPECT_EQ(stg.inst_error, 1);
      EXPECT_EQ(next.failed_downloads, 3);
      const std::string logged = log.text().substr(logged_before);
      EXPECT_NE(logged.find("GAVE UP on Top/a.txt: every server refused it, 3 times in "),
                std::string::npos)
          << logged;
      EXPECT_NE(logged.find(" s (one.test: " + std::string(r.answered) + ").\n"), std::string::npos)
          << logged;
      EXPECT_FALSE(exists(dest + "a.txt"));
    } else {
      EXPECT_EQ(until(5), 0);
      EXPECT_EQ(next.failed_downloads, 5);
      srv.script("{}");
      http.proxy_port_int = srv.port();
      EXPECT_EQ(until(100), 1);
      EXPECT_EQ(stg.inst_error, 0);
      EXPECT_EQ(log.text().find("GAVE UP", logged_before), std::string::npos);
      EXPECT_EQ(read_file(dest + "a.txt"), "alpha");
    }
  }
}

TEST_F(next_test, AFileBelowALinkedFolderIsRefusedOnceNotFetchedForEver) {
  mkdir((dest + "real").c_str(), 0755);
  // Another user's link, even one that stays inside, is never followed.
  if (!foreign_symlink("real", dest + "sub")) GTEST_SKIP() << "only root can give a link away";
  add("sub/a.txt", "alpha");
  next.stream_on[1] = 0;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(stg.inst_error, 1);
  EXPECT_EQ(next.all_done, 0);
  EXPECT_EQ(next.failed_downloads, 0);
  EXPECT_TRUE(engine_env::calls.empty());
  ASSERT_EQ(alerts.alerts().size(), 1u);
  // The message names the linked folder and what to do about it.
  const alert_record& a = alerts.alerts()[0];
  EXPECT_EQ(a.lines[0], "A link of another user stands inside the installation folder, so I cannot install this file!");
  EXPECT_NE(a.lines[1].find("The folder " + dest + "sub "), std::string::npos) << a.lines[1];
  EXPECT_NE(a.lines[1].find("symbolic link"), std::string::npos);
  EXPECT_NE(a.lines[1].find("the user id " + std::to_string(stranger_uid())), std::string::npos)
      << a.lines[1];
  EXPECT_EQ(a.lines[2],
            "Please remove only that link, not what it leads to (I then make the folder in its "
            "place), or choose another destination.");
  EXPECT_EQ(a.lines[3], "It is needed for: " + dest + "sub/a.txt");
  EXPECT_FALSE(exists(dest + "real/a.txt"));
}

// A link is checked once the files it may point at are in place, so the
// order of the list does not matter, whatever the number of streams.
TEST_F(next_test, LinksListedBeforeTheirTargetsInstallInOneRun) {
  for (int streams : {1, 4}) {
    SCOPED_TRACE(streams);
    restart();
    stg.stream_count = streams;
    add_link("a0", "alias", "target");  // a link to a link that waits too
    add_link("alias", "z_target", "target");
    add_link("bin/run", "../lib/real", "real");
    add("lib/real", "real");
    add("z_target", "target");
    EXPECT_GT(run(), 0);
    EXPECT_EQ(next.all_done, 1);
    EXPECT_EQ(stg.inst_error, 0);
    EXPECT_EQ(next.failed_downloads, 0);
    EXPECT_EQ(next.files_installed, 5);
    EXPECT_FLOAT_EQ(next.kb_done_disk, 10);
    for (auto& f : release_files) EXPECT_EQ(f.back().up_to_date, 1) << f.back().path;
    EXPECT_EQ(tree_listing(dest),
              (std::vector<std::string>{"a0 -> alias", "alias -> z_target", "bin/",
                                        "bin/run -> ../lib/real", "lib/", "lib/real [real]",
                                        "z_target [target]"}));
    EXPECT_TRUE(alerts.alerts().empty());
  }
}

// A link whose target still differs once everything else is in is a
// fault of the server it came from: fetched again from another, and given
// up like any other file that no server gives.
TEST_F(next_test, ALinkThatStillDiffersIsFetchedAgainUntilNoServerGivesIt) {
  for (int wrong : {1, 100}) {
    SCOPED_TRACE(wrong);
    restart();
    write_file(dest + "elsewhere.txt", "other bytes");
    engine_env::rand_value = RAND_MAX;  // draws the second server
    add_link("alias", "z_target", "target");
    add("elsewhere.txt", "other bytes", 0).up_to_date = 1;
    add("z_target", "target");
    engine_env::replies["Top/alias"] = std::deque<reply_kind>(wrong, kElsewhere);
    int r = 0;
    for (int i = 0; i < 200 && r == 0; ++i) {
      r = grab_files();
      engine_env::now += 60;
    }
    EXPECT_EQ(r, 1);
    int asked = 0;
    for (const fetch_call& c : engine_env::calls) asked += c.path.find("/Top/alias.zip") != std::string::npos;
    EXPECT_EQ(next.failed_downloads, wrong == 1 ? 1 : 3);
    EXPECT_NE(log.text().find("REJECTED download for " + dest +
                              "alias: the link's target does not match the signature"),
              std::string::npos);
    if (wrong == 1) {
      EXPECT_EQ(stg.inst_error, 0);
      EXPECT_EQ(next.all_done, 1);
      EXPECT_EQ(asked, 2);
      EXPECT_EQ(engine_env::calls.back().server, "two.test");
      EXPECT_EQ(tree_listing(dest), (std::vector<std::string>{"alias -> z_target",
                                                              "elsewhere.txt [other bytes]",
                                                              "z_target [target]"}));
    } else {
      // Both servers refused it, the second a minute after the first: at
      // the next check.
      EXPECT_EQ(stg.inst_error, 1);
      EXPECT_EQ(next.all_done, 0);
      EXPECT_EQ(asked, 3);
      EXPECT_NE(log.text().find("GAVE UP on Top/alias: every server refused it, 3 times in "),
                std::string::npos)
          << log.text();
      EXPECT_NE(log.text().find(" s (one.test: the link in its archive led to other bytes than "
                                "listed; two.test: the link in its archive led to other bytes "
                                "than listed).\n"),
                std::string::npos);
      // Nothing of the link is left, not even under its temporary name.
      EXPECT_EQ(tree_listing(dest), (std::vector<std::string>{"elsewhere.txt [other bytes]",
                                                              "z_target [target]"}));
    }
  }
}

// One record of a file's faults, whatever they are: archives rejected and
// checks of its waiting link that fail all count in it, and the minute
// runs from the first of them.
TEST_F(next_test, ArchiveAndLinkFaultsCountInOneRecord) {
  stg.num_servers = 1;
  write_file(dest + "elsewhere.txt", "other bytes");
  add_link("alias", "z_target", "target");
  add("elsewhere.txt", "other bytes", 0).up_to_date = 1;
  add("z_target", "target");
  for (int i = 0; i < 100; ++i) engine_env::replies["Top/alias"].push_back(i % 2 ? kMismatch : kElsewhere);
  const double first = engine_env::now;
  int r = 0;
  for (int pass = 0; pass < 5000 && r == 0; ++pass) {
    r = grab_files();
    engine_env::now += 0.25;
  }
  EXPECT_EQ(r, 1);
  EXPECT_GE(engine_env::now, first + kGiveUpSeconds);
  EXPECT_LT(engine_env::now, first + kGiveUpSeconds + 31);
  int asked = 0;
  for (const fetch_call& c : engine_env::calls) asked += c.path == "/rel/Suite/Top/alias.zip";
  EXPECT_NE(log.text().find("GAVE UP on Top/alias: every server refused it, " +
                            std::to_string(asked) + " times in "),
            std::string::npos)
      << log.text();
}

TEST_F(next_test, ResetRemovesALinkStillWaiting) {
  add_link("alias", "z_target", "target");
  next.stream_on[1] = 0;
  grab_files();
  ASSERT_EQ(next.waiting_links.size(), 1u);
  EXPECT_TRUE(exists(next.waiting_links[0].temp));
  const std::string temp = next.waiting_links[0].temp;
  next.reset_all_streams();
  EXPECT_FALSE(exists(temp));
  EXPECT_TRUE(next.waiting_links.empty());
  EXPECT_TRUE(tree_listing(dest).empty());
}

// A file the list removes makes room for a folder of its name, and a folder
// whose files the list all removes makes room for a file of its name,
// whichever comes first in the list.
TEST_F(next_test, AFileBecomesAFolderAndAFolderAFileInOneRun) {
  for (bool removals_first : {true, false}) {
    SCOPED_TRACE(removals_first);
    restart();
    write_file(dest + "Res/x", "old x");
    write_file(dest + "Res/d/y.txt", "old y");
    mkdir((dest + "Res/d/empty").c_str(), 0755);
    if (removals_first) {
      add("Res/d/y.txt", "", 0, 1);
      add("Res/x", "", 0, 1);
    }
    add("Res/d", "new d");
    add("Res/x/sub/y.txt", "new y");
    if (!removals_first) {
      add("Res/d/y.txt", "", 0, 1);
      add("Res/x", "", 0, 1);
    }
    compare();
    EXPECT_GT(run(), 0);
    EXPECT_EQ(stg.inst_error, 0);
    EXPECT_EQ(next.all_done, 1);
    EXPECT_TRUE(alerts.alerts().empty());
    EXPECT_EQ(next.files_installed, 2);
    EXPECT_EQ(next.files_deleted, 2);
    EXPECT_EQ(tree_listing(dest),
              (std::vector<std::string>{"Res/", "Res/d [new d]", "Res/x/", "Res/x/sub/",
                                        "Res/x/sub/y.txt [new y]"}));
  }
}

// The user's own link to a folder counts as that folder for the files
// below it; where the release removes it or puts a file in its place, only
// the link goes, never what it leads to.
TEST_F(next_test, OwnLinksToFoldersAreTheFoldersTheyLeadTo) {
  write_file(dest + "keep/mine.txt", "mine");
  write_file(dest + "keep2/a.txt", "old a");
  write_file(dest + "keep3/mine.txt", "mine");
  mkdir((dest + "Res").c_str(), 0755);
  ASSERT_EQ(symlink("../keep", (dest + "Res/l").c_str()), 0);
  ASSERT_EQ(symlink("../keep2", (dest + "Res/m").c_str()), 0);
  ASSERT_EQ(symlink("../keep3", (dest + "Res/n").c_str()), 0);
  add("Res/l", "", 0, 1);  // a link the list removes, where a folder comes
  add("Res/l/x.txt", "new x");
  add("Res/m/a.txt", "", 0, 1);  // removed through the link
  add("Res/m/b.txt", "new b");   // and updated through it
  add("Res/n", "new n");         // a file where the link stands
  compare();
  EXPECT_GT(run(), 0);
  EXPECT_EQ(stg.inst_error, 0);
  EXPECT_EQ(next.all_done, 1);
  EXPECT_TRUE(alerts.alerts().empty()) << alerts.alerts()[0].lines[0];
  EXPECT_EQ(tree_listing(dest),
            (std::vector<std::string>{"Res/", "Res/l/", "Res/l/x.txt [new x]", "Res/m -> ../keep2",
                                      "Res/n [new n]", "keep/", "keep/mine.txt [mine]", "keep2/",
                                      "keep2/b.txt [new b]", "keep3/", "keep3/mine.txt [mine]"}));
}

// Only what the list removes, and the user let go, is cleared: anything
// else in the way ends the installation and stays as it was.
TEST_F(next_test, WhatTheListKeepsIsNeverClearedToMakeRoom) {
  const struct {
    const char* what;
    bool listed_gone;  // the file in the way is listed GONE, but kept
    bool folder;       // a folder stands where the file goes
    const char* error;
  } cases[] = {
      {"unlisted file where a folder goes", false, false, "Error: Not a directory"},
      {"kept file where a folder goes", true, false, "Error: Not a directory"},
      {"folder holding an unlisted file", false, true, "Error: Directory not empty"},
      {"folder holding a kept file", true, true, "Error: Directory not empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    stg.stream_count = 1;
    next.stream_on[1] = 0;
    const std::string in_the_way = c.folder ? "Res/d/mine.txt" : "Res/x";
    write_file(dest + in_the_way, "mine");
    if (c.folder) write_file(dest + "Res/d/y.txt", "old y");
    add(c.folder ? "Res/d" : "Res/x/y.txt", "new");
    if (c.folder) add("Res/d/y.txt", "", 0, 1);  // the list removes this one
    if (c.listed_gone) add(in_the_way, "", 0, 1).to_delete = 0;
    const std::vector<std::string> before = tree_listing(dest);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(stg.inst_error, 1);
    EXPECT_EQ(next.all_done, 0);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].lines[0], "The installer cannot extract a file.");
    EXPECT_EQ(alerts.alerts()[0].lines[1], c.error);
    if (c.folder)  // what the list removes stays too until the way is clear
      EXPECT_EQ(tree_listing(dest), before);
    else
      EXPECT_EQ(read_file(dest + in_the_way), "mine");
  }
}

// A mirror that serves more than the list allows, in its transfer (the
// download client ends it at the limit it is given) or in what the archive
// unpacks to, fails that download at the limit: another server is asked,
// and nothing larger than the limit is ever written.
TEST_F(next_test, ArchivesAreHeldToTheSizesTheListGives) {
  for (reply_kind bad : {kNotGiven, kBomb}) {
    SCOPED_TRACE(bad == kNotGiven ? "answer over its limit" : "unpacks past its size");
    restart();
    stg.stream_count = 1;
    next.stream_on[1] = 0;
    add("Res/a.bin", "the right bytes", 1, 0, /*zip_kb=*/3, /*disk_kb=*/3);
    engine_env::replies["Top/Res/a.bin"] = {bad, kGood};
    int passes = 0;
    while (grab_files() == 0 && ++passes < 100) engine_env::now += 1;  // past the back-off
    EXPECT_EQ(stg.inst_error, 0);
    EXPECT_EQ(next.all_done, 1);
    EXPECT_EQ(next.failed_downloads, 1);
    ASSERT_EQ(engine_env::calls.size(), 2u);
    for (const fetch_call& c : engine_env::calls)
      EXPECT_EQ(c.max_bytes, 2 * 3 * 1024 + (1 << 20));  // twice the listed size and 1 MiB
    EXPECT_NE(engine_env::calls[1].server, engine_env::calls[0].server);
    EXPECT_EQ(tree_listing(dest), (std::vector<std::string>{"Res/", "Res/a.bin [the right bytes]"}));
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
  }
}

// The four folders that make the installation stay when the release empties
// them, and no file of the release takes their place.
TEST_F(next_test, TheInstallationsOwnFoldersStayWhenEmptied) {
  for (const char* folder : {"Profiles", "Instructions", "Output", "Resources"}) {
    SCOPED_TRACE(folder);
    restart();
    const std::string f = folder;
    write_file(dest + f + "/old.txt", "old");
    write_file(dest + f + "/deep/older.txt", "old");
    write_file(dest + "Other/gone.txt", "old");
    add(f + "/old.txt", "", 0, 1);
    add(f + "/deep/older.txt", "", 0, 1);
    add("Other/gone.txt", "", 0, 1);
    compare();
    EXPECT_GT(run(), 0);
    EXPECT_EQ(stg.inst_error, 0);
    EXPECT_EQ(tree_listing(dest), (std::vector<std::string>{f + "/"}));

    // A release that puts a file where the folder is never clears it.
    restart();
    write_file(dest + f + "/old.txt", "old");
    add(f + "/old.txt", "", 0, 1);
    add(f, "a file in its place");
    compare();
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(stg.inst_error, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dest + f));
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].lines[1], "Error: Directory not empty");
  }
}

// Passes what is logged on to the log's own buffer, and calls `act` once
// when a line holding `cue` is written: a test's way to act while a step
// runs, as another process might.
class cue_buf : public std::streambuf {
 public:
  cue_buf(std::streambuf* under, std::string cue, std::function<void()> act)
      : under_(under), cue_(std::move(cue)), act_(std::move(act)) {}

 protected:
  int overflow(int c) override {
    if (c == EOF) return 0;
    const char ch = static_cast<char>(c);
    return xsputn(&ch, 1) == 1 ? c : EOF;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    seen_.append(s, static_cast<size_t>(n));
    if (act_ && seen_.find(cue_) != std::string::npos) std::exchange(act_, nullptr)();
    return under_->sputn(s, n);
  }
  int sync() override { return under_->pubsync(); }

 private:
  std::streambuf* under_;
  std::string cue_, seen_;
  std::function<void()> act_;
};

// "Complete" only once the end steps are done and the folder is still the
// one installed into: a folder moved away while the emptied folders are
// removed, and another put at its name, ends the installation with its
// error, whether a rename follows or not.
TEST_F(next_test, AFolderMovedDuringTheEndStepsIsNeverComplete) {
  const struct {
    const char* what;
    int rename, exes;
  } rows[] = {
      {"renamed after", 1, 1},
      {"the rename off", 0, 1},
      {"no program file to rename for", 1, 0},
  };
  const std::string moved = root / "moved";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    std::filesystem::remove_all(moved);
    this_install_has_exes = r.exes;
    stg.rename_folder = r.rename;
    write_file(dest + "A/old.txt", "old");
    add("A/old.txt", "", 0, 1);
    add("b.txt", "bravo");
    compare();
    cue_buf cue(xer.rdbuf(), "cleanup: DELETING", [&] {
      ASSERT_EQ(rename(dest.substr(0, dest.size() - 1).c_str(), moved.c_str()), 0);
      ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    });
    std::streambuf* const kept = static_cast<std::ostream&>(xer).rdbuf(&cue);
    const int passes = run();
    xer.flush();
    static_cast<std::ostream&>(xer).rdbuf(kept);
    this_install_has_exes = 0;
    EXPECT_GT(passes, 0);
    EXPECT_EQ(stg.inst_error, 1);
    EXPECT_EQ(next.all_done, 0);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].lines[0],
              "The installation folder was moved or replaced while I was installing!");
    EXPECT_EQ(read_file(moved + "/b.txt"), "bravo");
    EXPECT_TRUE(std::filesystem::is_empty(dest));
    EXPECT_FALSE(exists(root / "Suite 2"));
  }
}

TEST_F(next_test, DeletesRecordsFoldersAndRemovesThoseLeftEmpty) {
  write_file(dest + "A/B/f.txt", "old");
  write_file(dest + "C/g.txt", "old");
  write_file(dest + "top.txt", "old");
  add("A/B/f.txt", "", 0, 1);
  add("C/g.txt", "", 0, 1);
  add("C/new.txt", "fresh");  // fills C again
  add("top.txt", "", 0, 1);
  compare();
  EXPECT_GT(run(), 0);
  EXPECT_FALSE(exists(dest + "A/B/f.txt"));
  EXPECT_FALSE(exists(dest + "A"));
  EXPECT_FALSE(exists(dest + "top.txt"));
  EXPECT_EQ(read_file(dest + "C/new.txt"), "fresh");
  // The record went with the run.
  EXPECT_TRUE(deleted_files.empty());
  EXPECT_TRUE(exists(dest));
  EXPECT_NE(log.text().find("now we want to nuke a file: DELETING  file " + dest + "top.txt, with result=0.\n"),
            std::string::npos);
  EXPECT_NE(log.text().find("cleanup: DELETING  file " + dest + "A/B/, with result=0.\n"),
            std::string::npos);
}

TEST_F(next_test, ListEntriesOutsideTheInstallationFolderAreRefused) {
  write_file(root / "outside.txt", "keep");
  // Another user's link out of the folder; only root can give one away,
  // and without it only the cases that need no link run.
  const bool linked = foreign_symlink(root.path(), dest + "escape");
  const char* bad[] = {"../outside.txt", "escape/outside.txt", "dir/", "a/./b", ""};
  for (const char* p : bad) {
    if (!linked && std::string(p).rfind("escape/", 0) == 0) continue;
    SCOPED_TRACE(p);
    release_files.clear();
    next.reset_all_streams();
    stg.inst_error = 0;
    alerts.clear();
    add(p, "", 0, 1);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(stg.inst_error, 1);
    EXPECT_EQ(next.all_done, 0);  // ended with the error, never complete
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].kind, kAlertMessage);
    EXPECT_EQ(read_file(root / "outside.txt"), "keep");
  }
  if (!linked) GTEST_SKIP() << "only root can give a link away";
  // Nor is anything fetched and written through a link out of the folder.
  release_files.clear();
  next.reset_all_streams();
  add("escape/new.txt", "x");
  run();
  EXPECT_FALSE(exists(root / "new.txt"));
  EXPECT_TRUE(engine_env::calls.empty());
  // A file that needs nothing may sit below a linked folder.
  release_files.clear();
  next.reset_all_streams();
  stg.inst_error = 0;
  add("escape/outside.txt", "keep", 0).up_to_date = 1;
  EXPECT_GT(run(), 0);
  EXPECT_EQ(stg.inst_error, 0);
}

TEST_F(next_test, LocalFailureEndsTheInstallationWithTheAlert) {
  add("a.txt", "alpha");
  add("b.txt", "bravo");
  mkdir((dest + "a.txt").c_str(), 0755);  // a folder where the file must go
  write_file(dest + "a.txt/inside", "x");
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(stg.inst_error, 1);
  ASSERT_FALSE(alerts.alerts().empty());
  EXPECT_EQ(alerts.alerts()[0].lines[0], "The installer cannot extract a file.");
  EXPECT_EQ(alerts.alerts()[0].lines[3], "Destination: " + dest + "a.txt");
  EXPECT_EQ(release_files[0].back().up_to_date, 0);
  EXPECT_EQ(next.failed_downloads, 0);
  EXPECT_FALSE(exists(tmp + "0.zip"));
}

TEST_F(next_test, ResetEndsABusySlotAndDeletesItsArchive) {
  for (int i = 0; i < 6; ++i) add("f" + std::to_string(i), "z");
  next.stream_on[2] = 1;
  next.stream_file[2] = 5;
  next.all_done = 1;
  next.kb_done_zip = 7;
  write_file(tmp + "2.zip", "partial");
  http.slot[4] = new down_class("127.0.0.1", 1, "/x", false, {}, nullptr, 0, (tmp + "2.zip").c_str());
  xtim.run_time = 42;
  next.reset_all_streams();
  EXPECT_EQ(http.slot[4], nullptr);
  EXPECT_FALSE(exists(tmp + "2.zip"));
  EXPECT_EQ(next.stream_on[0] + next.stream_on[1], 2);
  EXPECT_EQ(next.stream_needs_file[0] + next.stream_needs_file[1], 2);
  EXPECT_EQ(next.stream_on[2] + next.stream_on[3] + next.stream_needs_file[2], 0);
  EXPECT_EQ(next.next_file, 0);
  EXPECT_EQ(next.all_done, 1);
  EXPECT_FLOAT_EQ(next.kb_done_zip, 0);
  EXPECT_FLOAT_EQ(next.start_time, 42);
}

TEST_F(next_test, FractionOfALargeTransferDoesNotOverflow) {
  add("big", "b", 1, 0, 4000000);
  engine_env::replies["Top/big"] = {kRunning};
  next.stream_on[1] = 0;
  auto* d = new down_class("127.0.0.1", 1, "/x", false, {}, nullptr, 0, (tmp + "0.zip").c_str());
  d->content_length = 4000000000LL;
  d->bytes_written = 3000000000LL;
  http.slot[2] = d;
  grab_files();
  EXPECT_NEAR(stg.file_ratio, 0.75, 1e-6);
  EXPECT_NEAR(next.kb_in_progress, 3000000, 1);
  d->content_length = -1;
  engine_env::replies["Top/big"] = {kRunning};
  grab_files();
  EXPECT_FLOAT_EQ(stg.file_ratio, -0.01f);
  next.reset_all_streams();
  EXPECT_EQ(http.slot[2], nullptr);
}

}  // namespace
