// A file is replaced or removed only while it still holds what the
// comparison saw: one the user changed in between is asked about, as any
// changed file is, and never overwritten unasked.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "engine/comparison.h"
#include "engine/install_root.h"
#include "engine/utils.h"
#include "foundation/fd_owner.h"
#include "foundation/io_errors.h"
#include "foundation/io_temporaries.h"
#include "install_fixture.h"

namespace {

// The questions asked, by the label of their first button (mode 0 starts
// with OVERWRITE, mode 1 with KEEP), and the labels to press, one per
// question; the last one stands for any further question.
std::vector<std::string> g_first_buttons;
std::vector<std::string> g_answers;
size_t g_asked = 0;

int answering_button(float x, float y, float, const std::string& label) {
  if (x == 96 && y == 53) {
    g_first_buttons.push_back(label);
    g_asked = g_first_buttons.size();
  }
  if (g_answers.empty()) return 0;
  const size_t i = g_asked - 1 < g_answers.size() ? g_asked - 1 : g_answers.size() - 1;
  return label == g_answers[i] ? 1 : 0;
}
void no_frame() {}
const question_seam_struct kAnswering = {answering_button, no_frame};

class changed_since : public install_test {
 protected:
  void SetUp() override {
    install_test::SetUp();
    g_first_buttons.clear();
    g_answers.clear();
    g_asked = 0;
  }
  void TearDown() override {
    set_question_seam(nullptr);
    install_test::TearDown();
  }

  // Lists "Top/<rel>" with an older version `older` before `bytes`: a copy
  // of the older one on disk is replaced without a question.
  void add_with_older(const std::string& rel, const std::string& older, const std::string& bytes) {
    add(rel, bytes);
    file_version_struct old = release_files.back().back();
    old.sig_want = md5_of(older);
    std::vector<file_version_struct> versions = {old, release_files.back().back()};
    std::vector<std::vector<file_version_struct>> files;
    for (size_t i = 0; i + 1 < release_files.size(); ++i)
      files.emplace_back(release_files[i].begin(), release_files[i].end());
    release_files.clear();
    for (const auto& f : files) release_files.push_back(f);
    release_files.push_back(versions);
  }

  // Lists "Top/<rel>" as "release two" after "release one", with a copy of
  // the older one on disk: replaced without a question while it holds that.
  void add_older_copy(const std::string& rel) {
    add_with_older(rel, "release one", "release two");
    write_file(dest + rel, "release one");
  }

  // Lists "Top/<rel>" as removed by the release, with an older version
  // `older`: a copy of it on disk is removed without a question.
  void add_gone(const std::string& rel, const std::string& older) {
    add_with_older(rel, older, "");
    release_files.back().back().sig_want = "GONE";
  }

