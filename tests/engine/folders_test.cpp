// Folder creation for an installation and the platform folders.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/install_root.h"
#include "engine_fixture.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

bool is_dir(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* const kStandard[] = {"Output",          "Output/Route plans", "Output/journals",
                                 "Output/movies",   "Output/situations",  "Resources/preferences"};

// The first line of every alert about a folder that cannot be made.
const char kGeneralText[] =
    "I am unable to install or update Velkaro. An error occurred while creating new folders. "
    "Make sure you are installing to a directory that you have access to!";

class MakeDirs : public EngineTest {
 protected:
  void add(const std::string& path, const std::string& sig = "s", int os = 0) {
    file_version_struct v;
    v.path = path;
    v.sig_want = sig;
    v.os_code = os;
    release_files.push_back({v});
  }
  // INSTALL's folders, after the comparison the screen makes before it.
  static make_dirs_result install_folders() {
    compare_installation();
    return make_dirs();
  }
};

TEST_F(MakeDirs, DestinationAncestorsReleaseAndStandardFolders) {
  dest_dir_path = dest / "u/S/";
  add("Top/a/b/c.txt");
  add("Top/a/d.txt");
  add("Top/e.txt");
  add("Top/gone/x.txt", "GONE");
  add("Top/mac/x.txt", "s", kOsMac);
  add("Top/linux/x.txt", "s", kOsAnyLinux);
  alert_capture alerts;
  install_folders();
  EXPECT_TRUE(alerts.alerts().empty()) << alerts.last_line1();
  for (const char* f : {"u", "u/S", "u/S/a", "u/S/a/b", "u/S/linux"}) EXPECT_TRUE(is_dir(dest / f)) << f;
  for (const char* f : {"u/S/gone", "u/S/mac", "u/S/e.txt", "u/S/Top"}) EXPECT_FALSE(fs::exists(dest / f)) << f;
  for (const char* f : kStandard) EXPECT_TRUE(is_dir(dest / "u/S/" + f)) << f;
  // Everything there already: no failure.
  install_folders();
  EXPECT_TRUE(alerts.alerts().empty());
}

// The first folder that cannot be made ends the work: one alert naming it
// ('/' only) with its cause and advice that fits the cause, the same folder
// and cause returned, and nothing after it is made.
TEST_F(MakeDirs, FirstFailureIsTheOnlyAlertAndIsReturned) {
  struct row {
    const char* what;
    const char* blocker;  // a file where a folder must go
    std::string folder;   // the folder returned
    std::string shown;    // the folder the alert names
  };
  const std::string d = dest / "u/S/";
  const row rows[] = {
      // A file where an ancestor goes counts as there; the folder in it
      // cannot be made.
      {"ancestor", "u", dest / "u/S", dest / "u/S"},
      // A file at the destination's own name.
      {"destination", "u/S", dest / "u/S", dest / "u/S"},
      {"release folder", "u/S/a", d + "a/b", d + "a/b"},
      // The suite writes its standard folders with ':'.
      {"standard folder", "u/S/Output", d + "Output/Route plans", d + "Output:Route plans"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(dest / "u");
    write_file(dest / r.blocker, "in the way");
    dest_dir_path = d;
    release_files.clear();
    add("Top/a/b/c.txt");
    add("Top/z/c.txt");
    alert_capture alerts;
    const make_dirs_result made = install_folders();
    EXPECT_EQ(made.err, ENOTDIR);
    EXPECT_EQ(made.folder, r.folder);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    const alert_record& a = alerts.alerts()[0];
    EXPECT_EQ(a.kind, kAlertMessage);
    EXPECT_EQ(a.lines[0], std::string(kGeneralText) +
                              " A file stands where a folder must go: choose another "
                              "destination, or move that file away.");
    EXPECT_EQ(a.lines[1], "Error: Not a directory");
    EXPECT_EQ(a.lines[2], "Install Location: " + d);
    EXPECT_EQ(a.lines[3], "Install Path:" + r.shown);
    EXPECT_FALSE(fs::exists(d + "Resources")) << "made after the failure";
    EXPECT_EQ(read_file(dest / r.blocker), "in the way");
  }
  // All there: nothing to report.
  fs::remove_all(dest / "u");
  alert_capture alerts;
  EXPECT_EQ(install_folders().err, 0);
  EXPECT_TRUE(alerts.alerts().empty());
}

// A file that the list removes may stand where a folder of the release
// goes (the file becomes a folder): no alert, and nothing is removed before
// the user has been asked; the installation makes the folder later. A file
// the list keeps is still a failure.
// The alert for each cause: the general text first, advice only where it
// does not already fit, all of it within the rows the alert window has for
// its first line; a standard folder named with ':' (also in a destination
// given without its last '/'), any other folder as given.
TEST_F(MakeDirs, AlertTextsForEachCause) {
  const struct {
    int err;
    const char* advice;  // after the general text
    const char* cause;
  } causes[] = {
      {ENOTDIR, " A file stands where a folder must go: choose another destination, or move "
                "that file away.", "Not a directory"},
      {EACCES, "", "Permission denied.  Perhaps you do not have access to a directory or file system"},
      {EPERM, "", "Operation not permitted.  Perhaps you do not have access to a directory or file system"},
      {EROFS, "", "The destination file system is read-only"},
      {ENOSPC, "", "No space left on device.  Perhaps your hard drive is full"},
      {ENAMETOOLONG, "", "File name too long"},
      {ELOOP, " The links on its way lead round in a loop: remove the link that closes it, or "
              "choose another destination.",
       "Too many levels of symbolic links: the links lead round in a loop"},
  };
  dest_dir_path = "/data/Velkaro/";
  for (const auto& c : causes) {
    SCOPED_TRACE(c.err);
    alert_capture alerts;
    make_dir_error("/data/Velkaro/Output/Route plans", c.err);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    const alert_record& a = alerts.alerts()[0];
    EXPECT_EQ(a.kind, kAlertMessage);
    EXPECT_EQ(a.lines[0], std::string(kGeneralText) + c.advice);
    EXPECT_LE(alert_rows(a.lines[0]), kAlertRowsPerLine);
    EXPECT_EQ(a.lines[1], std::string("Error: ") + c.cause);
    EXPECT_EQ(a.lines[2], "Install Location: /data/Velkaro/");
    EXPECT_EQ(a.lines[3], "Install Path:/data/Velkaro/Output:Route plans");
  }

  const struct {
    const char* dest;
    const char* path;
    const char* shown;
  } paths[] = {
      {"/data/Velkaro/", "/data/Velkaro/Resources/preferences", "/data/Velkaro/Resources:preferences"},
      {"/data/Velkaro", "/data/Velkaro/Output/movies", "/data/Velkaro/Output:movies"},
      {"/data/Velkaro/", "/data/Velkaro/Output", "/data/Velkaro/Output"},
      {"/data/Velkaro/", "/data/Velkaro/Output/Route plans/x", "/data/Velkaro/Output/Route plans/x"},
      {"/data/Velkaro/", "/data/Velkaro/a/b", "/data/Velkaro/a/b"},
      {"/data/Velkaro/", "/data", "/data"},
      {"/data/Other/", "/data/Velkaro/Output/movies", "/data/Velkaro/Output/movies"},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    dest_dir_path = p.dest;
    alert_capture alerts;
    make_dir_error(p.path, ENOTDIR);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].lines[3], std::string("Install Path:") + p.shown);
  }
}

