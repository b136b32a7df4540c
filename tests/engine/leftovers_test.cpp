// What ended runs leave behind, and what must stay: temporaries beside the
// installed files and private temporary folders.
#include "engine/leftovers.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "support/log_capture.h"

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
  };
  const row rows[] = {
      {".velkaro-part-123-4", 123},
      {".velkaro-part-123-0", 123},
      {".vk-unzip-77-4294967295.part", 77},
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
  for (const row& r : rows) EXPECT_EQ(temporary_file_owner(r.name), r.owner) << r.name;
}

TEST(TemporaryNames, OnlyAProcessThatIsGoneHasEnded) {
  EXPECT_FALSE(process_ended(getpid()));
  EXPECT_FALSE(process_ended(1));  // runs, though it is no installer
  EXPECT_FALSE(process_ended(0));
  EXPECT_FALSE(process_ended(-1));
  EXPECT_TRUE(process_ended(ended_process()));
}

TEST(DeadTemporaries, RemovedOnlyWhenTheirsAndTheRunEnded) {
  temp_dir dest, outside;
  const std::string dead = std::to_string(ended_process());
  const std::string live = std::to_string(getpid());
  const std::string gone[] = {".velkaro-part-" + dead + "-1", "a/.vk-unzip-" + dead + "-2.part",
                              "a/b/.velkaro-part-" + dead + "-3"};
  for (const std::string& rel : gone) write_file(dest / rel, "partial");
  const std::string kept[] = {
      "a/.velkaro-part-" + live + "-1",      // a run still going
      "a/.velkaro-part-" + dead + "-1.bak",  // near forms
      "a/.vk-unzip-" + dead + "-3",
      "a/velkaro-part-" + dead + "-4",
      "unlisted/.velkaro-part-" + dead + "-5",  // a folder no file of the release is in
  };
  for (const std::string& rel : kept) write_file(dest / rel, "mine");
  // A folder and a link with a matching name.
  fs::create_directories(dest / ("a/.velkaro-part-" + dead + "-6"));
  write_file(outside / "target", "outside");
  fs::create_symlink(outside / "target", dest / ("a/.vk-unzip-" + dead + "-7.part"));
  // Matching files reached only through a link or above the folder.
  write_file(outside / (".velkaro-part-" + dead + "-8"), "outside");
  fs::create_directory_symlink(outside.path(), dest / "via");

  log_capture log;
  const std::string above = "../" + fs::path(outside.path()).parent_path().filename().string();
  EXPECT_EQ(
      remove_dead_temporaries(dest.path(), {"a", "a/b", "via", above, "a/../..", "", "missing"}),
      3);
  for (const std::string& rel : gone) {
    EXPECT_FALSE(exists_no_follow(dest / rel)) << rel;
    EXPECT_NE(log.text().find("Removed " + dest.path() + rel + ", left by the ended run " + dead),
              std::string::npos)
        << rel;
  }
  for (const std::string& rel : kept) EXPECT_EQ(read_file(dest / rel), "mine") << rel;
  EXPECT_TRUE(fs::is_directory(dest / ("a/.velkaro-part-" + dead + "-6")));
  EXPECT_TRUE(fs::is_symlink(dest / ("a/.vk-unzip-" + dead + "-7.part")));
  EXPECT_EQ(read_file(outside / "target"), "outside");
  EXPECT_EQ(read_file(outside / (".velkaro-part-" + dead + "-8")), "outside");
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

TEST(StaleRunFolders, RemovedOnlyWhenOwnMarkedAndTheRunEnded) {
  temp_dir base, outside;
  const std::string stale = left_run_folder(base.path(), "velkaro-Ab12Cd");
  write_file(outside / "keep.txt", "outside");
  fs::create_symlink(outside / "keep.txt", stale + "link");
  fs::create_directory_symlink(outside.path(), stale + "sub/linked");

  // What stays: a live run's folder, one without a marker, the wrong mode,
  // near names, a link to a stale-looking folder, a marker that is a link,
  // a marker from another pid namespace.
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
  const std::string other_ns = base / "velkaro-OtherN/";
  fs::create_directory(other_ns);
  chmod(other_ns.c_str(), 0700);
  write_file(other_ns + kRunMarker, std::to_string(ended_process()) + "\npid:[1]\n");

  log_capture log;
  EXPECT_EQ(remove_stale_run_folders(base.path()), 1);
  EXPECT_FALSE(exists_no_follow(stale));
  EXPECT_NE(log.text().find("Removed the temporary folder " + base.path() + "velkaro-Ab12Cd"),
            std::string::npos);
  EXPECT_EQ(read_file(outside / "keep.txt"), "outside");
  for (const std::string& f :
       {live, unmarked, open_mode, near1, near2, near3, elsewhere, marker_link, other_ns})
    EXPECT_TRUE(fs::is_directory(f)) << f;
  EXPECT_TRUE(fs::is_symlink(base / "velkaro-Linked"));
  EXPECT_TRUE(fs::exists(elsewhere + "sub/2.zip.part-1-1"));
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
