#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "foundation/fd_owner.h"
#include "foundation/io_errors.h"
#include "foundation/io_temporaries.h"
#include "foundation/io_zip.h"
#include "foundation/md5.h"
#include "installer/qz_types.h"
#include "support/death_test_dir.h"
#include "support/fifo_unblocker.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;

// A private root holding the output folder "out/", a folder "outside/"
// with one file that no archive may reach, and the archives.
class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(out().c_str(), 0755);
    write_file(tmp / "outside/keep.txt", "outside");
  }

  std::string out() const { return tmp / "out/"; }
  std::string zip(const std::string& name = "a.zip") const { return tmp / name; }

  int unzip(const std::vector<zip_entry>& entries, const std::string& name = "a.zip",
            const std::string& contain = "") {
    EXPECT_TRUE(build_zip(zip(name), entries));
    return zip_to_file(zip(name), out(), nullptr, 0, contain);
  }

  // Everything except the output folder and the archives.
  std::vector<std::string> outside_snapshot() const {
    std::vector<std::string> all = tree_listing(tmp.path()), kept;
    for (const std::string& p : all)
      if (p.rfind("out/", 0) != 0 && p.rfind("out ", 0) != 0 && p.find(".zip") == std::string::npos)
        kept.push_back(p);
    return kept;
  }

  bool no_temporaries() const {
    for (const std::string& p : tree_listing(tmp.path()))
      if (p.find(".vk-unzip-") != std::string::npos) return false;
    return true;
  }

  temp_dir tmp;
};