TEST_F(MakeDirs, AFileTheListRemovesLeavesItsFolderForLater) {
  write_file(dest / "Res/x", "old x");
  write_file(dest / "Res/kept", "mine");
  add("Top/Res/x/sub/y.txt");
  add("Top/Res/x", "GONE");
  add("Top/Res/z/w.txt");
  alert_capture alerts;
  install_folders();
  EXPECT_TRUE(alerts.alerts().empty()) << alerts.last_line1();
  EXPECT_EQ(read_file(dest / "Res/x"), "old x");
  EXPECT_TRUE(is_dir(dest / "Res/z"));

  add("Top/Res/kept/sub/y.txt");
  EXPECT_EQ(install_folders().err, ENOTDIR);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].lines[3], "Install Path:" + dest.path() + "Res/kept/sub");
  EXPECT_EQ(read_file(dest / "Res/kept"), "mine");
}

TEST_F(MakeDirs, RefusesDestinationsThatAreNotAFolderOfTheirOwn) {
  temp_dir cwd;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  add("Top/a/b.txt");
  const std::string bads[] = {"", "relative/", "/", "//", dest.path() + "x/../", dest.path() + "./y/"};
  for (const std::string& bad : bads) {
    SCOPED_TRACE(bad);
    dest_dir_path = bad;
    alert_capture alerts;
    EXPECT_EQ(install_folders().err, EINVAL);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].lines[1], "Error: Invalid argument");
  }
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  EXPECT_FALSE(fs::exists("/a"));
  EXPECT_FALSE(fs::exists("/Output"));
  EXPECT_TRUE(fs::is_empty(dest.path()));
}

