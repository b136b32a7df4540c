// The installation raced by another process: while the scheduler works, a
// folder of the installation is swapped again and again with another
// user's link to a folder outside it that holds entries of the same names. Whatever the
// timing, nothing outside may be removed, created or changed; the
// installation may end with the linked-folder alert instead.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/extract.h"
#include "foundation/io_errors.h"
#include "foundation/io_temporaries.h"
#include "install_fixture.h"

namespace {

namespace fs = std::filesystem;

// Exchanges two names in a loop on a thread of its own until it goes; the
// folder is back under its own name afterwards.
class swapper {
 public:
  swapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed))
        if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    });
  }
  ~swapper() {
    stop_ = true;
    thread_.join();
    if (swaps_ % 2) renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  swapper(const swapper&) = delete;
  swapper& operator=(const swapper&) = delete;

 private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  long swaps_ = 0;
  std::thread thread_;
};

class race_test : public install_test {
 public:
  using install_test::add;
  using install_test::dest;

  void SetUp() override {
    install_test::SetUp();
    outside = root / "outside/";
    mkdir(outside.c_str(), 0755);
  }

  // Runs the installation while `rel` (a folder of the installation) and a
  // link beside it to the outside folder trade places.
  void run_raced(const std::string& rel) {
    const std::string folder = dest + rel;
    const std::string link = folder + ".swap";
    // Another user's link: the installation never follows it.
    ASSERT_TRUE(foreign_symlink(outside, link));
    {
      swapper s(folder, link);
      run(100000);
    }
    unlink(link.c_str());
    // Either the installation went through, or a link on its way stopped it
    // with the message that says so, or a place that kept changing did.
    for (const alert_record& a : alerts.alerts()) {
      if (a.lines[0] == "The installer cannot extract a file.") {
        EXPECT_EQ(a.lines[1], "Error: " + error_str(kErrKeepsChanging)) << a.lines[3];
        continue;
      }
      EXPECT_EQ(a.lines[0], "A link of another user stands inside the installation folder, so I cannot install this file!")
          << a.lines[1] << " / " << a.lines[3];
    }
  }

  std::string outside;
};

std::string numbered(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%04d", i);
  return name;
}

// Every path below `root` with what identifies its content: type, size,
// inode and modification time, without following links.
std::vector<std::string> snapshot(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    out.push_back(it->path().lexically_relative(root).string() + " " +
                  std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                  std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                  std::to_string(st.st_mtim.tv_nsec));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What differs between two listings, briefly.
std::string changes(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::string out;
  int shown = 0;
  for (const std::string& b : before)
    if (std::find(after.begin(), after.end(), b) == after.end() && shown++ < 5) out += " gone: " + b;
  for (const std::string& a : after)
    if (std::find(before.begin(), before.end(), a) == before.end() && shown++ < 10) out += " new: " + a;
  return out;
}

struct race_case {
  const char* what;
  const char* swapped;  // the folder that trades places with the link
  int rounds;
  void (*set_up)(race_test& t, int round);
};

constexpr int kFiles = 300;

const race_case kRaces[] = {
    // A folder of files the list removes gives way to a file of its name.
    {"making room", "Res/x", 8,
     [](race_test& t, int round) {
       for (int i = 0; i < kFiles; ++i) write_file(t.dest + "Res/x/" + numbered(i), "mine");
       if (round % 2) t.add("Res/x", "the new x");
       for (int i = 0; i < kFiles; ++i) t.add("Res/x/" + numbered(i), "", 0, 1);
       if (round % 2 == 0) t.add("Res/x", "the new x");
     }},
    // Files the list removes, each by its own step.
    {"deletions", "Res/g", 8,
     [](race_test& t, int) {
       for (int i = 0; i < kFiles; ++i) write_file(t.dest + "Res/g/" + numbered(i), "mine");
       for (int i = 0; i < kFiles; ++i) t.add("Res/g/" + numbered(i), "", 0, 1);
     }},
    // The folders a deletion left empty are removed at the end.
    {"clean-up", "Res/c", 300,
     [](race_test& t, int) {
       write_file(t.dest + "Res/c/e/f.txt", "mine");
       for (int i = 0; i < 20; ++i) t.add("Res/c/e/f" + std::to_string(i) + ".txt", "", 0, 1);
       t.add("Res/c/e/f.txt", "", 0, 1);
     }},
    // New folders on the way to a file, and files renamed into place.
    {"new folders and renames into place", "Res/m", 150,
     [](race_test& t, int round) {
       write_file(t.dest + "Res/m/kept.txt", "mine");
       t.add("Res/m/n" + std::to_string(round) + "/new.txt", "new");
       t.add("Res/m/new.txt", "new");
     }},
};

TEST_F(race_test, NothingOutsideIsRemovedCreatedOrChanged) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  for (const race_case& c : kRaces) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outside);
    mkdir(outside.c_str(), 0755);
    for (int i = 0; i < kFiles; ++i) write_file(outside + numbered(i), "outside " + numbered(i));
    mkdir((outside + "e").c_str(), 0755);
    write_file(outside + "new.txt", "outside new");
    // Files under the names this run gives its temporaries, in case a
    // rename or a removal of one goes through the link.
    for (int i = 1; i <= 1000; ++i) {
      const std::string n = std::to_string(getpid()) + "-" + std::to_string(i);
      write_file(outside + kPartTempPrefix + n, "decoy");
      write_file(outside + kUnzipTempPrefix + n + kUnzipTempSuffix, "decoy");
    }
    const std::vector<std::string> before = snapshot(outside);
    for (int round = 0; round < c.rounds; ++round) {
      restart();
      c.set_up(*this, round);
      compare();
      run_raced(c.swapped);
      const std::vector<std::string> after = snapshot(outside);
      if (after != before) {
        ADD_FAILURE() << "round " << round << ":" << changes(before, after);
        break;
      }
    }
  }
}

// The installation folder itself is exchanged with a link to a copy of it
// outside while files come in: the run goes on writing only into the
// folder it opened, notices, stops with its message, and reports no
// success.
TEST_F(race_test, TheInstallationFolderExchangedMidRunStopsIt) {
  for (int i = 0; i < 10; ++i) add("Res/" + numbered(i), "new " + numbered(i));
  add("Res/old.txt", "", 0, 1);
  write_file(dest + "Res/old.txt", "old");
  compare();
  const std::string copy = outside + "copy/";
  fs::copy(dest, copy, fs::copy_options::recursive);
  const std::string link = root / "swap";
  ASSERT_EQ(symlink(copy.c_str(), link.c_str()), 0);
  const std::vector<std::string> before = snapshot(outside);
  std::string folder = dest;
  folder.pop_back();
  engine_env::on_fetch = [&](size_t n) {
    if (n == 4) {
      ASSERT_EQ(renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }
  };
  next.stream_on[1] = 0;
  run(1000);
  EXPECT_EQ(stg.inst_error, 1);
  EXPECT_EQ(next.all_done, 0);
  ASSERT_FALSE(alerts.alerts().empty());
  EXPECT_EQ(alerts.alerts()[0].lines[0],
            "The installation folder was moved or replaced while I was installing!");
  EXPECT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(snapshot(outside), before) << changes(before, snapshot(outside));
  // What came in before went into the real folder, now at the link's name.
  EXPECT_EQ(read_file(link + "/Res/" + numbered(0)), "new " + numbered(0));
  renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
}

}  // namespace