  // INSTALL after the comparison, as the screen runs it: the folders, the
  // decisions (nothing asked: the disk holds no file the user changed),
  // then what the user does meanwhile, if anything, then the files with
  // the question answered through the seam, or with nobody to ask.
  void install(bool ask, const std::function<void()>& meanwhile = nullptr) {
    compare();
    next.reset_all_streams();
    ASSERT_EQ(make_dirs().err, 0);
    ASSERT_EQ(choose_files(), 1);
    ASSERT_TRUE(g_first_buttons.empty());
    if (meanwhile) meanwhile();
    set_question_seam(ask ? &kAnswering : nullptr);
    EXPECT_GT(run(), 0);
  }
};

// The user edits a file while its archive is on the way (it was an older
// copy at the comparison, or not there at all): the answer decides, and
// with nobody to ask it stays, and the run is not complete.
TEST_F(changed_since, AFileEditedBeforeItsReplacementIsAskedAbout) {
  const struct {
    const char* what;
    bool there_before;    // an older copy at the comparison, else nothing
    const char* answer;   // nullptr: nobody can be asked
    bool replaced;
    bool complete;
  } rows[] = {
      {"kept", true, "KEEP THE OLD FILE", false, true},
      {"overwritten", true, "OVERWRITE THE OLD FILE", true, true},
      {"kept, new since the comparison", false, "KEEP THE OLD FILE", false, true},
      {"cancelled", true, "CANCEL THE WHOLE INSTALLATION!", false, false},
      {"nobody to ask", true, nullptr, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    g_first_buttons.clear();
    g_answers.clear();
    const size_t logged = log.text().size();
    stg.stream_count = 1;
    add("Res/first.txt", "first");
    add_with_older("Res/edited.txt", "release one", "release two");
    add("Res/last.txt", "last");
    if (r.there_before) write_file(dest + "Res/edited.txt", "release one");
    if (r.answer) g_answers = {r.answer};
    engine_env::on_fetch = [&](size_t) {
      if (engine_env::calls.back().path.find("edited.txt") != std::string::npos)
        write_file(dest + "Res/edited.txt", "the user's edit");
    };
    install(r.answer != nullptr);
    const std::string since = log.text().substr(logged);

    EXPECT_EQ(read_file(dest + "Res/edited.txt"), r.replaced ? "release two" : "the user's edit");
    EXPECT_EQ(g_first_buttons, std::vector<std::string>(r.answer ? 1 : 0, "OVERWRITE THE OLD FILE"));
    EXPECT_EQ(next.all_done, r.complete ? 1 : 0);
    EXPECT_EQ(stg.inst_error, r.complete ? 0 : 1);
    EXPECT_EQ(read_file(dest + "Res/first.txt"), "first");
    // A cancel does no more; otherwise every other file comes in.
    EXPECT_EQ(std::filesystem::exists(dest + "Res/last.txt"), !next.cancelled) << since;
    EXPECT_EQ(next.cancelled, std::string(r.answer ? r.answer : "") == "CANCEL THE WHOLE INSTALLATION!");
    if (r.answer) {
      EXPECT_NE(since.find("Changed since the comparison: " + dest + "Res/edited.txt\n"),
                std::string::npos)
          << since;
    } else {
      EXPECT_NE(since.find("KEPT " + dest + "Res/edited.txt: it changed since I compared it, and "
                           "nobody could be asked whether to replace it.\n"),
                std::string::npos)
          << since;
      ASSERT_EQ(next.kept.size(), 1u);
      EXPECT_FALSE(next.kept[0].asked);
    }
    // A cancelled choice spends the comparison: the next INSTALL compares.
    EXPECT_EQ(installation_compared(), !next.cancelled);
    EXPECT_TRUE(alerts.alerts().empty());
  }
}

// After the comparison the user puts a link at the file's name: it is told
// by what it leads to, as the comparison tells a link, and a link to
// nothing is not nothing there. Kept when the answer says so.
TEST_F(changed_since, ALinkPutAtTheNameIsToldByWhatItLeadsTo) {
  const struct {
    const char* what;
    const char* leads_to;  // the bytes at the link's target; nullptr: no target
    bool asked;
  } rows[] = {
      {"a link that leads nowhere", nullptr, true},
      {"a link to other bytes", "the user's own", true},
      {"a link to a copy of a listed version", "release one", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    g_first_buttons.clear();
    stg.stream_count = 1;
    add_older_copy("Res/linked.txt");
    engine_env::on_fetch = [&](size_t) {
      if (r.leads_to) write_file(dest + "Res/mine.txt", r.leads_to);
      ASSERT_EQ(unlink((dest + "Res/linked.txt").c_str()), 0);
      ASSERT_EQ(symlink("mine.txt", (dest + "Res/linked.txt").c_str()), 0);
    };
    g_answers = {"KEEP THE OLD FILE"};
    install(true);

    EXPECT_EQ(g_first_buttons, std::vector<std::string>(r.asked ? 1 : 0, "OVERWRITE THE OLD FILE"));
    EXPECT_EQ(std::filesystem::is_symlink(dest + "Res/linked.txt"), r.asked);
    if (!r.asked) {
      EXPECT_EQ(read_file(dest + "Res/linked.txt"), "release two");
    }
    // What a link leads to is never touched.
    EXPECT_EQ(std::filesystem::exists(dest + "Res/mine.txt"), r.leads_to != nullptr);
    if (r.leads_to) {
      EXPECT_EQ(read_file(dest + "Res/mine.txt"), r.leads_to);
    }
    EXPECT_EQ(next.all_done, 1);
  }
}

// A file the release removes is removed only while it holds what the
// comparison saw: edited since, it is asked about in the removal's words,
// and kept when the answer says so; so is one in the way of a folder.
TEST_F(changed_since, ARemovalOfAFileThatChangedSinceIsNotMade) {
  const struct {
    const char* what;
    const char* gone;     // the file the list removes
    const char* comes;    // a file of the release below it, or nullptr
    const char* answer;
    bool removed;
  } rows[] = {
      {"kept", "Res/old.txt", nullptr, "KEEP THE OLD FILE", false},
      {"deleted", "Res/old.txt", nullptr, "DELETE THE OLD FILE", true},
      {"kept in the way of a folder", "Res/x", "Res/x/new.txt", "KEEP THE OLD FILE", false},
      {"deleted to make room", "Res/x", "Res/x/new.txt", "DELETE THE OLD FILE", true},
      {"cancelled in the way of a folder", "Res/x", "Res/x/new.txt",
       "CANCEL THE WHOLE INSTALLATION!", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    g_first_buttons.clear();
    stg.stream_count = 1;
    if (r.comes) add(r.comes, "new");
    add_gone(r.gone, "release one");
    write_file(dest + r.gone, "release one");
    g_answers = {r.answer};
    compare();
    next.reset_all_streams();
    ASSERT_EQ(make_dirs().err, 0);
    ASSERT_EQ(choose_files(), 1);
    ASSERT_TRUE(g_first_buttons.empty());
    write_file(dest + r.gone, "the user's edit");
    set_question_seam(&kAnswering);
    EXPECT_GT(run(), 0);

    EXPECT_EQ(g_first_buttons, std::vector<std::string>{"KEEP THE OLD FILE"});  // mode 1
    EXPECT_EQ(std::filesystem::exists(dest + r.gone) &&
                  !std::filesystem::is_directory(dest + r.gone),
              !r.removed);
    if (!r.removed) {
      EXPECT_EQ(read_file(dest + r.gone), "the user's edit");
    }
    // What needed the room cannot come while the user's file stays.
    const bool cancel = std::string(r.answer) == "CANCEL THE WHOLE INSTALLATION!";
    const bool complete = r.removed || (!r.comes && !cancel);
    EXPECT_EQ(next.cancelled, cancel);
    // The cancel is the user's: no failure is told for it.
    if (cancel) {
      EXPECT_TRUE(alerts.alerts().empty());
    }
    EXPECT_EQ(next.all_done, complete ? 1 : 0);
    if (r.comes && r.removed) {
      EXPECT_EQ(read_file(dest + r.comes), "new");
    }
    EXPECT_EQ(next.files_deleted, r.removed ? 1 : 0);
  }
}

// What was compared is told by its inode, size and times; a file whose
// times changed but whose bytes did not is still the one compared, and
// is replaced without a question.
TEST_F(changed_since, AFileWhoseTimesAloneChangedIsReplacedUnasked) {
  stg.stream_count = 1;
  add_older_copy("Res/touched.txt");
  add_older_copy("Res/rewritten.txt");
  engine_env::on_fetch = [&](size_t) {
    const std::string& path = engine_env::calls.back().path;
    if (path.find("touched.txt") != std::string::npos) {
      ASSERT_EQ(utimensat(AT_FDCWD, (dest + "Res/touched.txt").c_str(), nullptr, 0), 0);
    } else {
      write_file(dest + "Res/rewritten.txt", "release one");  // the same bytes again
    }
  };
  g_answers = {"KEEP THE OLD FILE"};
  install(true);
  EXPECT_TRUE(g_first_buttons.empty());
  EXPECT_EQ(next.all_done, 1);
  EXPECT_EQ(read_file(dest + "Res/touched.txt"), "release two");
  EXPECT_EQ(read_file(dest + "Res/rewritten.txt"), "release two");
}

// ---- What the comparison kept, on every clock ----------------------------------

// The file system's clock, as a test sets it: the wall clock the records
// are judged by, and the times a status shows (pinned, as a file system
// that stamps coarser times would show two writes in one tick). During the
// comparison the clock may jump when a status comes back, as if the file
// took that long to hash.
struct fs_clock {
  static inline std::atomic<int64_t> now{0};
  static inline std::atomic<int64_t> pinned{0};  // 0: the times as they are
  static inline std::atomic<int64_t> jump_after_status{0};
  static inline std::atomic<bool> comparing{false};

  static int64_t read_now() { return now.load(); }
  static void show(struct stat* st) {
    if (const int64_t p = pinned.load()) {
      st->st_mtim = st->st_ctim = timespec{static_cast<time_t>(p / 1000000000), p % 1000000000};
    }
    if (comparing.load()) now += jump_after_status.load();
  }
};
const comparison_clock_seam kFsClock = {fs_clock::read_now, fs_clock::show};

int64_t ns_of(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// A file rewritten with other bytes of the same size, on the same inode,
// after the comparison kept its record: the change must be seen, whatever
// its times show. Each row keeps the edit from showing in one way.
TEST_F(changed_since, AnEditIsSeenWhateverTheTimesShow) {
  const struct {
    const char* what;
    int64_t pinned;        // the times every status shows (0: the real ones)
    int64_t status_after;  // the clock at the status, after the change time shown
    int64_t hashing;       // how long the hashing seems to take
    bool times_put_back;   // the edit puts the modification time back
  } rows[] = {
      // Only the change time tells: it must be part of the record.
      {"times put back", 0, 10'000'000'000, 0, true},
      // A clock of whole seconds (times with no fraction): the status half
      // a second after the change could share its tick with the edit.
      {"whole seconds, same second", 1'000'000'000'000'000'000, 500'000'000, 0, false},
      {"whole seconds, a second and a half later", 1'000'000'000'000'000'000, 1'500'000'000, 0,
       false},
      // A file whose hashing took longer than a tick is judged by the
      // moment of its status, not the end of its hashing.
      {"hashed for ten seconds", 1'000'000'000'123'456'789, 50'000'000, 10'000'000'000, false},
  };
  seam_guard<const comparison_clock_seam*> clock(set_comparison_clock, &kFsClock);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    g_first_buttons.clear();
    stg.stream_count = 1;
    add_older_copy("Res/edited.txt");
    struct stat before;
    ASSERT_EQ(stat((dest + "Res/edited.txt").c_str(), &before), 0);
    fs_clock::pinned = r.pinned;
    fs_clock::now = (r.pinned ? r.pinned : ns_of(before.st_ctim)) + r.status_after;
    fs_clock::jump_after_status = r.hashing;
    fs_clock::comparing = true;
    engine_env::on_fetch = [&](size_t) {
      fs_clock::comparing = false;
      write_file(dest + "Res/edited.txt", "the user's!");  // as long as "release one"
      if (r.times_put_back) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, (dest + "Res/edited.txt").c_str(), times, 0), 0);
      }
    };
    g_answers = {"KEEP THE OLD FILE"};
    install(true);

    EXPECT_EQ(g_first_buttons, std::vector<std::string>{"OVERWRITE THE OLD FILE"});
    EXPECT_EQ(read_file(dest + "Res/edited.txt"), "the user's!");
    ASSERT_EQ(next.kept.size(), 1u);
    EXPECT_TRUE(next.kept[0].asked);
  }
}

// The tick is that of the file's own clock, counted back from the moment
// its status was taken.
TEST(comparison_record, IsKeptOnlyWhenItsChangeTimeLiesATickBeforeItsStatus) {
  const int64_t s = 1'000'000'000;
  const struct {
    int64_t ctime, mtime, taken;
    bool kept;
  } rows[] = {
      {1000 * s + 5, 1000 * s + 5, 1000 * s + 100'000'005, true},   // fine clock, 100 ms
      {1000 * s + 5, 1000 * s + 5, 1000 * s + 99'999'999, false},
      {1000 * s, 1000 * s, 1002 * s, true},                         // whole seconds: 2 s
      {1000 * s, 1000 * s, 1001 * s + 999'999'999, false},
      {1000 * s, 999 * s + 7, 1000 * s + 100'000'000, true},        // one time with a fraction
      // Times put back: only the change time shows the last write.
      {1000 * s + 5, 900 * s + 5, 1000 * s + 50'000'000, false},
  };
  for (const auto& r : rows) {
    struct stat st {};
    st.st_ctim = {static_cast<time_t>(r.ctime / s), r.ctime % s};
    st.st_mtim = {static_cast<time_t>(r.mtime / s), r.mtime % s};
    EXPECT_EQ(record_can_tell(st, r.taken), r.kept) << r.ctime << " " << r.taken;
  }
}

// ---- The check looks where the step acts ---------------------------------------

// Runs `swap` once, at the moment the check takes a status during the run.
struct swap_at_check {
  static inline std::function<void()> swap;
  static int64_t real_now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return ns_of(t);
  }
  static void show(struct stat*) {
    if (swap) std::exchange(swap, nullptr)();
  }
};
const comparison_clock_seam kSwapAtCheck = {swap_at_check::real_now, swap_at_check::show};
std::string g_swap_a, g_swap_b;
void swap_folders() {
  ASSERT_EQ(renameat2(AT_FDCWD, g_swap_a.c_str(), AT_FDCWD, g_swap_b.c_str(), RENAME_EXCHANGE), 0);
}
// As a fresh temporary is made: the folder the step holds is swapped with
// another, and `then` runs.
std::function<void()> g_at_fresh;
void at_fresh(int, const char*) {
  if (g_at_fresh) std::exchange(g_at_fresh, nullptr)();
}

// A folder of the installation swapped for another while a step works in
// it: the check looks at the file in the folder the step acts in, so the
// user's edit in the folder it holds is asked about, and a file it never
// acts on is never what it judges.
TEST_F(changed_since, TheCheckLooksWhereTheStepActs) {
  seam_guard<fresh_file_hook> fresh(set_fresh_file_hook, at_fresh);
  seam_guard<const comparison_clock_seam*> clock(set_comparison_clock, &kSwapAtCheck);
  g_swap_a = dest + "Res";
  g_swap_b = dest + "Res.other";
  const std::string res = dest + "Res/", other = dest + "Res.other/";
  {
    SCOPED_TRACE("replaced: the held folder is swapped away while the file is unpacked, and "
                 "its file edited; a copy of the compared bytes comes to the path");
    restart();
    stg.stream_count = 1;
    add_older_copy("Res/edited.txt");
    write_file(other + "edited.txt", "release one");
    g_at_fresh = [&] {
      swap_folders();
      write_file(other + "edited.txt", "the user's edit");
    };
    g_answers = {"KEEP THE OLD FILE"};
    install(true);
    EXPECT_EQ(g_first_buttons, std::vector<std::string>{"OVERWRITE THE OLD FILE"});
    EXPECT_EQ(read_file(other + "edited.txt"), "the user's edit");
    EXPECT_EQ(read_file(res + "edited.txt"), "release one");
  }
  {
    SCOPED_TRACE("removed: the folder is swapped, for one that holds the user's edit, right "
                 "after the check looked at the file");
    restart();
    g_first_buttons.clear();
    stg.stream_count = 1;
    add_gone("Res/old.txt", "release one");
    write_file(res + "old.txt", "release one");
    write_file(other + "old.txt", "the user's edit");
    compare();
    next.reset_all_streams();
    ASSERT_EQ(make_dirs().err, 0);
    ASSERT_EQ(choose_files(), 1);
    swap_at_check::swap = swap_folders;
    set_question_seam(&kAnswering);
    EXPECT_GT(run(), 0);
    EXPECT_TRUE(g_first_buttons.empty());
    // The compared file went from the folder the step held; the user's stays.
    EXPECT_EQ(read_file(res + "old.txt"), "the user's edit");
    EXPECT_FALSE(std::filesystem::exists(other + "old.txt"));
    EXPECT_EQ(next.files_deleted, 1);
  }
}

// A link that waited for its target is checked like any file right before
// it is put in place; a kept one leaves no failure record behind.
TEST_F(changed_since, AWaitingLinkIsCheckedBeforeItIsPutInPlace) {
  stg.stream_count = 1;
  add_with_older("Res/link", "release one", "target bytes");
  engine_env::link_to["Top/Res/link"] = "target.txt";
  add("Res/target.txt", "target bytes");
  write_file(dest + "Res/link", "release one");
  // Its first fetch fails on the way, so it has a failure record; so does
  // the target's, which then comes after the link is unpacked.
  engine_env::replies["Top/Res/link"] = {kFail};
  engine_env::replies["Top/Res/target.txt"] = {kFail};
  engine_env::on_fetch = [&](size_t) {
    if (engine_env::calls.back().path.find("target.txt") != std::string::npos)
      write_file(dest + "Res/link", "the user's edit");
  };
  engine_env::now = 100.0;
  g_answers = {"KEEP THE OLD FILE"};
  compare();
  next.reset_all_streams();
  ASSERT_EQ(make_dirs().err, 0);
  ASSERT_EQ(choose_files(), 1);
  set_question_seam(&kAnswering);
  for (int i = 0; i < 200 && grab_files() == 0; ++i) engine_env::now += 1.0;
  EXPECT_NE(log.text().find("EXPANDING file " + dest + "Res/link, a link that waits for its target."),
            std::string::npos);
  EXPECT_EQ(g_first_buttons, std::vector<std::string>{"OVERWRITE THE OLD FILE"});
  EXPECT_EQ(read_file(dest + "Res/link"), "the user's edit");
  EXPECT_FALSE(std::filesystem::is_symlink(dest + "Res/link"));
  EXPECT_EQ(read_file(dest + "Res/target.txt"), "target bytes");
  EXPECT_EQ(next.all_done, 1);
  EXPECT_TRUE(next.failures.empty());
}

// A cancel at a question ends the installation at once, whichever stream
// asked: the other streams take no file after it.
TEST_F(changed_since, ACancelStopsEveryStream) {
  stg.stream_count = 2;
  add_older_copy("Res/edited.txt");
  add("Res/other.txt", "other");
  add("Res/third.txt", "third");
  engine_env::on_fetch = [&](size_t) {
    if (engine_env::calls.back().path.find("edited.txt") != std::string::npos)
      write_file(dest + "Res/edited.txt", "the user's edit");
  };
  g_answers = {"CANCEL THE WHOLE INSTALLATION!"};
  install(true);
  EXPECT_TRUE(next.cancelled);
  EXPECT_EQ(next.all_done, 0);
  ASSERT_EQ(engine_env::calls.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dest + "Res/other.txt"));
  EXPECT_EQ(read_file(dest + "Res/edited.txt"), "the user's edit");
  EXPECT_TRUE(alerts.alerts().empty());
}

// Files kept are named in the order of the list, whichever stream met its
// file first.
TEST_F(changed_since, FilesKeptAreInTheOrderOfTheList) {
  stg.stream_count = 2;
  add_older_copy("Res/a.txt");
  add_older_copy("Res/b.txt");
  // The first file's transfer runs on while the second one comes in.
  engine_env::replies["Top/Res/a.txt"] = {kRunning, kRunning};
  engine_env::on_fetch = [&](size_t) {
    const std::string& path = engine_env::calls.back().path;
    write_file(dest + (path.find("a.txt") != std::string::npos ? "Res/a.txt" : "Res/b.txt"),
               "the user's edit");
  };
  g_answers = {"KEEP THE OLD FILE"};
  install(true);
  ASSERT_EQ(g_first_buttons.size(), 2u);
  ASSERT_EQ(next.kept.size(), 2u);
  EXPECT_EQ(next.kept[0].local, dest + "Res/a.txt");
  EXPECT_EQ(next.kept[1].local, dest + "Res/b.txt");
}

// ---- A removal that fails ---------------------------------------------------------

// Sets or clears the immutable flag of `path`; false where the file system
// or the user's rights do not allow it.
bool set_immutable(const std::string& path, bool on) {
  const fd_owner fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  int flags = 0;
  if (fd.fd < 0 || ioctl(fd.fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ioctl(fd.fd, FS_IOC_SETFLAGS, &flags) == 0;
}

// A file the release removes that stays where it is is never counted as
// deleted, and the installation is not complete: the end names the first
// such file in the list, how many more, and why. No alert is raised for it.
TEST_F(changed_since, ARemovalThatFailsIsNeverToldAsDone) {
  const struct {
    const char* what;
    int err;
  } rows[] = {
      {"a folder put at its place", EISDIR},
      {"immutable", EPERM},
  };
  bool skipped_immutable = false;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    const size_t logged = log.text().size();
    stg.stream_count = 1;
    for (const char* f : {"Res/a-gone.txt", "Res/b-stays.txt", "Res/c-stays.txt"})
      add_gone(f, "old");
    add("Res/new.txt", "new");
    for (const char* f : {"Res/a-gone.txt", "Res/b-stays.txt", "Res/c-stays.txt"})
      write_file(dest + f, "old");
    compare();
    next.reset_all_streams();
    ASSERT_EQ(make_dirs().err, 0);
    ASSERT_EQ(choose_files(), 1);
    bool made = true;
    for (const char* f : {"Res/b-stays.txt", "Res/c-stays.txt"}) {
      const std::string path = dest + f;
      if (r.err == EISDIR) {
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
      } else {
        made = made && set_immutable(path, true);
      }
    }
    if (!made) {
      skipped_immutable = true;
      continue;
    }
    EXPECT_GT(run(), 0);
    if (r.err == EPERM) {
      for (const char* f : {"Res/b-stays.txt", "Res/c-stays.txt"}) set_immutable(dest + f, false);
    }
    const std::string since = log.text().substr(logged);

    EXPECT_FALSE(std::filesystem::exists(dest + "Res/a-gone.txt"));
    EXPECT_TRUE(std::filesystem::exists(dest + "Res/b-stays.txt"));
    EXPECT_EQ(read_file(dest + "Res/new.txt"), "new");
    EXPECT_EQ(next.files_deleted, 1);
    EXPECT_EQ(next.all_done, 0);
    EXPECT_EQ(stg.inst_error, 1);
    ASSERT_EQ(next.not_removed.size(), 2u);
    EXPECT_EQ(next.not_removed[0].local, dest + "Res/b-stays.txt");
    EXPECT_EQ(next.not_removed[0].err, r.err);
    EXPECT_NE(since.find("The installation ends with an error: I could not remove " + dest +
                         "Res/b-stays.txt (and 1 more), which the release no longer uses: " +
                         error_str(r.err) + ".\n"),
              std::string::npos)
        << since;
    EXPECT_TRUE(alerts.alerts().empty());
  }
  if (skipped_immutable) GTEST_SKIP() << "this file system or user cannot make a file immutable";
}

// ---- The clean-up of emptied folders -------------------------------------------

// A complete run removes the folders that its own removals emptied, and no
// other: never a standard folder of the suite, whether a removal emptied
// it or its files were never installed; never an empty folder of the
// user's on a removal's way, nor one the user emptied between the
// comparison and the removal; and nothing reached through the user's
// link, which leads to the user's own folder elsewhere (the link stays
// too).
TEST_F(changed_since, ACompleteRunRemovesOnlyTheFoldersItsOwnRemovalsEmptied) {
  const std::string outside = root / "P";
  const std::vector<const char*> standard = {"Output/journals/j.txt",
                                             "Resources/preferences/p.prf"};
  const struct {
    const char* what;
    std::vector<const char*> gone;     // listed removals
    bool there;                        // their files are there, as listed
    bool taken;                        // the user removes them after the comparison
    const char* made;                  // a folder of the user's, or nullptr
    bool linked;                       // Deep/B is the user's link to `outside`
    std::vector<std::string> stay;     // folders that stay
  } rows[] = {
      {"standard folders, never installed", standard, false, false, nullptr, false,
       {dest + "Output/journals", dest + "Resources/preferences"}},
      {"standard folders emptied", standard, true, false, nullptr, false,
       {dest + "Output/journals", dest + "Resources/preferences"}},
      {"the user's empty folder", {"Docs/B/C/x.txt"}, false, false, "Docs/B/C", false,
       {dest + "Docs/B/C"}},
      {"emptied by the user after the comparison", {"Took/B/x.txt"}, true, true, nullptr, false,
       {dest + "Took/B"}},
      {"behind the user's link, nothing there", {"Deep/B/C/x.txt"}, false, false, nullptr, true,
       {outside + "/C"}},
      {"behind the user's link, removed", {"Deep/B/C/x.txt"}, true, false, nullptr, true,
       {outside + "/C"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    std::filesystem::remove_all(outside);
    stg.stream_count = 1;
    // A folder that this run's removal empties, which goes in every case.
    add_gone("Emptied/e.txt", "old");
    write_file(dest + "Emptied/e.txt", "old");
    if (r.made) std::filesystem::create_directories(dest + r.made);
    if (r.linked) {
      std::filesystem::create_directories(outside + "/C");
      std::filesystem::create_directories(dest + "Deep");
      ASSERT_EQ(symlink(outside.c_str(), (dest + "Deep/B").c_str()), 0);
    }
    for (const char* f : r.gone) {
      add_gone(f, "old");
      if (r.there) write_file(dest + f, "old");
    }
    install(false, [&] {
      for (const char* f : r.gone)
        if (r.taken) std::filesystem::remove(dest + f);
    });

    EXPECT_EQ(stg.inst_error, 0);
    EXPECT_TRUE(next.not_removed.empty());
    EXPECT_EQ(next.all_done, 1);
    EXPECT_EQ(next.files_deleted,
              1 + (r.there && !r.taken ? static_cast<int>(r.gone.size()) : 0));
    EXPECT_FALSE(std::filesystem::exists(dest + "Emptied"));
    for (const char* f : r.gone) EXPECT_FALSE(std::filesystem::exists(dest + f)) << f;
    for (const std::string& folder : r.stay)
      EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    if (r.linked) {
      EXPECT_TRUE(std::filesystem::is_symlink(dest + "Deep/B"));
    }
  }
}

// A run that ends with an error, or is cancelled, after its removals still
// removes the folders they emptied; the folder of the file that stayed
// stays. The next complete run removes what its own removal empties, and
// never a folder emptied otherwise (by hand, or by a run killed after its
// removals), which stays empty. A folder holding a file of the user's
// stays, and so does a folder of the installation's.
TEST_F(changed_since, ARunThatEndsEarlyRemovesTheFoldersItsOwnRemovalsEmptied) {
  enum ending { kFolderInTheWay, kImmutable, kCancelled };
  const struct {
    const char* what;
    ending how;      // what stops the removal of Stuck/s.txt, the last in the list
    bool file_back;  // that file is back at its place for the next run, else gone
  } rows[] = {
      {"a folder in the way, the file back", kFolderInTheWay, true},
      {"a folder in the way, then nothing there", kFolderInTheWay, false},
      {"immutable", kImmutable, true},
      {"cancelled", kCancelled, true},
  };
  const char* const gone[] = {"Ro/r1.txt",  "Ro/r2.txt",        "Deep/Empty/e.txt",
                              "Mine/m.txt", "Profiles/old.txt", "Stuck/s.txt"};
  const std::string stuck = dest + "Stuck/s.txt";
  bool skipped_immutable = false;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    set_question_seam(nullptr);
    g_first_buttons.clear();
    stg.stream_count = 1;
    for (const char* f : gone) {
      add_gone(f, "old");
      write_file(dest + f, "old");
    }
    write_file(dest + "Mine/notes.txt", "the user's");
    compare();
    next.reset_all_streams();
    ASSERT_EQ(make_dirs().err, 0);
    ASSERT_EQ(choose_files(), 1);
    if (r.how == kFolderInTheWay) {
      std::filesystem::remove(stuck);
      std::filesystem::create_directory(stuck);
    } else if (r.how == kImmutable && !set_immutable(stuck, true)) {
      skipped_immutable = true;
      continue;
    } else if (r.how == kCancelled) {
      write_file(stuck, "the user's edit");
      g_answers = {"CANCEL THE WHOLE INSTALLATION!"};
      set_question_seam(&kAnswering);
    }
    EXPECT_GT(run(), 0);
    EXPECT_EQ(stg.inst_error, 1);
    EXPECT_EQ(next.cancelled, r.how == kCancelled);
    EXPECT_EQ(next.files_deleted, 5);
    for (const char* folder : {"Ro", "Deep"})
      EXPECT_FALSE(std::filesystem::exists(dest + folder)) << folder;
    EXPECT_TRUE(std::filesystem::exists(stuck));
    EXPECT_EQ(read_file(dest + "Mine/notes.txt"), "the user's");
    EXPECT_TRUE(std::filesystem::is_directory(dest + "Profiles"));

    // The next run, as a new INSTALL starts it.
    if (r.how == kImmutable) set_immutable(stuck, false);
    if (r.how == kFolderInTheWay) std::filesystem::remove(stuck);
    if (r.file_back) write_file(stuck, "old");
    set_question_seam(nullptr);
    g_first_buttons.clear();
    stg.inst_error = 0;
    install(false);
    EXPECT_EQ(next.all_done, 1);
    EXPECT_EQ(next.files_deleted, r.file_back ? 1 : 0);
    EXPECT_FALSE(std::filesystem::exists(stuck));
    EXPECT_EQ(std::filesystem::is_directory(dest + "Stuck"), !r.file_back);
    EXPECT_EQ(read_file(dest + "Mine/notes.txt"), "the user's");
    EXPECT_TRUE(std::filesystem::is_directory(dest + "Profiles"));
  }
  if (skipped_immutable) GTEST_SKIP() << "this file system or user cannot make a file immutable";
}

// The folder is renamed only at the end of a complete run: one that ends
// with an error after its program files came keeps its name, so the next
// run finds it where it was.
TEST_F(changed_since, ARunThatEndsWithAnErrorKeepsTheFolderName) {
  const struct {
    const char* what;
    bool blocked;  // a folder stands in the way of the listed removal
  } rows[] = {
      {"a removal blocked", true},
      {"complete", false},
  };
  const std::string renamed = root / "Suite 2/";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(renamed);
    dest_dir_path = dest;
    restart();
    this_install_has_exes = 1;
    stg.rename_folder = 1;
    stg.stream_count = 1;
    add("Bin/prog", "program");
    add_gone("Old/o.txt", "old");
    write_file(dest + "Old/o.txt", "old");
    install(false, [&] {
      if (!r.blocked) return;
      std::filesystem::remove(dest + "Old/o.txt");
      std::filesystem::create_directory(dest + "Old/o.txt");
    });

    EXPECT_EQ(stg.inst_error, r.blocked ? 1 : 0);
    EXPECT_EQ(next.all_done, r.blocked ? 0 : 1);
    const std::string now = r.blocked ? dest : renamed;
    EXPECT_EQ(dest_dir_path, now);
    EXPECT_EQ(read_file(now + "Bin/prog"), "program");
    EXPECT_EQ(std::filesystem::exists(renamed), !r.blocked);
  }
}

}  // namespace