// Another user's link is never made through, and the message says it is
// the link.
TEST_F(MakeDirs, FoldersAreNeverMadeThroughAnotherUsersLink) {
  temp_dir outside;
  if (!foreign_symlink(outside.path(), dest / "a")) GTEST_SKIP() << "only root can give a link away";
  ASSERT_TRUE(foreign_symlink(outside.path(), dest / "Output"));
  add("Top/a/b/c.txt");
  alert_capture alerts;
  make_dirs_result made = install_folders();
  EXPECT_EQ(made.err, kErrLinkRefused);
  EXPECT_EQ(made.folder, dest.path() + "a/b");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].lines[0],
            "A link of another user stands inside the installation folder, so I cannot install this file!");
  EXPECT_NE(alerts.alerts()[0].lines[1].find("The folder " + dest.path() + "a "),
            std::string::npos);
  EXPECT_EQ(alerts.alerts()[0].lines[3], "It is needed for: " + dest.path() + "a/b");

  // No release folder to make: the first standard folder inside the
  // linked Output is the failure.
  release_files.clear();
  alerts.clear();
  EXPECT_EQ(install_folders().folder, dest.path() + "Output/Route plans");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(alerts.alerts().size(), 1u);
}

// The user's own link is the folder it leads to: the user moved Output
// elsewhere and linked it back, and it is made into.
TEST_F(MakeDirs, FoldersAreMadeThroughTheUsersOwnLink) {
  temp_dir moved;
  ASSERT_EQ(symlink(moved.path().c_str(), (dest / "Output").c_str()), 0);
  alert_capture alerts;
  EXPECT_EQ(install_folders().err, 0);
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_TRUE(fs::is_directory(moved / "Route plans"));
  EXPECT_TRUE(fs::is_symlink(dest / "Output"));
}

TEST_F(MakeDirs, ListedNamesAreNotMatchedToALinkOfAnotherLetterCase) {
  // "data" leads outside; the list names "Data", which is a folder of its
  // own and must not be taken for the link.
  temp_dir outside;
  ASSERT_EQ(symlink(outside.path().c_str(), (dest / "data").c_str()), 0);
  const int saved_case = g_case_sensitive;
  g_case_sensitive = 1;
  add("Top/Data/sub/f.txt");
  alert_capture alerts;
  install_folders();
  g_case_sensitive = saved_case;
  EXPECT_TRUE(alerts.alerts().empty()) << alerts.last_line1();
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(is_dir(dest / "Data/sub"));
}

TEST_F(MakeDirs, OverlongFolderIsAFailureNotTheEnd) {
  // Each name fits the file system; together with the destination the path
  // is longer than a path may be.
  dest_dir_path = dest / std::string(100, 'x') + "/";
  const std::string a(200, 'a'), b(200, 'b');
  add("Top/" + a + "/" + b + "/c.txt");
  alert_capture alerts;
  EXPECT_EQ(install_folders().err, ENAMETOOLONG);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].lines[1], "Error: File name too long");
  EXPECT_TRUE(is_dir(dest_dir_path + a));
}