bool is_link(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists_no_follow(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

TEST_F(ZipTest, MissingArchiveIsLoggedAndGives20001) {
  const std::string log = tmp / "log.txt";
  xer.open(log);
  EXPECT_EQ(zip_to_file(tmp / "missing.zip", out(), nullptr, 0), kErrZipOpen);
  xer.close();
  const std::string text = read_file(log);
  EXPECT_NE(text.find("ok i am about to report that i could not open a zip file for extraction!\n"
                      "that incoming file is " + tmp.path() + "missing.zip\n"),
            std::string::npos);
  EXPECT_NE(text.find("Zip to file failed with error err = 20001. file = "), std::string::npos);
  EXPECT_NE(text.find(", out_directory=" + out() + ".\n"), std::string::npos);
}

// A pipe (which would wait for a writer), a folder or a device at the
// archive's path is refused at once, like a missing archive.
TEST_F(ZipTest, ArchiveThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const std::string pipe = tmp / "pipe.zip";
  fifo_unblocker guard(pipe);
  ASSERT_TRUE(guard.made());
  std::vector<std::string> names;
  for (const std::string& path : {pipe, tmp / "outside/", std::string("/dev/zero")}) {
    EXPECT_EQ(zip_to_file(path, out(), nullptr, 0), kErrZipOpen) << path;
    EXPECT_EQ(zip_entry_names(path, &names), kErrZipOpen) << path;
  }
  EXPECT_FALSE(guard.fired()) << "the open waited for a writer";
  EXPECT_TRUE(tree_listing(out()).empty());
}

// An archive too big to be read into memory at once is read from the file.
TEST_F(ZipTest, LargeArchiveIsReadFromTheFile) {
  std::string big(3 * 1024 * 1024 + 7, '\0');
  uint32_t x = 1;
  for (char& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  zip_entry stored = zip_file_entry("big.bin", big);
  stored.deflate = false;
  ASSERT_EQ(unzip({stored, zip_file_entry("after.txt", "end")}), 0);
  EXPECT_GT(fs::file_size(zip()), 3u * 1024 * 1024);
  EXPECT_TRUE(read_file(out() + "big.bin") == big);
  EXPECT_EQ(read_file(out() + "after.txt"), "end");
  std::vector<std::string> names;
  EXPECT_EQ(zip_entry_names(zip(), &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "after.txt"}));
}

TEST_F(ZipTest, ArchiveWithoutEntriesCannotBeOpened) {
  ASSERT_TRUE(build_zip(zip(), {}));
  EXPECT_EQ(zip_to_file(zip(), out(), nullptr, 0), kErrZipOpen);
}

// Only the "__MACOSX" folder is a Mac's tree: names that merely start so
// are files of their own.
TEST_F(ZipTest, FoldersAndFilesAreCreatedAndTheMacTreeSkipped) {
  ASSERT_TRUE(build_zip(zip(), {zip_folder_entry("a/"), zip_file_entry("a/b.txt", "hello"),
                                zip_folder_entry("__MACOSX/"), zip_folder_entry("__MACOSX/a/"),
                                zip_file_entry("__MACOSX/a/._b.txt", "junk"),
                                zip_file_entry("__MACOSX", "junk"),
                                zip_file_entry("__MACOSX_notes.txt", "notes"),
                                zip_folder_entry("__MACOSXdir/"),
                                zip_file_entry("__MACOSXdir/c.txt", "c")}));
  std::string first = "unset";
  EXPECT_EQ(zip_to_file(zip(), out(), &first, 0), 0);
  EXPECT_EQ(first, "a/");
  EXPECT_EQ(tree_listing(out()),
            (std::vector<std::string>{"__MACOSX_notes.txt [notes]", "__MACOSXdir/",
                                      "__MACOSXdir/c.txt [c]", "a/", "a/b.txt [hello]"}));
  EXPECT_TRUE(no_temporaries());

  // Again over what is there now: an existing folder is no failure and the
  // file is replaced, not appended to.
  write_file(out() + "a/b.txt", "a much longer old content");
  EXPECT_EQ(zip_to_file(zip(), out(), nullptr, 0), 0);
  EXPECT_EQ(read_file(out() + "a/b.txt"), "hello");
}

TEST_F(ZipTest, FileWithoutItsFolderFailsWithENOENT) {
  EXPECT_EQ(unzip({zip_file_entry("a/b.txt", "x")}), ENOENT);
  EXPECT_TRUE(tree_listing(out()).empty());
}

// The given name goes to the first entry, or to the first after a
// "__MACOSX" tree that an archive made on a Mac puts before it.
TEST_F(ZipTest, UseNameWritesTheFirstEntryUnderTheGivenName) {
  for (bool mac : {false, true}) {
    SCOPED_TRACE(mac ? "after the Mac tree" : "first");
    fs::remove_all(out());
    mkdir(out().c_str(), 0755);
    std::vector<zip_entry> entries = {zip_file_entry("stored-name", "payload"),
                                      zip_file_entry("second", "more")};
    if (mac)
      entries.insert(entries.begin(), {zip_folder_entry("__MACOSX/"),
                                       zip_file_entry("__MACOSX/._stored-name", "junk")});
    ASSERT_TRUE(build_zip(zip(), entries));
    std::string name = "chosen";
    EXPECT_EQ(zip_to_file(zip(), out(), &name, 1), 0);
    EXPECT_EQ(tree_listing(out()), (std::vector<std::string>{"chosen [payload]", "second [more]"}));
  }
}

// The stored bits only with a Unix mode, less the umask, as tar gives them
// to a user: a mirror's 0777 and 0666 are 0755 and 0644 under 022, and no
// set-id bit comes through. The stored time with any attributes.
TEST_F(ZipTest, ModeOnlyWithAUnixModeTimeWithAnyAttributes) {
  // The unpacker reads the umask once per process: the archive is unpacked
  // in a new process of this program that sets 022, a user's usual one,
  // before anything there reads it. The umask of this program stays as it
  // was started with. The new process runs this body again from the start
  // and unpacks into the folder of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const death_test_dir dir("VELKARO_TEST_ZIP_MODES_DIR");
  const std::string archive = dir.path() + "modes.zip", unpacked = dir.path() + "out/";
  zip_entry dos = zip_file_entry("dos.txt", "d");
  dos.external_attr = 0x20;  // archive bit only, as DOS and Windows tools write
  dos.made_on_unix = false;
  zip_entry none = zip_file_entry("none.txt", "n");
  none.external_attr = 0;
  const std::vector<zip_entry> entries = {
      zip_file_entry("exec", "#!/bin/sh\n", 0755), zip_file_entry("ro.txt", "r", 0444),
      zip_file_entry("suid", "s", 04755),          zip_file_entry("all", "a", 0777),
      zip_file_entry("shared", "w", 0666),         zip_file_entry("sgid", "g", 02777),
      zip_file_entry("private", "p", 0600),        dos,
      none};
  const time_t before = time(nullptr);
  ASSERT_TRUE(build_zip(archive, entries));
  EXPECT_EXIT(
      {
        umask(022);
        std::exit(mkdir(unpacked.c_str(), 0755) == 0 &&
                          zip_to_file(archive, unpacked, nullptr, 0) == 0
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");

  struct tm tm {};
  tm.tm_year = 2001 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  tm.tm_isdst = -1;
  const time_t stored = mktime(&tm);
  const struct {
    const char* name;
    mode_t bits;
    bool stored_time;
  } want[] = {{"exec", 0755, true},
              {"ro.txt", 0444, true},
              {"suid", 0755, true},  // set-user bit not applied
              {"all", 0755, true},
              {"shared", 0644, true},
              {"sgid", 0755, true},
              {"private", 0600, true},
              {"dos.txt", 0644, true},  // attributes, but no mode
              {"none.txt", 0644, false}};
  for (const auto& w : want) {
    struct stat st;
    ASSERT_EQ(stat((unpacked + w.name).c_str(), &st), 0) << w.name;
    EXPECT_EQ(st.st_mode & 07777, w.bits) << w.name;
    if (w.stored_time)
      EXPECT_EQ(st.st_mtime, stored) << w.name;
    else
      EXPECT_GE(st.st_mtime, before) << w.name;
  }
}

TEST_F(ZipTest, LinkEntriesBecomeLinksAndReplaceWhatIsThere) {
  write_file(out() + "lib/real.so", "code");
  write_file(out() + "current", "an old file");
  ASSERT_EQ(unzip({zip_link_entry("current", "lib/real.so"), zip_folder_entry("lib/"),
                   zip_link_entry("lib/alias.so", "real.so"),
                   zip_link_entry("lib/up", "../current")}),
            0);
  EXPECT_TRUE(is_link(out() + "current"));
  EXPECT_EQ(fs::read_symlink(out() + "current").string(), "lib/real.so");
  EXPECT_EQ(read_file(out() + "lib/alias.so"), "code");
  EXPECT_EQ(fs::read_symlink(out() + "lib/up").string(), "../current");
  EXPECT_TRUE(no_temporaries());
}

// Damaged entries fail with the zip layer's or the program's code and leave
// the file that was at the path as it was, with no temporary behind.
TEST_F(ZipTest, DamagedEntryFailsAndKeepsThePreviousFile) {
  const std::string data(100000, 'q');
  zip_entry bad_crc = zip_file_entry("f.bin", data);
  bad_crc.recorded_crc = 12345;
  zip_entry stored_bad_crc = bad_crc;
  stored_bad_crc.deflate = false;
  zip_entry short_entry = zip_file_entry("f.bin", data);
  short_entry.recorded_size = 100001;
  zip_entry stored_short = short_entry;
  stored_short.deflate = false;
  zip_entry huge = zip_file_entry("f.bin", data);
  huge.recorded_size = 0xF0000000LL;
  zip_entry long_entry = zip_file_entry("f.bin", data);
  long_entry.recorded_size = 99999;  // more data than recorded: checksum of the cut data fails
  zip_entry short_link = zip_link_entry("f.bin", "target");
  short_link.recorded_size = 7;

  const struct {
    const char* what;
    zip_entry entry;
    int want;
  } cases[] = {
      {"deflated, wrong checksum", bad_crc, -105},
      {"stored, wrong checksum", stored_bad_crc, -105},
      {"deflated, short", short_entry, kErrZipShort},
      {"stored, short", stored_short, kErrZipShort},
      {"huge recorded size", huge, kErrZipShort},
      {"more data than recorded", long_entry, -105},
      {"short link", short_link, kErrZipShort},
  };
  for (const auto& c : cases) {
    write_file(out() + "f.bin", "previous");
    EXPECT_EQ(unzip({c.entry}), c.want) << c.what;
    EXPECT_FALSE(is_link(out() + "f.bin")) << c.what;
    EXPECT_EQ(read_file(out() + "f.bin"), "previous") << c.what;
    EXPECT_TRUE(no_temporaries()) << c.what;
  }
}

TEST_F(ZipTest, FailedEntryIsReportedInTheLogInOrder) {
  zip_entry bad = zip_file_entry("f.bin", "data");
  bad.recorded_crc = 1;
  const std::string log = tmp / "log.txt";
  xer.open(log);
  EXPECT_EQ(unzip({bad}), -105);
  xer.close();
  const std::string text = read_file(log);
  const size_t entry = text.find("Zip to file failed with error -105. file = ");
  const size_t walk = text.find("UNZIP zip_to_file failed with err=-105\n");
  const size_t final = text.find("Zip to file failed with error err = -105. file = ");
  ASSERT_NE(entry, std::string::npos) << text;
  EXPECT_NE(text.find(". inFile=" + out() + "f.bin.\n"), std::string::npos) << text;
  ASSERT_NE(walk, std::string::npos) << text;
  ASSERT_NE(final, std::string::npos) << text;
  EXPECT_LT(entry, walk);
  EXPECT_LT(walk, final);

  // A name's bytes beyond ASCII are logged as printable text.
  zip_entry odd = zip_file_entry("f\xe4.bin", "data");
  odd.recorded_crc = 1;
  xer.open(log);
  EXPECT_EQ(unzip({odd}), -105);
  xer.close();
  EXPECT_NE(read_file(log).find(". inFile=" + out() + "f\\xe4.bin.\n"), std::string::npos)
      << read_file(log);
}

TEST_F(ZipTest, OutputFolderWithoutClosingSeparatorStillHoldsTheEntries) {
  ASSERT_TRUE(build_zip(zip(), {zip_file_entry("f.txt", "x")}));
  std::string folder = out();
  folder.pop_back();
  EXPECT_EQ(zip_to_file(zip(), folder, nullptr, 0), 0);
  EXPECT_EQ(read_file(out() + "f.txt"), "x");
}

TEST_F(ZipTest, FailureStopsTheWalkAndKeepsEarlierEntries) {
  EXPECT_EQ(unzip({zip_file_entry("first.txt", "1"), zip_file_entry("../x", "evil"),
                   zip_file_entry("later.txt", "3")}),
            EINVAL);
  EXPECT_EQ(read_file(out() + "first.txt"), "1");
  EXPECT_FALSE(exists_no_follow(out() + "later.txt"));
}

TEST_F(ZipTest, FileOverAFolderFailsAndKeepsTheFolder) {
  write_file(out() + "d/inside", "i");
  EXPECT_EQ(unzip({zip_file_entry("d", "x")}), EISDIR);
  EXPECT_EQ(read_file(out() + "d/inside"), "i");
  EXPECT_TRUE(no_temporaries());
}

// Every hostile name is refused with 22, nothing outside the output folder
// changes, and a refused name is never handed back as the first name.
TEST_F(ZipTest, HostileNamesAreRefused) {
  const std::string long_name(300, 'n');
  const struct {
    const char* what;
    std::vector<zip_entry> entries;
  } cases[] = {
      {"parent", {zip_file_entry("../x", "evil")}},
      {"climbing", {zip_folder_entry("a/"), zip_file_entry("a/../../x", "evil")}},
      {"climbing folder", {zip_folder_entry("../evil/")}},
      {"absolute", {zip_file_entry("/abs", "evil")}},
      {"absolute into outside", {zip_file_entry(tmp.path() + "outside/keep.txt", "evil")}},
      {"colon separators", {zip_file_entry("..:outside:keep.txt", "evil")}},
      {"backslash separators", {zip_file_entry("..\\outside\\keep.txt", "evil")}},
      {"mixed separators", {zip_folder_entry("a/"), zip_file_entry("a\\..:..\\x", "evil")}},
      {"dot component", {zip_file_entry("./x", "evil")}},
      {"empty component", {zip_folder_entry("a/"), zip_file_entry("a//x", "evil")}},
      {"300 bytes", {zip_file_entry(long_name, "evil")}},
      {"control character", {zip_file_entry("bad\x01name", "evil")}},
      {"line end", {zip_file_entry("bad\nname", "evil")}},
  };
  const std::vector<std::string> before = outside_snapshot();
  const std::string log = tmp / "log.txt";
  for (const auto& c : cases) {
    ASSERT_TRUE(build_zip(zip(), c.entries));
    std::string first = "unset";
    xer.open(log);
    EXPECT_EQ(zip_to_file(zip(), out(), &first, 0), EINVAL) << c.what;
    xer.close();
    // A name never starts a log line of its own.
    EXPECT_EQ(read_file(log).find("\nname"), std::string::npos) << c.what << read_file(log);
    // Only the folder "a/" that some cases begin with passes.
    EXPECT_EQ(first, c.entries.size() > 1 ? "a/" : "") << c.what;
    EXPECT_EQ(outside_snapshot(), before) << c.what;
    for (const std::string& p : tree_listing(out()))
      EXPECT_TRUE(p == "a/") << c.what << ": wrote " << p;
  }
}

TEST_F(ZipTest, NameWithANulIsRefused) {
  ASSERT_TRUE(build_zip(zip(), {zip_file_entry("goodQQQQ", "evil")}));
  patch_file(zip(), "QQQQ", std::string("\0/..", 4));
  EXPECT_EQ(zip_to_file(zip(), out(), nullptr, 0), EINVAL);
  EXPECT_TRUE(tree_listing(out()).empty());
}

TEST_F(ZipTest, LongestNameThatFitsIsAccepted) {
  const std::string name(255, 'm');
  EXPECT_EQ(unzip({zip_file_entry(name, "ok")}), 0);
  EXPECT_EQ(read_file(out() + name), "ok");
}

TEST_F(ZipTest, PathTooLongForTheProgramFailsTheEntry) {
  // A folder name and an entry name that each fit, but not together.
  const std::string folder = out() + std::string(250, 'd') + "/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(build_zip(zip(), {zip_file_entry(std::string(250, 'e'), "x")}));
  EXPECT_EQ(zip_to_file(zip(), folder, nullptr, 0), ENAMETOOLONG);
  EXPECT_EQ(tree_listing(folder).size(), 0u);
}

TEST_F(ZipTest, NothingIsWrittenThroughALink) {
  const std::vector<std::string> before = outside_snapshot();
  // A link from this archive, even one pointing inside, then a file below it.
  EXPECT_EQ(unzip({zip_folder_entry("real/"), zip_link_entry("l", "real"),
                   zip_file_entry("l/x", "evil")}),
            EINVAL);
  EXPECT_FALSE(exists_no_follow(out() + "real/x"));

  // A link left by an earlier archive, and one planted before.
  EXPECT_EQ(unzip({zip_file_entry("l/y", "evil")}, "second.zip"), EINVAL);
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (out() + "planted").c_str()), 0);
  EXPECT_EQ(unzip({zip_file_entry("planted/keep.txt", "evil")}, "third.zip"), EINVAL);
  EXPECT_EQ(unzip({zip_folder_entry("planted/sub/")}, "fourth.zip"), EINVAL);
  EXPECT_EQ(outside_snapshot(), before);
}

TEST_F(ZipTest, LinkPlantedAtTheOutputPathIsReplaced) {
  ASSERT_EQ(symlink((tmp / "outside/keep.txt").c_str(), (out() + "f").c_str()), 0);
  EXPECT_EQ(unzip({zip_file_entry("f", "new")}), 0);
  EXPECT_FALSE(is_link(out() + "f"));
  EXPECT_EQ(read_file(out() + "f"), "new");
  EXPECT_EQ(read_file(tmp / "outside/keep.txt"), "outside");
}

TEST_F(ZipTest, LinkTargetsMustStayInsideTheContainmentFolder) {
  const struct {
    const char* what;
    std::vector<zip_entry> entries;
    int want;
  } cases[] = {
      {"absolute", {zip_link_entry("l", tmp.path() + "outside")}, EINVAL},
      {"root", {zip_link_entry("l", "/")}, EINVAL},
      {"climbing", {zip_link_entry("l", "../outside")}, EINVAL},
      {"climbing from a folder", {zip_folder_entry("d/"), zip_link_entry("d/l", "../../outside")}, EINVAL},
      {"down then up past the top", {zip_link_entry("l", "x/../../outside")}, EINVAL},
      {"empty", {zip_link_entry("l", "")}, EINVAL},
      {"inside", {zip_folder_entry("d/"), zip_link_entry("d/l", "../x")}, 0},
      {"dots", {zip_link_entry("l", "./a/./b")}, 0},
  };
  const std::vector<std::string> before = outside_snapshot();
  for (const auto& c : cases) {
    fs::remove_all(out());
    mkdir(out().c_str(), 0755);
    EXPECT_EQ(unzip(c.entries), c.want) << c.what;
    EXPECT_EQ(is_link(out() + "l") || is_link(out() + "d/l"), c.want == 0) << c.what;
    EXPECT_EQ(outside_snapshot(), before) << c.what;
  }
}

TEST_F(ZipTest, LinkThroughAnUpwardLinkIsRefused) {
  // "s/up" points at the output folder itself; "up/.." would then leave it,
  // although its text looks as if it stayed inside "s".
  EXPECT_EQ(unzip({zip_folder_entry("s/"), zip_link_entry("s/up", ".."),
                   zip_link_entry("s/esc", "up/..")}),
            EINVAL);
  EXPECT_TRUE(is_link(out() + "s/up"));
  EXPECT_FALSE(exists_no_follow(out() + "s/esc"));
}

TEST_F(ZipTest, WiderContainmentFolderAllowsLinksUpToIt) {
  const std::string root = tmp / "install/";
  write_file(root + "lib/real.so", "code");
  mkdir((root + "bin").c_str(), 0755);
  ASSERT_TRUE(build_zip(zip(), {zip_link_entry("tool.so", "../lib/real.so")}));
  // Into the output folder alone the link climbs out ...
  EXPECT_EQ(zip_to_file(zip(), root + "bin/", nullptr, 0), EINVAL);
  // ... but it stays inside the installation folder.
  EXPECT_EQ(zip_to_file(zip(), root + "bin/", nullptr, 0, root), 0);
  EXPECT_EQ(read_file(root + "bin/tool.so"), "code");

  ASSERT_TRUE(build_zip(zip("b.zip"), {zip_link_entry("esc", "../../outside")}));
  EXPECT_EQ(zip_to_file(zip("b.zip"), root + "bin/", nullptr, 0, root), EINVAL);

  // An output folder reached through a link below the containment folder is
  // refused as a whole.
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (root + "via").c_str()), 0);
  ASSERT_TRUE(build_zip(zip("c.zip"), {zip_file_entry("keep.txt", "evil")}));
  EXPECT_EQ(zip_to_file(zip("c.zip"), root + "via/", nullptr, 0, root), EINVAL);
  EXPECT_EQ(read_file(tmp / "outside/keep.txt"), "outside");

  // So is an output folder that is not inside the containment folder at
  // all, whether named directly or through a link.
  ASSERT_TRUE(build_zip(zip("d.zip"), {zip_file_entry("new.txt", "evil")}));
  EXPECT_EQ(zip_to_file(zip("d.zip"), tmp / "outside/", nullptr, 0, root), EINVAL);
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "elsewhere").c_str()), 0);
  EXPECT_EQ(zip_to_file(zip("d.zip"), tmp / "elsewhere/", nullptr, 0, root), EINVAL);
  EXPECT_FALSE(exists_no_follow(tmp / "outside/new.txt"));
}

