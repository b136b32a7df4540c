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

#include "engine/install_root.h"
#include "engine/release_files.h"
#include "engine_fixture.h"
#include "foundation/fd_owner.h"
#include "foundation/io_temporaries.h"
#include "foundation/io_zip.h"
#include "support/lock_taker.h"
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

// A boot id of another machine, or of this one before it last started.
const std::string kOtherBoot = "0123456789abcdef0123456789abcdef";
// The identity of another machine.
const std::string kOtherMachine = "fedcba9876543210";

TEST(TemporaryNames, OnlyTheInstallersOwnFormsNameAnOwner) {
  const std::string boot = kOtherBoot, machine = kOtherMachine;
  struct row {
    std::string name;
    pid_t owner;
    unsigned long long ns = 0;
    std::string boot = "";
    std::string machine = "";
  };
  const std::string with_boot = ".vk-unzip-77-5-4026531836-" + boot;
  const row rows[] = {
      // With the machine's identity after the boot id.
      {with_boot + "-" + machine + ".part", 77, 4026531836ULL, boot, machine},
      {with_boot + "-" + machine.substr(1) + ".part", 0},
      {with_boot + "-" + machine + "0.part", 0},
      {with_boot + "-FEDCBA9876543210.part", 0},
      {with_boot + "-fedcba987654321g.part", 0},
      {with_boot + "-" + machine + "-1.part", 0},
      {with_boot + "-.part", 0},
      {".vk-unzip-77-5-4026531836-" + machine + ".part", 0},  // no boot id before it
      {".vk-unzip-77-5-" + boot + "-" + machine + ".part", 0},  // nor a namespace
      {".velkaro-part-123-4", 123},
      {".velkaro-part-123-0", 123},
      {".vk-unzip-77-4294967295.part", 77},
      {".vk-unzip-77-5-4026531836.part", 77, 4026531836ULL},  // with its pid namespace
      {".vk-unzip-77-5-4026531836-" + boot + ".part", 77, 4026531836ULL, boot},   // and machine
      {".vk-unzip-77-5-18446744073709551615.part", 77, 18446744073709551615ULL},  // 20 digits
      {".vk-unzip-77-5-18446744073709551615-" + boot + ".part", 77, 18446744073709551615ULL, boot},
      // Namespace ids past 2^64 - 1, which must not wrap round to a small one.
      {".vk-unzip-77-5-18446744073709551616.part", 0},
      {".vk-unzip-77-5-18446744073709551617.part", 0},
      {".vk-unzip-77-5-99999999999999999999.part", 0},
      {".vk-unzip-77-5-184467440737095516150.part", 0},
      {".vk-unzip-77-5-" + std::string(32, '1') + ".part", 0},  // a boot id of digits, no namespace
      {".vk-unzip-77-5-0.part", 0},
      {".vk-unzip-77-5-.part", 0},
      {".vk-unzip-77-5-04026531836.part", 0},
      {".vk-unzip-77-5-4026531836-1.part", 0},
      // Boot ids that are not as the installer writes them.
      {".vk-unzip-77-5-4026531836-" + boot.substr(1) + ".part", 0},
      {".vk-unzip-77-5-4026531836-" + boot + "0.part", 0},
      {".vk-unzip-77-5-4026531836-0123456789ABCDEF0123456789abcdef.part", 0},
      {".vk-unzip-77-5-4026531836-0123456g89abcdef0123456789abcdef.part", 0},
      {".vk-unzip-77-5-4026531836-01234567-89ab-cdef-0123-456789abcdef.part", 0},
      {".vk-unzip-77-5-4026531836-" + boot + "-1.part", 0},
      {".vk-unzip-77-5-4026531836-.part", 0},
      {".vk-unzip-77-5-0-" + boot + ".part", 0},
      {".vk-unzip-77-5--" + boot + ".part", 0},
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
      {".velkaro-part-12-4-5-" + boot, 0},
      {".velkaro-part-12 3-4", 0},
      {".velkaro-part-123-4.part", 0},
      {".velkaro-part-123-4.bak", 0},
      {".velkaro-part-99999999999-4", 0},
      {".vk-unzip-123-4", 0},
      {".vk-unzip-123-4.part.bak", 0},
      {".vk-unzip-123-4.PART", 0},
      {".vk-unzip-123-4294967296.part", 0},
      {".vk-unzip-123-18446744073709551617.part", 0},
      {".vk-unzip-.part", 0},
      {".VELKARO-part-123-4", 0},
      {"", 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(temporary_file_owner(r.name), r.owner) << r.name;
    run_origin origin;
    if (temporary_file_origin(r.name, &origin)) {
      EXPECT_EQ(origin.pid, r.owner) << r.name;
      EXPECT_EQ(origin.ns, r.ns) << r.name;
      EXPECT_EQ(origin.boot, r.boot) << r.name;
      EXPECT_EQ(origin.machine, r.machine) << r.name;
    }
  }
  // The names this run gives carry its pid namespace, its machine's boot
  // and the machine's identity.
  ASSERT_EQ(own_boot_id().size(), kBootIdLength);
  run_origin origin;
  ASSERT_TRUE(temporary_file_origin(new_temporary_name(), &origin));
  EXPECT_EQ(origin.pid, getpid());
  EXPECT_EQ(origin.ns, own_pid_namespace());
  EXPECT_EQ(origin.boot, own_boot_id());
  EXPECT_EQ(origin.machine, own_machine_id());
  if (own_machine_id().empty()) GTEST_SKIP() << "no machine id can be read here";
}

// What a clean-up that cannot ask a lock makes of a run: one of this
// machine since it last started is judged by its process, one of this
// machine before it started has ended, another machine's never has; the
// older forms keep the start of the machine as a rule of their own.
TEST(RunHasEnded, OnlyARunOfThisMachineAndBootIsJudged) {
  temp_dir dir;
  write_file(dir / "t", "x");
  struct stat now;
  ASSERT_EQ(lstat((dir / "t").c_str(), &now), 0);
  struct stat before_start = now;  // changed before this machine started
  before_start.st_ctim.tv_sec = 1;
  const pid_t dead = ended_process(), live = getppid();
  const unsigned long long ns = own_pid_namespace();
  const std::string boot = own_boot_id(), machine = own_machine_id();
  ASSERT_NE(ns, 0u);
  ASSERT_FALSE(boot.empty());
  // Rows that name this machine's identity (`mine`) are tried only where
  // it is known.
  const struct {
    const char* what;
    run_origin run;
    const struct stat& st;
    bool ended;
    bool mine;
  } rows[] = {
      {"ended here", {dead, ns, boot, machine}, now, true, true},
      {"this process", {getpid(), ns, boot, machine}, now, false, true},
      {"alive here", {live, ns, boot, machine}, now, false, true},
      {"another pid namespace", {dead, ns + 1, boot, machine}, now, false, true},
      // Before this machine last started, whatever its ids meant then.
      {"this machine before it started", {dead, ns, kOtherBoot, machine}, now, true, true},
      {"this machine before, an id alive", {live, ns + 1, kOtherBoot, machine}, now, true, true},
      {"another machine", {dead, ns, kOtherBoot, kOtherMachine}, now, false, false},
      // Another machine's clock and start need not agree with this one's.
      {"another machine, clock", {dead, ns, kOtherBoot, kOtherMachine}, before_start, false, false},
      {"another machine, this boot id", {dead, ns, boot, kOtherMachine}, now, false, false},
      // Names made before the machine's identity was added.
      {"no machine, ended here", {dead, ns, boot, ""}, now, true, false},
      {"no machine, another boot", {dead, ns, kOtherBoot, ""}, now, false, false},
      {"no machine, another boot, clock", {dead, ns, kOtherBoot, ""}, before_start, false, false},
      {"an older form, ended here", {dead, ns, "", ""}, now, true, false},
      {"an older form, alive here", {live, ns, "", ""}, now, false, false},
      {"an older form of another namespace", {dead, ns + 1, "", ""}, now, false, false},
      // Nothing runs across a restart of the machine.
      {"an older form, from before the start", {live, ns + 1, "", ""}, before_start, true, false},
  };
  for (const auto& r : rows) {
    if (!machine.empty() || !r.mine) {
      EXPECT_EQ(run_has_ended(r.run, r.st), r.ended) << r.what;
    }
  }
  if (machine.empty()) GTEST_SKIP() << "no machine id can be read here: its rows not tried";
}

// Sweeps the installation folder `dest` as a run's comparison does, for a
// list that names a file in each of `folders` (below `dest`).
int sweep_release(const std::string& dest, const std::vector<std::string>& folders) {
  release_files.clear();
  for (const std::string& folder : folders) {
    file_version_struct v;
    v.path = "Top/" + folder + "/listed.txt";
    release_files.push_back({v});
  }
  install_root root;
  const int removed = root.open(dest) == 0 ? remove_dead_temporaries_of_release(root) : -1;
  release_files.clear();
  return removed;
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
  // namespace and this machine's boot goes (never what it points at), also
  // in the older form without the boot; a live run's stays, and so does one
  // of another machine sharing the folder, whose ids mean nothing here, or
  // of a machine its name does not say.
  const std::string ns = std::to_string(own_pid_namespace());
  ASSERT_NE(ns, "0");
  auto name = [&](const std::string& pid, const char* serial, const std::string& tail) {
    return "a/.vk-unzip-" + pid + "-" + serial + "-" + ns + tail + ".part";
  };
  const std::string here = "-" + own_boot_id() + "-" + own_machine_id();
  const std::string dead_link = name(dead, "11", here);
  const std::string older_dead_link = name(dead, "13", "");
  const std::string live_link = name(live, "12", here);
  const std::string unnamed_machine = name(dead, "14", "-" + kOtherBoot);
  // A link of this machine from before it last started goes, whatever its
  // ids meant then; another machine's from another boot stays.
  const std::string before_restart = name(live, "15", "-" + kOtherBoot + "-" + own_machine_id());
  const std::string other_machine = name(dead, "16", "-" + kOtherBoot + "-" + kOtherMachine);
  const bool machine_known = !own_machine_id().empty();
  for (const std::string& rel : {dead_link, older_dead_link, live_link, unnamed_machine,
                                 before_restart, other_machine})
    if (machine_known || rel != before_restart) fs::create_symlink(outside / "target", dest / rel);
  // Matching files reached only through another user's link or above the
  // folder. Only root can give a link away; without, the folder through
  // it is left out, and the test says it skipped it.
  write_file(outside / (".velkaro-part-" + dead + "-8"), "outside");
  const bool via = foreign_symlink(outside.path(), dest / "via");

  log_capture log;
  const std::string above = "../" + fs::path(outside.path()).parent_path().filename().string();
  std::vector<std::string> folders = {"a", "a/b", above, "a/../..", "", "missing"};
  if (via) folders.push_back("via");
  EXPECT_EQ(sweep_release(dest.path(), folders), machine_known ? 7 : 6);
  EXPECT_FALSE(exists_no_follow(dest / dead_link));
  EXPECT_FALSE(exists_no_follow(dest / older_dead_link));
  EXPECT_FALSE(exists_no_follow(dest / before_restart));
  EXPECT_TRUE(fs::is_symlink(dest / live_link));
  EXPECT_TRUE(fs::is_symlink(dest / unnamed_machine));
  EXPECT_TRUE(fs::is_symlink(dest / other_machine));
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
  if (!via) GTEST_SKIP() << "only root can give a link away: the folder through it not tried";
  if (!machine_known) GTEST_SKIP() << "no machine id can be read here: no link from before "
                                      "this machine last started tried";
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
        const int removed = sweep_release(folder, {});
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
      dest.path(), [&] { removed_meanwhile = sweep_release(dest.path(), {}); });
  ASSERT_EQ(held, 0);
  EXPECT_EQ(removed_meanwhile, 0);
  // Once it ended, what it left goes.
  EXPECT_EQ(sweep_release(dest.path(), {}), 1);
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
  EXPECT_EQ(read_file(live + kRunMarker), std::to_string(getpid()) + "\npid:[" +
                                              std::to_string(own_pid_namespace()) + "]\n" +
                                              own_boot_id() + "\n" + own_machine_id() + "\n");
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
  // Ended runs of another pid namespace or machine leave markers that no
  // one holds; where locks are had, that decides.
  auto marked = [&](const std::string& name, const std::string& text) {
    const std::string folder = base / (name + "/");
    fs::create_directory(folder);
    chmod(folder.c_str(), 0700);
    write_file(folder + kRunMarker, text);
    return folder;
  };
  const std::string other_ns = marked("velkaro-OtherN", "1\npid:[1]\n");
  const std::string other_boot = marked("velkaro-OtherB", "1\npid:[1]\n" + kOtherBoot + "\n");
  const std::string other_machine =
      marked("velkaro-OtherM", "1\npid:[1]\n" + kOtherBoot + "\n" + kOtherMachine + "\n");
  // Markers of no form a run writes stay.
  const std::string unlike[] = {
      marked("velkaro-Bad001", "1\npid:[1]\nnot a boot id\n"),
      marked("velkaro-Bad002", "1\n\n" + kOtherBoot + "\n"),  // a boot without a namespace
      marked("velkaro-Bad003", "1\npid:[1]\n" + kOtherBoot + "\nmore\n"),
      marked("velkaro-Bad004", "1\npid:1\n"),
      marked("velkaro-Bad005", "1\npid:[99999999999999999999]\n"),
      marked("velkaro-Bad006", "1 \npid:[1]\n"),
      marked("velkaro-Bad007", "1\npid:[1]\n" + kOtherBoot + "\n" + kOtherMachine + "0\n"),
      marked("velkaro-Bad008", "1\npid:[1]\n" + kOtherBoot + "\n" + kOtherMachine + "\nx\n"),
      marked("velkaro-Bad009", "1\npid:[1]\n\n" + kOtherMachine + "\n"),
  };

  log_capture log;
  EXPECT_EQ(remove_stale_run_folders(base.path()), 4);
  EXPECT_FALSE(exists_no_follow(stale));
  EXPECT_FALSE(exists_no_follow(other_ns));
  EXPECT_FALSE(exists_no_follow(other_boot));
  EXPECT_FALSE(exists_no_follow(other_machine));
  for (const std::string& f : unlike) EXPECT_TRUE(fs::exists(f + kRunMarker)) << f;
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

// Makes a run's own private folder under `base` as a run does at start, in
// a child process (whose folder goes when it ends), while another process
// locks the first `taken` fresh markers first. What `check` says of the
// folder and of how many markers were taken: "ok", or what is wrong.
std::string own_folder_made_in_child(
    const std::string& base, int taken,
    const std::function<std::string(const std::string& own, int taken)>& check) {
  const std::string report = base + "report.txt";
  const pid_t child = fork();
  if (child < 0) return "no child";
  if (child == 0) {
    setenv("TMPDIR", base.substr(0, base.size() - 1).c_str(), 1);
    std::string own;
    int took = 0;
    {
      const lock_taker other(taken);
      get_OS_abs_path(3, own);
      took = other.taken();
    }
    write_file(report, check(own, took));
    std::exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return read_file(report);
}

// A run's own folder is marked, and making it first clears what ended runs
// left under the same base.
TEST(StaleRunFolders, ClearedWhenARunMakesItsFolder) {
  temp_dir base;
  const std::string stale = left_run_folder(base.path(), "velkaro-Old123");
  const auto check = [&](const std::string& own, int) -> std::string {
    const std::string marker = read_file(own + kRunMarker);
    const bool ok = !fs::exists(stale) && marker.rfind(std::to_string(getpid()) + "\n", 0) == 0;
    return ok ? "ok" : "bad: " + own + " " + marker;
  };
  EXPECT_EQ(own_folder_made_in_child(base.path(), 0, check), "ok");
}

// Whoever opens a run's fresh marker and locks it first cannot stall the
// run: that folder is dropped, and the run makes another.
TEST(StaleRunFolders, AMarkerLockedFirstIsNotWaitedFor) {
  temp_dir base;
  const std::string folder = base / "velkaro-Taken1/";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0700);
  {
    const lock_taker other(1);
    EXPECT_EQ(write_run_marker(folder), ESTALE);
    EXPECT_EQ(other.taken(), 1);
  }
  EXPECT_FALSE(exists_no_follow(folder));

  const auto check = [&](const std::string& own, int taken) -> std::string {
    int folders = 0;
    for (const auto& e : fs::directory_iterator(base.path()))
      folders += e.path().filename().string().rfind(kRunFolderPrefix, 0) == 0;
    const std::string marker = read_file(own + kRunMarker);
    const bool ok =
        taken == 1 && folders == 1 && marker.rfind(std::to_string(getpid()) + "\n", 0) == 0;
    return ok ? "ok"
              : "bad: " + std::to_string(taken) + " " + std::to_string(folders) + " " + own + " " +
                    marker;
  };
  EXPECT_EQ(own_folder_made_in_child(base.path(), 1, check), "ok");
}

// The private folder is reached by its name in the folder that holds it,
// its trailing '/' or not: a link put at that name is not followed, and no
// marker goes where it leads.
TEST(StaleRunFolders, AMarkerIsNeverWrittenThroughALinkAtTheFolder) {
  temp_dir base;
  const std::string real = base / "real/";
  fs::create_directory(real);
  chmod(real.c_str(), 0700);
  fs::create_directory_symlink(real, base / "velkaro-Linked");
  for (const std::string& given : {base / "velkaro-Linked/", base / "velkaro-Linked"}) {
    EXPECT_NE(write_run_marker(given), 0) << given;
    EXPECT_FALSE(exists_no_follow(real + kRunMarker)) << given;
  }
  EXPECT_TRUE(fs::is_symlink(base / "velkaro-Linked"));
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
