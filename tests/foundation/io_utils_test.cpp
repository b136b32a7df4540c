// Files and folders by path: making, testing, removing, renaming, and the
// failure location each failure records.
#include "foundation/io_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "foundation/io_errors.h"
#include "support/alert_capture.h"
#include "support/fifo_unblocker.h"
#include "support/temp_dir.h"

namespace {

// Tests the path-based helpers (make_folder, file_exists, dir_exists, delete_file, rename_file)
// against a fresh temporary folder that the fixture gives each test. The helpers return an errno
// value, with 0 for success, and the tests check the exact code for each failure rather than just
// non-zero. A trailing separator means "folder": make_folder needs it, and delete_file uses it to
// tell folder removal from file removal. On a failure the helpers also record a file and line,
// read through io_err_file and io_err_line, and the tests check that each failure site records its
// own line.
class FileOpsTest : public ::testing::Test {
 protected:
  temp_dir tmp;
};

TEST_F(FileOpsTest, MakeFolder) {
  EXPECT_EQ(make_folder(tmp / "a/"), 0);
  EXPECT_EQ(make_folder(tmp / "a/b/"), 0);
  EXPECT_TRUE(dir_exists(tmp / "a/b"));
  // Making a folder that already exists is reported as EEXIST, not treated as success.
  EXPECT_EQ(make_folder(tmp / "a/b/"), EEXIST);
  EXPECT_EQ(make_folder(tmp / "missing/c/"), ENOENT);
  write_file(tmp / "file", "x");
  EXPECT_EQ(make_folder(tmp / "file/sub/"), ENOTDIR);
  // Other separators name the same folders.
  EXPECT_EQ(make_folder(tmp.path() + "a:b\\c:"), 0);
  EXPECT_TRUE(dir_exists(tmp / "a/b/c/"));

  struct stat st;
  ASSERT_EQ(stat((tmp / "a").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and then restored; with umask 022
  // the expected mode is 0755 & ~022 = 0755, and with 077 it is 0700.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
}

TEST_F(FileOpsTest, ExistsTests) {
  write_file(tmp / "f", "x");
  mkdir((tmp / "d").c_str(), 0755);
  symlink((tmp / "d").c_str(), (tmp / "ld").c_str());
  const struct {
    const char* rel;
    bool file, dir;
  } cases[] = {
      {"f", true, false}, {"d", true, true},   {"d/", true, true},
      {"ld/", true, true}, {"nope", false, false}, {"f/", false, false},
  };
  // A file followed by "/" is neither a file nor a folder, while a link to a folder followed by
  // "/" counts as both.
  for (const auto& c : cases) {
    EXPECT_EQ(file_exists(tmp / c.rel), c.file) << c.rel;
    EXPECT_EQ(dir_exists(tmp / c.rel), c.dir) << c.rel;
  }
  // A named pipe nothing writes to, and a device: no file to read, and no
  // waiting for one.
  {
    // The message on fired() says it reports that file_exists blocked while waiting for a writer
    // on the pipe.
    fifo_unblocker guard(tmp / "pipe");
    ASSERT_TRUE(guard.made());
    EXPECT_FALSE(file_exists(tmp / "pipe"));
    EXPECT_FALSE(guard.fired()) << "the open waited for a writer";
  }
  EXPECT_FALSE(file_exists("/dev/null"));
}

TEST_F(FileOpsTest, DeleteFile) {
  write_file(tmp / "x/inner", "x");
  write_file(tmp / "f", "x");
  mkdir((tmp / "empty").c_str(), 0755);
  symlink((tmp / "f").c_str(), (tmp / "link").c_str());

  // With a trailing "/" the path is removed as a folder, so a non-empty one gives ENOTEMPTY;
  // without it, a folder gives EISDIR.
  EXPECT_EQ(delete_file(tmp / "x/"), ENOTEMPTY);
  EXPECT_EQ(delete_file(tmp / "x"), EISDIR);
  EXPECT_EQ(delete_file(tmp / "link"), 0);  // the link, not what it points at
  EXPECT_TRUE(file_exists(tmp / "f"));
  EXPECT_EQ(delete_file(tmp / "f"), 0);
  EXPECT_FALSE(file_exists(tmp / "f"));
  EXPECT_EQ(delete_file(tmp / "empty/"), 0);
  EXPECT_FALSE(dir_exists(tmp / "empty"));
  EXPECT_EQ(delete_file(tmp / "gone"), ENOENT);

  // The empty path fails at once and leaves the failure location alone.
  const char* file = io_err_file();
  const int line = io_err_line();
  EXPECT_EQ(delete_file(""), ENOENT);
  EXPECT_EQ(io_err_file(), file);
  EXPECT_EQ(io_err_line(), line);
}

TEST_F(FileOpsTest, RenameFile) {
  write_file(tmp / "a", "A");
  write_file(tmp / "b", "B");
  // Renaming onto an existing name replaces that file.
  EXPECT_EQ(rename_file(tmp.path(), "a", "b"), 0);
  EXPECT_EQ(read_file(tmp / "b"), "A");
  EXPECT_EQ(rename_file(tmp.path(), "a", "c"), ENOENT);
  mkdir((tmp / "d").c_str(), 0755);
  // The ":" separator names the same folder as "e".
  EXPECT_EQ(rename_file(tmp.path(), "d", "e:"), 0);
  EXPECT_TRUE(dir_exists(tmp / "e"));
}

TEST_F(FileOpsTest, EachFailureRecordsItsOwnPlace) {
  write_file(tmp / "x/inner", "x");
  std::set<int> lines;
  EXPECT_NE(make_folder(tmp / "missing/a/"), 0);
  lines.insert(io_err_line());
  EXPECT_STRNE(io_err_file(), "");
  EXPECT_NE(delete_file(tmp / "x/"), 0);
  lines.insert(io_err_line());
  EXPECT_NE(delete_file(tmp / "nope"), 0);
  lines.insert(io_err_line());
  EXPECT_NE(rename_file(tmp.path(), "nope", "b"), 0);
  lines.insert(io_err_line());
  // Four different failure sites must leave four distinct lines, and none of them may be -1.
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.count(-1), 0u);
}

TEST_F(FileOpsTest, OverlongPathsAreAFailureNotTheEnd) {
  // tmp.path() ends in a separator, so long_name is a single 500-character name inside tmp.
  const std::string long_name = tmp.path() + std::string(500, 'n');
  const std::string long_rel(500, 'n');
  write_file(tmp / "a", "A");
  const struct {
    const char* what;
    int (*op)(const std::string& base, const std::string& long_name, const std::string& long_rel);
  } cases[] = {
      {"make_folder", [](const std::string&, const std::string& l, const std::string&) { return make_folder(l); }},
      {"delete_file", [](const std::string&, const std::string& l, const std::string&) { return delete_file(l); }},
      {"delete_file folder", [](const std::string&, const std::string& l, const std::string&) { return delete_file(l + "/"); }},
      {"rename_file from", [](const std::string& b, const std::string&, const std::string& r) { return rename_file(b, r, "b"); }},
      {"rename_file to", [](const std::string& b, const std::string&, const std::string& r) { return rename_file(b, "a", r); }},
  };
  for (const auto& c : cases) {
    alert_capture alerts;
    EXPECT_EQ(c.op(tmp.path(), long_name, long_rel), ENAMETOOLONG) << c.what;
    EXPECT_TRUE(alerts.alerts().empty()) << c.what;
  }
  // The "rename_file to" case must fail without moving "a".
  EXPECT_EQ(read_file(tmp / "a"), "A");
}

}  // namespace