TEST_F(MakeDirs, EmptyListStillGetsTheStandardFolders) {
  alert_capture alerts;
  install_folders();
  EXPECT_TRUE(alerts.alerts().empty());
  for (const char* f : kStandard) EXPECT_TRUE(is_dir(dest / f)) << f;
}

// ---- Platform folders -------------------------------------------------------

std::string password_home() {
  struct passwd* pw = getpwuid(getuid());
  std::string h = pw && pw->pw_dir ? pw->pw_dir : "";
  if (!h.empty() && h.back() != '/') h += '/';
  return h;
}

TEST(PlatformFolders, HomeFolder) {
  env_guard home("HOME");
  temp_dir t;
  const std::string t_no_slash = t.path().substr(0, t.path().size() - 1);
  struct row {
    bool set;
    std::string value;
    std::string expected;
  };
  const row rows[] = {{true, t_no_slash, t.path()},
                      {true, t.path(), t.path()},
                      {false, "", password_home()},
                      {true, "", password_home()},
                      {true, "relative/home", password_home()}};
  for (const row& r : rows) {
    if (r.set)
      setenv("HOME", r.value.c_str(), 1);
    else
      unsetenv("HOME");
    for (int which : {1, 2}) {
      std::string out = "unchanged";
      get_OS_abs_path(which, out);
      EXPECT_EQ(out, r.expected) << r.value;
    }
  }
  std::string out = "unchanged";
  get_OS_abs_path(7, out);
  EXPECT_EQ(out, "unchanged");
}

TEST(PlatformFolders, SettingsFolderIsPrivate) {
  env_guard home("HOME");
  temp_dir t;
  setenv("HOME", t.path().c_str(), 1);
  std::string out;
  get_OS_abs_path(4, out);
  EXPECT_EQ(out, t.path() + ".velkaro/");
  struct stat st;
  ASSERT_EQ(stat((t / ".velkaro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  get_OS_abs_path(4, out);  // already there: fine
  EXPECT_EQ(out, t.path() + ".velkaro/");
}

TEST(PlatformFolders, ExecutableFolder) {
  std::string out;
  get_OS_abs_path(0, out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '/');
  EXPECT_TRUE(fs::exists(out + "engine_tests"));
}

// The temporary folder lives as long as the process that made it, so it is
// looked at from a child process.
TEST(PlatformFolders, TemporaryFolderIsPrivateAndRemovedAtExit) {
  temp_dir base;
  const std::string tmpdirs[] = {base.path().substr(0, base.path().size() - 1), "relative"};
  for (const std::string& tmpdir : tmpdirs) {
    SCOPED_TRACE(tmpdir);
    const std::string report = base / "report.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("TMPDIR", tmpdir.c_str(), 1);
      std::string a, b;
      get_OS_abs_path(3, a);
      get_OS_abs_path(3, b);
      struct stat st;
      const bool ok = a == b && !a.empty() && a.back() == '/' && stat(a.c_str(), &st) == 0 &&
                      (st.st_mode & 0777) == 0700;
      write_file(a + "sub/content.zip", "data");
      // A process forked from this one ends without taking the folder along.
      const pid_t grandchild = fork();
      if (grandchild == 0) std::exit(0);
      waitpid(grandchild, nullptr, 0);
      write_file(report, (ok && fs::exists(a + "sub/content.zip") ? "ok " : "bad ") + a);
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string text = read_file(report);
    ASSERT_EQ(text.substr(0, 3), "ok ") << text;
    const std::string folder = text.substr(3);
    const std::string parent = tmpdir[0] == '/' ? tmpdir + "/" : std::string("/tmp/");
    EXPECT_EQ(folder.rfind(parent + "velkaro-", 0), 0u) << folder;
    EXPECT_FALSE(fs::exists(folder));
  }
}

}  // namespace
