// Verified extraction in place, folder recording, clean-up and the rename.
#include "engine/extract.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/io_errors.h"
#include "install_fixture.h"
#include "shell/alert.h"

namespace {

using extract_test = install_test;

bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

TEST_F(extract_test, InstallsAVerifiedFileWithItsModeOverTheOldOne) {
  write_file(dest + "bin/tool", "old");
  const std::string zip = tmp + "0.zip";
  ASSERT_TRUE(build_zip(zip, {zip_file_entry("tool", "#!/bin/sh\n", 0750)}));
  EXPECT_EQ(extract_and_delete_file(zip, dest + "bin/tool", md5_of("#!/bin/sh\n")), kExtractInstalled);
  EXPECT_EQ(read_file(dest + "bin/tool"), "#!/bin/sh\n");
  struct stat st;
  ASSERT_EQ(stat((dest + "bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_FALSE(exists(zip));
  EXPECT_NE(log.text().find("EXPANDING file " + dest + "bin/tool, with result=0.\n"), std::string::npos);
  EXPECT_NE(log.text().find("DELETING  file " + zip + ", with result=0.\n"), std::string::npos);
  // Nothing but the file is left in its folder, no temporary either.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dest + "bin/"))
    left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"tool"});
}

TEST_F(extract_test, RejectedArchivesLeaveTheLocalFileAloneAndAreDeleted) {
  const std::string ok = "good bytes";
  const struct {
    const char* what;
    std::vector<zip_entry> entries;
    const char* log_words;
  } cases[] = {
      {"mismatch", {zip_file_entry("f.txt", "other bytes")}, "does not match the signature"},
      {"two entries", {zip_file_entry("f.txt", ok), zip_file_entry("g.txt", ok)}, "\"g.txt\""},
      {"wrong name", {zip_file_entry("g.txt", ok)}, "\"g.txt\""},
      {"path in name", {zip_file_entry("sub/f.txt", ok)}, "\"sub/f.txt\""},
      {"line break in a name", {zip_file_entry("f.txt\nFORGED LOG LINE", ok)}, "f.txt\\x0aFORGED"},
      // What the unpacker refuses is the server's fault as well: another
      // server may send it right.
      {"link leaving the folder", {zip_link_entry("f.txt", "../../outside")},
       "link target leaves the folder"},
      {"absolute link", {zip_link_entry("f.txt", "/etc/passwd")}, "link target leaves the folder"},
      {"line end in name", {zip_file_entry("g\r\nX.txt", ok)}, "\"g\\x0d\\x0aX.txt\""},
      {"empty", {}, "REJECTED download for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dest + "f.txt", "mine");
    const std::string zip = tmp + "1.zip";
    const size_t logged = log.text().size();
    ASSERT_TRUE(build_zip(zip, c.entries));
    EXPECT_EQ(extract_and_delete_file(zip, dest + "f.txt", md5_of(ok)), kExtractBadArchive);
    EXPECT_EQ(read_file(dest + "f.txt"), "mine");
    EXPECT_FALSE(exists(zip));
    const std::string text = log.text().substr(logged);
    EXPECT_NE(text.find(c.log_words), std::string::npos) << text;
    // The action line says what happened, not a success.
    EXPECT_NE(text.find("EXPANDING file " + dest + "f.txt, archive REJECTED.\n"), std::string::npos);
    EXPECT_EQ(text.find("with result=0.\nDELETING  file " + zip), std::string::npos) << text;
    EXPECT_EQ(text.find("\nFORGED"), std::string::npos);
    EXPECT_EQ(tree_listing(dest), (std::vector<std::string>{"f.txt [mine]"}));
  }
  EXPECT_FALSE(exists(root / "outside"));
  EXPECT_EQ(stg.inst_error, 0);
  EXPECT_TRUE(alerts.alerts().empty());
}

// Nothing is written through another user's link on the way, wherever it
// leads: the scheduler names the link and its owner before anything is
// fetched. The user's own links (and root's) count as the folders they
// lead to.
TEST_F(extract_test, TheFirstLinkOnTheWayThatIsNotFollowedIsNamed) {
  mkdir((dest + "real").c_str(), 0755);
  ASSERT_EQ(symlink("real", (dest + "inside").c_str()), 0);
  ASSERT_EQ(symlink(root.path().c_str(), (dest + "moved").c_str()), 0);
  // Only root can give links away; without them only the cases that meet
  // none run, and the test says it skipped the others.
  const bool theirs = foreign_symlink("real", dest + "theirs");
  if (theirs) {
    ASSERT_TRUE(foreign_symlink(root.path(), dest + "real/deep"));
  }
  write_file(dest + "plain", "x");
  const struct {
    std::string local, link, rel;
  } cases[] = {
      {dest + "real/a.txt", "", ""},
      {dest + "inside", "", ""},
      {dest + "new/deeper/a.txt", "", ""},
      {dest + "plain/a.txt", "", ""},  // a file in the way is no link
      {dest + "inside/a.txt", "", ""},
      {dest + "moved/x/a.txt", "", ""},
      {dest + "theirs/a.txt", dest + "theirs", "theirs"},
      {dest + "inside/deep/a.txt", dest + "inside/deep", "inside/deep"},
  };
  for (const auto& c : cases) {
    if (!theirs && !c.link.empty()) continue;
    std::string rel;
    uid_t owner = 0;
    EXPECT_EQ(link_on_the_way(c.local, &rel, &owner), c.link) << c.local;
    EXPECT_EQ(rel, c.rel) << c.local;
    if (!c.link.empty()) {
      EXPECT_EQ(owner, stranger_uid()) << c.local;
    }
  }
  if (!theirs) GTEST_SKIP() << "only root can give a link away";
}

TEST_F(extract_test, OnlyPlainNamesLeadBelowTheInstallationFolder) {
  const struct {
    std::string local;
    bool below;
  } cases[] = {{dest + "a/b.txt", true}, {dest + "a", true},        {dest, false},
               {dest + "../x", false},   {dest + "a/./b", false},   {dest + "a//b", false},
               {root / "x", false},      {root / "Suite2/x", false}};
  for (const auto& c : cases) EXPECT_EQ(path_below_dest(c.local), c.below) << c.local;
}

TEST_F(extract_test, MacMetadataEntriesAndLinksInsideTheFolderAreAccepted) {
  write_file(dest + "lib/real.so", "shared");
  std::string zip = tmp + "0.zip";
  ASSERT_TRUE(build_zip(zip, {zip_file_entry("a.txt", "text"), zip_file_entry("__MACOSX/._a.txt", "meta")}));
  EXPECT_EQ(extract_and_delete_file(zip, dest + "a.txt", md5_of("text")), kExtractInstalled);
  EXPECT_FALSE(exists(dest + "__MACOSX"));
  // A Mac puts its tree first.
  ASSERT_TRUE(build_zip(zip, {zip_folder_entry("__MACOSX/"), zip_file_entry("__MACOSX/._b.txt", "meta"),
                              zip_file_entry("b.txt", "more text")}));
  EXPECT_EQ(extract_and_delete_file(zip, dest + "b.txt", md5_of("more text")), kExtractInstalled);
  EXPECT_EQ(read_file(dest + "b.txt"), "more text");
  EXPECT_FALSE(exists(dest + "__MACOSX"));
  ASSERT_TRUE(build_zip(zip, {zip_link_entry("link.so", "real.so")}));
  EXPECT_EQ(extract_and_delete_file(zip, dest + "lib/link.so", md5_of("shared")), kExtractInstalled);
  char target[64] = {0};
  ASSERT_GT(readlink((dest + "lib/link.so").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "real.so");
}

TEST_F(extract_test, UnopenableArchiveIsABadDownloadNotAnAlert) {
  EXPECT_EQ(extract_and_delete_file(tmp + "missing.zip", dest + "a.txt", md5_of("x")), kExtractBadArchive);
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_NE(log.text().find("cannot be opened"), std::string::npos);
}

TEST_F(extract_test, FoldersAreRecordedOnlyBelowTheInstallationFolder) {
  record_deleted_folders(dest + "A/B/f.txt");
  record_deleted_folders(dest + "top.txt");
  // A sibling whose name starts like the installation folder's is not below it.
  record_deleted_folders(root / "Suite2/x/y.txt");
  record_deleted_folders(root / "z.txt");
  record_deleted_folders(dest + "A/../../z/y.txt");
  EXPECT_EQ(deleted_files, (std::set<std::string>{"A/", "A/B/"}));
}

TEST_F(extract_test, CleanUpRemovesEmptyFoldersDeepestFirstAndKeepsFilledOnes) {
  mkdir((dest + "A").c_str(), 0755);
  mkdir((dest + "A/B").c_str(), 0755);
  write_file(dest + "C/kept.txt", "k");
  record_deleted_folders(dest + "A/B/f.txt");
  record_deleted_folders(dest + "C/g.txt");
  end_of_installation();
  EXPECT_FALSE(exists(dest + "A"));
  EXPECT_TRUE(exists(dest + "C/kept.txt"));
  EXPECT_TRUE(exists(dest));
}

class rename_test : public install_test {
 protected:
  void SetUp() override {
    install_test::SetUp();
    this_install_has_exes = 1;
    stg.rename_folder = 1;
  }
};

TEST_F(rename_test, RenamesTheFolderAndPointsTheDestinationAtIt) {
  EXPECT_EQ(rename_install_folder(), 0);
  EXPECT_EQ(dest_dir_path, root / "Suite 2/");
  EXPECT_TRUE(exists(root / "Suite 2"));
  EXPECT_FALSE(exists(dest));
  // Already named so: succeeds, nothing changes.
  EXPECT_EQ(rename_install_folder(), 0);
  EXPECT_EQ(dest_dir_path, root / "Suite 2/");
}

// A folder right below the root keeps "/" as its parent: it is renamed
// where it is, and the destination stays absolute. The root is a private
// folder of the test's (a child process changes its root there), so
// nothing outside it is touched; skipped where the root cannot be changed.
TEST_F(rename_test, AFolderBelowTheRootIsRenamedWhereItIs) {
  const std::string new_root = root / "root";
  mkdir(new_root.c_str(), 0755);
  mkdir((new_root + "/Suite").c_str(), 0755);
  mkdir((new_root + "/cwd").c_str(), 0755);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chroot(new_root.c_str()) != 0) _exit(77);
    // A rename relative to the current folder would land in /cwd.
    if (chdir("/cwd") != 0) _exit(2);
    set_alert_hook(nullptr);
    install_name = "Suite renamed";
    dest_dir_path = "/Suite/";
    compare_installation();
    const int r = rename_install_folder();
    _exit(r == 0 && dest_dir_path == "/Suite renamed/" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the root folder cannot be changed here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(tree_listing(new_root), (std::vector<std::string>{"Suite renamed/", "cwd/"}));
}

TEST_F(rename_test, ARelativeDestinationIsNeverRenamed) {
  temp_dir cwd;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  mkdir("Suite", 0755);
  dest_dir_path = "Suite/";
  compare_installation();
  const int r = rename_install_folder();
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(dest_dir_path, "Suite/");
  EXPECT_EQ(tree_listing(cwd.path()), (std::vector<std::string>{"Suite/"}));
}

TEST_F(rename_test, KeepsTheNameWhenNotAllowedOrNotFit) {
  const struct {
    const char* name;
    int exes, allowed;
  } cases[] = {{"Suite 2", 0, 1}, {"Suite 2", 1, 0}, {"", 1, 1},     {".", 1, 1},
               {"..", 1, 1},      {"a/b", 1, 1},     {"a:b", 1, 1},  {"a\\b", 1, 1},
               {"a\nb", 1, 1},    {"tab\there", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_name = c.name;
    this_install_has_exes = c.exes;
    stg.rename_folder = c.allowed;
    end_of_installation();
    EXPECT_EQ(dest_dir_path, dest);
    EXPECT_TRUE(exists(dest));
  }
  EXPECT_NE(log.text().find("Rename refused"), std::string::npos);
}

std::vector<std::string> g_homes;
std::vector<std::string> test_homes() { return g_homes; }

// Whoever runs the installer, and wherever HOME points, no user's home
// folder is renamed; anything else may be.
TEST_F(rename_test, NoUsersHomeFolderIsRenamed) {
  temp_dir someone;
  g_homes = {someone.path(), dest.substr(0, dest.size() - 1)};
  const home_folders_fn old = set_home_folders_source(test_homes);
  EXPECT_EQ(rename_install_folder(), -1);
  EXPECT_EQ(dest_dir_path, dest);
  EXPECT_TRUE(exists(dest));
  EXPECT_NE(log.text().find("Rename refused: the installation folder " + dest +
                            " is a home folder"),
            std::string::npos);
  g_homes = {someone.path(), root.path()};
  EXPECT_EQ(rename_install_folder(), 0);
  EXPECT_EQ(dest_dir_path, root / "Suite 2/");
  set_home_folders_source(old);
}

TEST_F(rename_test, AFailedRenameIsLoggedWithItsCause) {
  install_name = std::string(300, 'n');
  EXPECT_EQ(rename_install_folder(), ENAMETOOLONG);
  EXPECT_EQ(dest_dir_path, dest);
  EXPECT_NE(log.text().find("Rename of the installation folder " + dest +
                            " to \"" + install_name + "\" failed: File name too long"),
            std::string::npos)
      << log.text();
}

// A rename that cannot be made says why in words: a folder the user
// reaches through a link of its own name keeps its name, and so does the
// link; a folder replaced at its name is told as no longer the one opened.
TEST_F(rename_test, ARefusedOrFailedRenameSaysWhyInWords) {
  const std::string real = root / "real";
  const std::string link = root / "Linked";
  ASSERT_EQ(rename(dest.substr(0, dest.size() - 1).c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  dest_dir_path = link + "/";
  compare_installation();
  EXPECT_EQ(rename_install_folder(), -1);
  EXPECT_EQ(dest_dir_path, link + "/");
  EXPECT_TRUE(exists(real));
  EXPECT_NE(log.text().find("Rename refused: " + link + " is a link to the installation folder; "
                            "the link and the folder it leads to keep their names.\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("Unknown error"), std::string::npos);
  EXPECT_EQ(error_str(ESTALE),
            "The file or folder is no longer the one I opened: it was moved or replaced");
}

TEST_F(rename_test, RefusesTheHomeAndRootFoldersAndAnExistingTarget) {
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", dest.c_str(), 1);
  EXPECT_EQ(rename_install_folder(), -1);
  if (old_home) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
  EXPECT_EQ(dest_dir_path, dest);

  dest_dir_path = "/";
  EXPECT_EQ(rename_install_folder(), -1);
  dest_dir_path = dest;

  mkdir((root / "Suite 2").c_str(), 0755);  // empty: rename(2) would replace it
  EXPECT_NE(rename_install_folder(), 0);
  EXPECT_EQ(dest_dir_path, dest);
  EXPECT_TRUE(exists(dest));
}

}  // namespace