TEST_F(ZipTest, WriterRoundTripKeepsBytesModeAndName) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>((static_cast<unsigned>(i) * 7919u) % 251u);
  write_file(tmp / "src/prog.bin", data);
  chmod((tmp / "src/prog.bin").c_str(), 0750);
  ASSERT_EQ(file_to_zip(tmp / "src/prog.bin", zip("w.zip")), 0);
  std::string first;
  ASSERT_EQ(zip_to_file(zip("w.zip"), out(), &first, 0), 0);
  EXPECT_EQ(first, "prog.bin");
  EXPECT_EQ(read_file(out() + "prog.bin"), data);
  struct stat st;
  ASSERT_EQ(stat((out() + "prog.bin").c_str(), &st), 0);
  const mode_t mask = umask(0);  // read, and put back at once
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0750u & ~mask);

  EXPECT_EQ(file_to_zip(tmp / "src/missing", zip("m.zip")), kErrFileRead);
  EXPECT_EQ(file_to_zip(tmp / "src/prog.bin", tmp / "src/prog.bin/x.zip"), kErrZipCreate);
}

// One entry unpacked beside its place under a held temporary name, never
// beyond the size it may have.
TEST(UnpackToTemporary, FirstEntryIsHeldAndKeptWithinItsLimit) {
  temp_dir tmp;
  fs::create_directories(tmp / "dest/sub");
  write_file(tmp / "outside.txt", "outside");
  const fd_owner sub(open((tmp / "dest/sub/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string bytes(1000, 'b');
  const struct {
    const char* what;
    std::vector<zip_entry> entries;
    long long limit;
    int want;
    bool link;
  } cases[] = {
      {"a file at its limit", {zip_file_entry("f", bytes, 0750)}, 1000, 0, false},
      {"a file without a limit", {zip_file_entry("f", bytes)}, -1, 0, false},
      {"a file over its limit", {zip_file_entry("f", bytes)}, 999, EFBIG, false},
      {"a stored file over its limit", {[&] {
         zip_entry e = zip_file_entry("f", bytes);
         e.deflate = false;
         return e;
       }()}, 10, EFBIG, false},
      {"after the Mac tree", {zip_file_entry("__MACOSX/._f", "meta"), zip_file_entry("f", bytes)},
       1000, 0, false},
      {"a link inside", {zip_link_entry("l", "../top.txt")}, 10, 0, true},
      {"a link that leaves", {zip_link_entry("l", "../../outside.txt")}, 10, EINVAL, false},
      {"a folder", {zip_folder_entry("d/")}, 10, EINVAL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(build_zip(tmp / "a.zip", c.entries));
    unpacked_temporary t;
    EXPECT_EQ(zip_first_entry_to_temporary(tmp / "a.zip", sub.fd, {"sub"}, c.limit, &t), c.want);
    if (c.want != 0) {
      EXPECT_TRUE(t.name.empty());
      EXPECT_TRUE(fs::is_empty(tmp / "dest/sub"));
      continue;
    }
    EXPECT_EQ(t.name.rfind(kUnzipTempPrefix, 0), 0u) << t.name;
    EXPECT_EQ(t.link, c.link);
    const std::string path = tmp / ("dest/sub/" + t.name);
    if (c.link) {
      EXPECT_EQ(t.file.fd, -1);
      EXPECT_EQ(fs::read_symlink(path), "../top.txt");
      unlink(path.c_str());
      continue;
    }
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(remove_unheld_file(sub.fd, t.name), EAGAIN);  // held while `t` lives
    std::string sig;
    EXPECT_EQ(calc_fd_md5(t.file.fd, sig), 0);
    std::string by_path;
    EXPECT_EQ(calc_file_md5(path, by_path), 0);
    EXPECT_EQ(sig, by_path);
    t.file.reset(-1);
    EXPECT_EQ(remove_unheld_file(sub.fd, t.name), 0);
  }
  EXPECT_EQ(read_file(tmp / "outside.txt"), "outside");
}

}  // namespace
