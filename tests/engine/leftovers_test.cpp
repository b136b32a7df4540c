// What ended runs leave behind, and what must stay: temporaries beside the
// installed files and private temporary folders.
#include "engine/leftovers.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "foundation/io_utils.h"
#include "support/log_capture.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

// The id of a process that has ended (and was reaped).
pid_t ended_process() {
  const pid_t p = fork();
  if (p == 0) _exit(0);
  waitpid(p, nullptr, 0);
  return p;
}

bool exists_no_follow(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(TemporaryNames, OnlyTheInstallersOwnFormsNameAnOwner) {
  struct row {
    const char* name;
    pid_t owner;
    unsigned long long ns = 0;
  };
  const row rows[] = {
      {".velkaro-part-123-4", 123},
      {".velkaro-part-123-0", 123},
      {".vk-unzip-77-4294967295.part", 77},
      {".vk-unzip-77-5-4026531836.part", 77, 4026531836ULL},  // with its pid namespace
      {".vk-unzip-77-5-0.part", 0},
      {".vk-unzip-77-5-.part", 0},
      {".vk-unzip-77-5-04026531836.part", 0},
      {".vk-unzip-77-5-4026531836-1.part", 0},
      // Near forms: the user's, or no one's.
      {"velkaro-part-123-4", 0},
      {".velkaro-part-123", 0},
      {".velkaro-part-123-", 0},
      {".velkaro-part--4", 0},
      {".velkaro-part-0-4", 0},
      {".velkaro-part-0123-4", 0},
      {".velkaro-part-123-04", 0},
      {".velkaro-part-+12-4", 0},
      {".velkaro-part-12-4-5", 0},
      {".velkaro-part-12 3-4", 0},
      {".velkaro-part-123-4.part", 0},
      {".velkaro-part-123-4.bak", 0},
      {".velkaro-part-99999999999-4", 0},
      {".vk-unzip-123-4", 0},
      {".vk-unzip-123-4.part.bak", 0},
      {".vk-unzip-123-4.PART", 0},
      {".vk-unzip-123-4294967296.part", 0},
      {".vk-unzip-.part", 0},
      {".VELKARO-part-123-4", 0},
      {"", 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(temporary_file_owner(r.name), r.owner) << r.name;
    pid_t pid = 0;
    unsigned long long ns = 99;
    if (temporary_file_origin(r.name, &pid, &ns)) {
      EXPECT_EQ(ns, r.ns) << r.name;
    }
  }
  // The names this run gives carry its pid namespace.
  pid_t pid = 0;
  unsigned long long ns = 0;
  ASSERT_TRUE(temporary_file_origin(new_temporary_name(), &pid, &ns));
  EXPECT_EQ(pid, getpid());
  EXPECT_EQ(ns, own_pid_namespace());
}

// A temporary of the installer's own form, as a run holds it while it
// lives: open and locked.
struct held_temporary {
  explicit held_temporary(const std::string& path) {
    write_file(path, "partial");
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
  }
  ~held_temporary() { close(fd); }
  int fd = -1;
};

TEST(DeadTemporaries, RemovedOnlyWhenTheirsAndNoRunHoldsThem) {
  temp_dir dest, outside;
  const std::string dead = std::to_string(ended_process());
  const std::string live = std::to_string(getpid());
  const std::string gone[] = {".velkaro-part-" + dead + "-1", "a/.vk-unzip-" + dead + "-2.part",
                              "a/b/.velkaro-part-" + dead + "-3",
                              // named by a live process, but held by none
                              "a/.vk-unzip-" + live + "-9.part"};
  for (const std::string& rel : gone) write_file(dest / rel, "partial");
  const held_temporary held(dest / ("a/.velkaro-part-" + dead + "-10"));  // a run still going
  const std::string kept[] = {
      "a/.velkaro-part-" + dead + "-1.bak",  // near forms
      "a/.vk-unzip-" + dead + "-3",
      "a/velkaro-part-" + dead + "-4",
      "unlisted/.velkaro-part-" + dead + "-5",  // a folder no file of the release is in
  };
  for (const std::string& rel : kept) write_file(dest / rel, "mine");
  // A folder, and a link whose name says neither which pid namespace made
  // it nor that its run ended.
  fs::create_directories(dest / ("a/.velkaro-part-" + dead + "-6"));
  write_file(outside / "target", "outside");
  fs::create_symlink(outside / "target", dest / ("a/.vk-unzip-" + dead + "-7.part"));
  // Links that waited for their targets: one of an ended run of this pid
  // namespace goes (never what it points at), a live run's stays.
  const std::string ns = std::to_string(own_pid_namespace());
  ASSERT_NE(ns, "0");
  const std::string dead_link = "a/.vk-unzip-" + dead + "-11-" + ns + ".part";
  const std::string live_link = "a/.vk-unzip-" + live + "-12-" + ns + ".part";
  fs::create_symlink(outside / "target", dest / dead_link);
  fs::create_symlink(outside / "target", dest / live_link);
  // Matching files reached only through another user's link or above the
  // folder. Only root can give a link away; without, the folder through
  // it is left out, and the test says it skipped it.
  write_file(outside / (".velkaro-part-" + dead + "-8"), "outside");
  const bool via = foreign_symlink(outside.path(), dest / "via");

  log_capture log;
  const std::string above = "../" + fs::path(outside.path()).parent_path().filename().string();
  std::vector<std::string> folders = {"a", "a/b", above, "a/../..", "", "missing"};
  if (via) folders.push_back("via");
  EXPECT_EQ(remove_dead_temporaries(dest.path(), folders), 5);
  EXPECT_FALSE(exists_no_follow(dest / dead_link));
  EXPECT_TRUE(fs::is_symlink(dest / live_link));
  for (const std::string& rel : gone) {
    EXPECT_FALSE(exists_no_follow(dest / rel)) << rel;
    EXPECT_NE(log.text().find("Removed " + dest.path() + rel + ", left by the ended run "),
              std::string::npos)
        << rel;
  }
  EXPECT_EQ(read_file(dest / ("a/.velkaro-part-" + dead + "-10")), "partial");
  for (const std::string& rel : kept) EXPECT_EQ(read_file(dest / rel), "mine") << rel;
  EXPECT_TRUE(fs::is_directory(dest / ("a/.velkaro-part-" + dead + "-6")));
  EXPECT_TRUE(fs::is_symlink(dest / ("a/.vk-unzip-" + dead + "-7.part")));
  EXPECT_EQ(read_file(outside / "target"), "outside");
  EXPECT_EQ(read_file(outside / (".velkaro-part-" + dead + "-8")), "outside");
  if (!via) GTEST_SKIP() << "only root can give a link away";
}

// Runs `body` as the first process of a new pid namespace, where no
// process id of this one means anything; its answer is the exit status
// (77 when no namespace can be made here). `ready` and `go`, when given,
// are pipes: the parent learns when `body` has set up, and `body` may wait
// for the parent's word.
int in_new_pid_namespace(int (*body)(int ready_fd, int go_fd, const std::string& arg),
                         const std::string& arg, const std::function<void()>& meanwhile) {
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(go[1]);
    if (unshare(CLONE_NEWPID) != 0) {
      const char no = 'n';
      if (write(ready[1], &no, 1) < 0) _exit(76);
      _exit(77);
    }
    const pid_t first = fork();  // pid 1 of the new namespace
    if (first == 0) _exit(body(ready[1], go[0], arg));
    int status = 0;
    waitpid(first, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 70);
  }
  close(ready[1]);
  close(go[0]);
  char word = 0;
  if (read(ready[0], &word, 1) == 1 && word == 'r') meanwhile();
  close(go[1]);  // the body's wait ends
  close(ready[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The unpacker's own temporary, held as a run holds it, in the open folder
// of `dest`; the name goes to `name`.
void unpack_held(const std::string& dest, unpacked_temporary* out) {
  static int serial = 0;
  const std::string zip = dest + "../held" + std::to_string(getpid()) + "-" +
                          std::to_string(++serial) + ".zip";
  ASSERT_TRUE(build_zip(zip, {zip_file_entry("f.txt", "partial")}));
  const fd_owner dir(open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(zip_first_entry_to_temporary(zip, dir.fd, {}, -1, out), 0);
  unlink(zip.c_str());
}

// A run of the installer in another pid namespace than the clean-up, or
// the other way round: what a live run holds stays, what an ended run left
// goes.
TEST(DeadTemporaries, HeldByALiveRunInAnotherPidNamespaceStays) {
  temp_dir dest;
  // A run that ended, whatever its namespace: its temporary is no one's.
  const pid_t p = fork();
  if (p == 0) {
    unpacked_temporary t;
    unpack_held(dest.path(), &t);
    _exit(t.name.empty() ? 1 : 0);
  }
  waitpid(p, nullptr, 0);

  // This process runs on, holding its temporary; the clean-up runs in a
  // namespace where this process's id names nothing.
  unpacked_temporary mine;
  unpack_held(dest.path(), &mine);
  ASSERT_FALSE(mine.name.empty());
  const int swept = in_new_pid_namespace(
      [](int ready_fd, int, const std::string& folder) {
        const int removed = remove_dead_temporaries(folder, {});
        const char r = 'r';
        return write(ready_fd, &r, 1) == 1 ? removed : 99;
      },
      dest.path(), [] {});
  if (swept == 77) GTEST_SKIP() << "no pid namespace can be made here";
  EXPECT_EQ(swept, 1);  // the ended run's
  EXPECT_TRUE(exists_no_follow(dest / mine.name));

  // A run in a namespace of its own holds a temporary named by the id it
  // has there; the clean-up here leaves it while that run lives.
  int removed_meanwhile = -1;
  const int held = in_new_pid_namespace(
      [](int ready_fd, int go_fd, const std::string& folder) {
        unpacked_temporary t;
        unpack_held(folder, &t);
        const char r = 'r';
        if (t.name.empty() || write(ready_fd, &r, 1) != 1) return 1;
        char c;
        while (read(go_fd, &c, 1) > 0) {
        }
        return 0;
      },
      dest.path(), [&] { removed_meanwhile = remove_dead_temporaries(dest.path(), {}); });
  ASSERT_EQ(held, 0);
  EXPECT_EQ(removed_meanwhile, 0);
  // Once it ended, what it left goes.
  EXPECT_EQ(remove_dead_temporaries(dest.path(), {}), 1);
  EXPECT_TRUE(exists_no_follow(dest / mine.name));
}

class DeadTemporariesOfRelease : public EngineTest {};

// The comparison of the folder with the list clears what ended runs left
// beside the listed files; a listed file is never taken for one.
TEST_F(DeadTemporariesOfRelease, ClearedByTheComparison) {
  const std::string dead = std::to_string(ended_process());
  write_file(dest / ("Res/.velkaro-part-" + dead + "-1"), "partial");
  write_file(dest / ("Res/deep/.vk-unzip-" + dead + "-1.part"), "partial");
  write_file(dest / (".velkaro-part-" + dead + "-2"), "partial");
  write_file(dest / ("Other/.velkaro-part-" + dead + "-3"), "not beside a listed file");
  const std::string listed = ".vk-unzip-" + dead + "-4.part";
  write_file(dest / ("Res/" + listed), "the user's copy of a listed file");
  const std::string body = "DIR Top/Res/\n" + file_line(0, 0, "GONE", "a.txt") +
                           file_line(0, 0, "0123456789abcdef0123456789abcdef", listed) +
                           "DIR Top/Res/deep/\n" + file_line(0, 0, "GONE", "b.txt") + "DIR Top/\n" +
                           file_line(0, 0, "GONE", "c.txt");
  ASSERT_EQ(read_directory(write_list(body), "scan"), 3);
  EXPECT_FALSE(fs::exists(dest / ("Res/.velkaro-part-" + dead + "-1")));
  EXPECT_FALSE(fs::exists(dest / ("Res/deep/.vk-unzip-" + dead + "-1.part")));
  EXPECT_FALSE(fs::exists(dest / (".velkaro-part-" + dead + "-2")));
  EXPECT_TRUE(fs::exists(dest / ("Other/.velkaro-part-" + dead + "-3")));
  EXPECT_EQ(read_file(dest / ("Res/" + listed)), "the user's copy of a listed file");
  EXPECT_EQ(release_files[1].back().sig_have, sig_of(dest / ("Res/" + listed)));
}

// ---- Private temporary folders -----------------------------------------------

// A private folder `name` under `base` as a run leaves it when it is killed:
// made with `mode`, holding some content, and marked by a process that has
// since ended.
std::string left_run_folder(const std::string& base, const std::string& name, mode_t mode = 0700) {
  const std::string folder = base + name + "/";
  fs::create_directory(folder);
  chmod(folder.c_str(), mode);
  write_file(folder + "sub/2.zip.part-1-1", "partial archive");
  const pid_t p = fork();
  if (p == 0) _exit(write_run_marker(folder) == 0 ? 0 : 1);
  int status = 0;
  waitpid(p, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << folder;
  return folder;
}

TEST(StaleRunFolders, RemovedOnlyWhenOwnMarkedAndNoRunHoldsTheMarker) {
  temp_dir base, outside;
  const std::string stale = left_run_folder(base.path(), "velkaro-Ab12Cd");
  write_file(outside / "keep.txt", "outside");
  fs::create_symlink(outside / "keep.txt", stale + "link");
  fs::create_directory_symlink(outside.path(), stale + "sub/linked");

  // What stays: a live run's folder, one without a marker, the wrong mode,
  // near names, a link to a stale-looking folder, a marker that is a link.
  const std::string live = base / "velkaro-Live01/";
  fs::create_directory(live);
  chmod(live.c_str(), 0700);
  ASSERT_EQ(write_run_marker(live), 0);
  const std::string unmarked = base / "velkaro-NoMark/";
  fs::create_directory(unmarked);
  chmod(unmarked.c_str(), 0700);
  const std::string open_mode = left_run_folder(base.path(), "velkaro-Mode55", 0755);
  const std::string near1 = left_run_folder(base.path(), "velkaro-Ab12C");
  const std::string near2 = left_run_folder(base.path(), "velkaro-Ab12Cde");
  const std::string near3 = left_run_folder(base.path(), "velkaro-Ab_2Cd");
  const std::string elsewhere = left_run_folder(outside.path(), "velkaro-Target");
  fs::create_directory_symlink(elsewhere, base / "velkaro-Linked");
  const std::string marker_link = base / "velkaro-MarkLk/";
  fs::create_directory(marker_link);
  chmod(marker_link.c_str(), 0700);
  fs::create_symlink(elsewhere + kRunMarker, marker_link + kRunMarker);
  // An ended run of another pid namespace leaves a marker that no one holds.
  const std::string other_ns = base / "velkaro-OtherN/";
  fs::create_directory(other_ns);
  chmod(other_ns.c_str(), 0700);
  write_file(other_ns + kRunMarker, "1\npid:[1]\n");

  log_capture log;
  EXPECT_EQ(remove_stale_run_folders(base.path()), 2);
  EXPECT_FALSE(exists_no_follow(stale));
  EXPECT_FALSE(exists_no_follow(other_ns));
  EXPECT_NE(log.text().find("Removed the temporary folder " + base.path() + "velkaro-Ab12Cd"),
            std::string::npos);
  EXPECT_EQ(read_file(outside / "keep.txt"), "outside");
  for (const std::string& f :
       {live, unmarked, open_mode, near1, near2, near3, elsewhere, marker_link})
    EXPECT_TRUE(fs::is_directory(f)) << f;
  EXPECT_TRUE(fs::is_symlink(base / "velkaro-Linked"));
  EXPECT_TRUE(fs::exists(elsewhere + "sub/2.zip.part-1-1"));
}

// A run of another pid namespace that is still going keeps its folder,
// though the id in its marker names no process here.
TEST(StaleRunFolders, HeldByALiveRunInAnotherPidNamespaceStays) {
  temp_dir base;
  const std::string folder = base / "velkaro-NsLive/";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0700);
  int removed_meanwhile = -1;
  const int held = in_new_pid_namespace(
      [](int ready_fd, int go_fd, const std::string& f) {
        const char r = 'r';
        if (write_run_marker(f) != 0 || write(ready_fd, &r, 1) != 1) return 1;
        char c;
        while (read(go_fd, &c, 1) > 0) {
        }
        return 0;
      },
      folder, [&] { removed_meanwhile = remove_stale_run_folders(base.path()); });
  if (held == 77) GTEST_SKIP() << "no pid namespace can be made here";
  ASSERT_EQ(held, 0);
  EXPECT_EQ(removed_meanwhile, 0);
  EXPECT_EQ(remove_stale_run_folders(base.path()), 1);  // once that run has ended
  EXPECT_FALSE(exists_no_follow(folder));
}

TEST(StaleRunFolders, AnotherUsersFolderStays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to give a folder to another user";
  temp_dir base;
  const std::string theirs = left_run_folder(base.path(), "velkaro-Theirs");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(remove_stale_run_folders(base.path()), 0);
  EXPECT_TRUE(fs::exists(theirs + kRunMarker));
}

// A run's own folder is marked, and making it first clears what ended runs
// left under the same base. Looked at from a child process, whose folder
// goes when it ends.
TEST(StaleRunFolders, ClearedWhenARunMakesItsFolder) {
  temp_dir base;
  const std::string tmpdir = base.path().substr(0, base.path().size() - 1);
  const std::string stale = left_run_folder(base.path(), "velkaro-Old123");
  const std::string report = base / "report.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    std::string own;
    get_OS_abs_path(3, own);
    const std::string marker = read_file(own + kRunMarker);
    const bool ok = !fs::exists(stale) && marker.rfind(std::to_string(getpid()) + "\n", 0) == 0;
    write_file(report, ok ? "ok" : "bad: " + own + " " + marker);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(read_file(report), "ok");
}

TEST(StaleRunFolders, RemoveTreeNeverFollowsALink) {
  temp_dir base, outside;
  write_file(outside / "keep/file.txt", "outside");
  write_file(base / "tree/a/b/file.txt", "inside");
  fs::create_directory_symlink(outside / "keep", base / "tree/a/linked");
  fs::create_directory_symlink(base / "tree", base / "link-to-tree");
  EXPECT_NE(remove_tree(base / "link-to-tree/"), 0);  // a link is no folder to empty
  EXPECT_TRUE(fs::exists(base / "tree/a/b/file.txt"));
  EXPECT_EQ(remove_tree(base / "tree/"), 0);
  EXPECT_FALSE(fs::exists(base / "tree"));
  EXPECT_EQ(read_file(outside / "keep/file.txt"), "outside");
}

}  // namespace
