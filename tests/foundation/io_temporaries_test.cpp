// The locks that mark a run's temporaries as held, and the removal of
// those no run holds.
#include "foundation/io_temporaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/fd_owner.h"
#include "foundation/io_utils.h"
#include "foundation/io_zip.h"
#include "support/lock_taker.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;

// The names in the open folder `fd`; a folder that cannot be listed fails
// the test.
std::vector<std::string> names_in(int fd) {
  std::vector<std::string> names;
  EXPECT_EQ(folder_entry_names(fd, &names), 0);
  return names;
}

TEST(HeldTemporaries, OnlyAFileNoRunHoldsIsRemoved) {
  temp_dir dir;
  write_file(dir / "held", "x");
  write_file(dir / "free", "x");
  mkdir((dir / "folder").c_str(), 0755);
  symlink("free", (dir / "link").c_str());
  const fd_owner d(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const fd_owner holder(open((dir / "held").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(holder.fd, LOCK_EX), 0);

  EXPECT_EQ(remove_unheld_file(d.fd, "held"), EAGAIN);
  EXPECT_EQ(remove_unheld_file(d.fd, "folder"), EINVAL);
  // A link cannot be locked: it goes only when its run is known to be over.
  EXPECT_EQ(remove_unheld_file(d.fd, "link"), EAGAIN);
  EXPECT_EQ(remove_unheld_file(d.fd, "missing"), ENOENT);
  EXPECT_EQ(remove_unheld_file(d.fd, "free"), 0);
  EXPECT_TRUE(fs::exists(dir / "held"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_FALSE(fs::exists(dir / "free"));
  flock(holder.fd, LOCK_UN);
  EXPECT_EQ(remove_unheld_file(d.fd, "held"), 0);
}

// The moment between making a temporary and locking it: a clean-up that
// takes it then is noticed by its maker, which makes another.
TEST(HeldTemporaries, ACleanUpBeforeTheLockIsNoticed) {
  temp_dir dir;
  const fd_owner d(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const fd_owner made(openat(d.fd, "t", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_EQ(remove_unheld_file(d.fd, "t"), 0);
  EXPECT_EQ(hold_new_temporary(made.fd), ESTALE);
  const fd_owner again(openat(d.fd, "u", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  EXPECT_EQ(hold_new_temporary(again.fd), 0);
  EXPECT_EQ(remove_unheld_file(d.fd, "u"), EAGAIN);
}

// A fresh temporary is its maker's alone, whatever the umask lets others
// have: no one else may open it, let alone lock it first. The file's own
// mode is given once it is whole (see ZipTest.ModeOnlyWithAUnixMode...).
TEST(HeldTemporaries, AFreshTemporaryIsOnlyItsMakers) {
  temp_dir dir;
  const fd_owner d(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string name;
  fd_owner file;
  ASSERT_EQ(make_temporary_file(d.fd, &name, &file), 0);
  struct stat st;
  ASSERT_EQ(fstat(file.fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A machine's identity comes from the first file that holds a machine id,
// and stays the same for it; the names show a hash, never the id itself.
TEST(MachineIdentity, FromTheFirstFileThatHoldsAnId) {
  temp_dir dir;
  const std::string id = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
  const std::string other = "0123456789abcdef0123456789abcdef";
  write_file(dir / "id", id + "\n");
  write_file(dir / "bare", id);
  write_file(dir / "other", other + "\n");
  write_file(dir / "first-start", "uninitialized\n");
  write_file(dir / "empty", "");
  write_file(dir / "upper", "A1B2C3D4E5F60718293A4B5C6D7E8F90\n");
  write_file(dir / "longer", id + "0\n");
  write_file(dir / "more", id + "\nmore\n");
  auto from = [&](std::vector<std::string> names) {
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(dir / n);
    std::vector<const char*> files;
    for (const std::string& p : paths) files.push_back(p.c_str());
    return machine_id_from(files.data(), files.size());
  };
  const std::string mine = from({"id"});
  ASSERT_EQ(mine.size(), kMachineIdLength);
  EXPECT_EQ(mine.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id.find(mine), std::string::npos);
  EXPECT_EQ(from({"bare"}), mine);
  EXPECT_NE(from({"other"}), mine);
  for (const char* none : {"missing", "first-start", "empty", "upper", "longer", "more"}) {
    EXPECT_EQ(from({none}), "") << none;
    EXPECT_EQ(from({none, "id"}), mine) << none;  // the next file is asked
  }
  EXPECT_EQ(from({"other", "id"}), from({"other"}));
  EXPECT_EQ(from({}), "");
  // This machine's, from its usual files.
  EXPECT_EQ(own_machine_id(), machine_id_from(kMachineIdFiles, std::size(kMachineIdFiles)));
}

// Whoever opens a fresh temporary and locks it before its maker does
// cannot stall the run: that one is dropped and another made, a bounded
// number of times.
TEST(HeldTemporaries, ALockTakenFirstIsNotWaitedFor) {
  temp_dir dir;
  const fd_owner d(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  {
    const lock_taker other(2);
    std::string name;
    fd_owner file;
    ASSERT_EQ(make_temporary_file(d.fd, &name, &file), 0);
    EXPECT_EQ(other.taken(), 2);
    // Only the one it holds is left, and no clean-up takes it.
    EXPECT_EQ(names_in(d.fd), std::vector<std::string>{name});
    EXPECT_EQ(remove_unheld_file(d.fd, name), EAGAIN);
    file.reset(-1);
    EXPECT_EQ(remove_unheld_file(d.fd, name), 0);
  }
  {
    const lock_taker other(kTemporaryTries + 1);
    std::string name = "x";
    fd_owner file;
    EXPECT_EQ(make_temporary_file(d.fd, &name, &file), EAGAIN);
    EXPECT_EQ(other.taken(), kTemporaryTries);
    EXPECT_EQ(name, "");
    EXPECT_EQ(file.fd, -1);
    EXPECT_TRUE(names_in(d.fd).empty());
  }
  // Unpacking an entry makes another temporary just the same.
  temp_dir zips;
  ASSERT_TRUE(build_zip(zips / "held.zip", {zip_file_entry("f", "bytes")}));
  const lock_taker other(1);
  unpacked_temporary t;
  ASSERT_EQ(zip_first_entry_to_temporary(zips / "held.zip", d.fd, {}, -1, &t), 0);
  EXPECT_EQ(other.taken(), 1);
  EXPECT_EQ(read_file(dir / t.name), "bytes");
  EXPECT_EQ(names_in(d.fd), std::vector<std::string>{t.name});
}

}  // namespace
