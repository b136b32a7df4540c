// The comparison of a list with an installation folder on disk.
#include <sys/stat.h>
#include <unistd.h>

#include "engine_fixture.h"

namespace {

class DiskComparison : public EngineTest {};

TEST_F(DiskComparison, MarksAndTotals) {
  write_file(dest / "Res/same.txt", "same");
  write_file(dest / "Res/changed.txt", "the user's own text");
  write_file(dest / "Res/gone.txt", "old file");
  write_file(dest / "Res/older.txt", "release one");
  write_file(lists / "ref/same", "same");
  write_file(lists / "ref/older", "release one");
  const std::string same = sig_of(lists / "ref/same");
  const std::string older = sig_of(lists / "ref/older");
  const std::string newer = "0123456789abcdef0123456789abcdef";
  ASSERT_EQ(same.size(), 32u);

  const std::string body = "DIR Top/Res/\n" +                   //
                           file_line(0, 0, newer, "absent.txt", 10, 100) +
                           file_line(0, 0, same, "same.txt", 20, 200) +
                           file_line(0, 6, newer, "changed.txt", 30, 300) +
                           file_line(0, 0, "GONE", "gone.txt", 40, 400) +
                           file_line(0, 1, newer, "mac.txt", 50, 500) +
                           file_line(0, 0, older, "older.txt", 1, 1) +
                           file_line(0, 0, newer, "older.txt", 60, 600);
  ASSERT_EQ(read_directory(write_list(body), "scan"), 3);
  ASSERT_EQ(release_files.size(), 6u);

  struct expect {
    std::string sig_have;
    int up_to_date;
  };
  const expect e[] = {{"NONE", 0},
                      {same, 1},
                      {sig_of(dest / "Res/changed.txt"), 0},
                      {sig_of(dest / "Res/gone.txt"), 0},
                      {"NONE", 0},
                      {older, 0}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(release_files[i].back().path);
    EXPECT_EQ(release_files[i].back().sig_have, e[i].sig_have);
    EXPECT_EQ(release_files[i].back().up_to_date, e[i].up_to_date);
  }
  // Older versions are never hashed.
  EXPECT_EQ(release_files[5].front().sig_have, "");
  // Needed: absent, changed and older (the GONE file, the matching file and
  // the file for another system are not).
  EXPECT_EQ(stg.down_kb_req, 10.0f + 30.0f + 60.0f);
  EXPECT_EQ(stg.disk_kb_req, 100.0f + 300.0f + 600.0f);
  // Needed files are for every system (0) or any Linux (6).
  EXPECT_EQ(this_install_has_exes, 0);
}

TEST_F(DiskComparison, SystemSpecificNeededFileMeansExecutables) {
  struct row {
    int os;
    bool present_and_same;
    int exes;
  };
  write_file(dest / "a.bin", "x");
  const std::string have = sig_of(dest / "a.bin");
  for (const row r : {row{0, false, 0}, row{6, false, 0}, row{3, true, 0}, row{1, false, 0},
                      row{3, false, 1}}) {
    this_install_has_exes = 0;
    const std::string sig = r.present_and_same ? have : "0123456789abcdef0123456789abcdef";
    ASSERT_EQ(read_directory(write_list(file_line(0, r.os, sig, "Top/a.bin")), "scan"), 3);
    EXPECT_EQ(this_install_has_exes, r.exes) << r.os;
  }
  // Once set it stays set, also when a later list needs nothing.
  ASSERT_EQ(read_directory(write_list(""), "scan"), 3);
  EXPECT_EQ(this_install_has_exes, 1);
}

// A folder where the list has a file is no file of the user's: it counts as
// absent, and the installation replaces it only when the list removes all
// it holds.
TEST_F(DiskComparison, ExistingButUnreadableFileCountsAsChangedAFolderAsAbsent) {
  ASSERT_EQ(mkdir((dest / "folder.txt").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/nonexistent/target", (dest / "dangling.txt").c_str()), 0);
  const std::string sig = "0123456789abcdef0123456789abcdef";
  ASSERT_EQ(read_directory(write_list(file_line(0, 0, sig, "Top/folder.txt") +
                                      file_line(0, 0, sig, "Top/dangling.txt") +
                                      file_line(0, 0, kSigUnreadable, "Top/x.txt") +
                                      file_line(0, 0, kSigUnreadable, "Top/folder.txt")),
                           "scan"),
            3);
  EXPECT_EQ(release_files[0].back().sig_have, "NONE");
  EXPECT_EQ(release_files[1].back().sig_have, kSigUnreadable);
  EXPECT_EQ(release_files[2].back().sig_have, "NONE");
  // A list cannot make an unreadable file look up to date.
  EXPECT_EQ(release_files[3].back().up_to_date, 0);
}

TEST(LocalPath, DropsTheTopFolder) {
  dest_dir_path = "/home/u/Suite/";
  EXPECT_EQ(local_path_of("Top/Resources/a.txt"), "/home/u/Suite/Resources/a.txt");
  EXPECT_EQ(local_path_of("b.txt"), "/home/u/Suite/b.txt");
  dest_dir_path.clear();
}

}  // namespace
