/*
 * Tests xmap_class, which maps a whole file into memory and moves a cursor from start toward end,
 * with scanners that parse numbers, words and lines at the cursor and advance it. Other tests
 * cover retry onto another path, giving back pages behind the cursor, and check_file. check_file
 * reads a text or binary header, picks a version from a zero-terminated list and sets swap for
 * binary files. ouf_open writes headers that check_file accepts. A missing file leaves start,
 * cursor and end null and fd at -1, and scanners on such a reader return empty values. Failures
 * appear as log lines or as alerts captured by alert_capture; fatal ones arrive as a thrown
 * fatal_alert.
 */
#include "foundation/xmap.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "installer/qz_types.h"
#include "support/alert_capture.h"
#include "support/fifo_unblocker.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// A reader over `bytes`, kept in a file of its own.
struct mapped {
  // dir is declared before x, so the reader is destroyed before its folder and file are removed.
  temp_dir dir;
  std::unique_ptr<xmap_class> x;
  explicit mapped(const std::string& bytes) {
    write_file(dir / "f.txt", bytes);
    x = std::make_unique<xmap_class>(dir / "f.txt");
  }
  xmap_class* operator->() { return x.get(); }
  // Cursor offset from start and bytes left to end, the two positions the scanner tests check.
  long pos() const { return static_cast<long>(x->cursor - x->start); }
  long left() const { return static_cast<long>(x->end - x->cursor); }
};

// ---- Reader lifecycle ----------------------------------------------------

TEST(XmapReader, MapsWholeFileWithCursorAtStart) {
  mapped m("abc\n");
  ASSERT_NE(m->start, nullptr);
  EXPECT_EQ(m->cursor, m->start);
  EXPECT_EQ(m->end - m->start, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->start), 4), "abc\n");
  // fd is still held while the reader lives; descriptor 0 is covered by the death test below.
  EXPECT_GT(m->fd, 0);
}

TEST(XmapReader, EmptyFileIsAnEmptyMapping) {
  mapped m("");
  ASSERT_NE(m->start, nullptr);
  // Unlike a missing file, an empty one gives a non-null start equal to end, and every scanner
  // returns its empty value without moving past end.
  EXPECT_EQ(m->start, m->end);
  EXPECT_EQ(m->TXT_int_scan(), 0);
  EXPECT_EQ(m->TXT_byt_scan(), 0);
  // s starts non-empty to show that the scan clears it.
  std::string s = "x";
  m->TXT_str_scan_eoln(&s);
  EXPECT_EQ(s, "");
  EXPECT_EQ(m->cursor, m->end);
}

TEST(XmapReader, MissingFileOrFolderLeavesReaderEmptyAndSilent) {
  alert_capture alerts;
  log_capture log;
  temp_dir dir;
  // A named pipe nothing writes to: it must count as missing, not hang.
  fifo_unblocker pipe(dir / "pipe.txt");
  ASSERT_TRUE(pipe.made());
  // A missing file, a folder and a pipe all leave the reader in the same empty state, with no
  // alert and no log line.
  for (const std::string& p : {dir / "missing.txt", dir.path(), dir / "pipe.txt"}) {
    xmap_class x(p);
    EXPECT_EQ(x.start, nullptr) << p;
    EXPECT_EQ(x.cursor, nullptr);
    EXPECT_EQ(x.end, nullptr);
    EXPECT_EQ(x.fd, -1);
  }
  EXPECT_FALSE(pipe.fired());
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_EQ(log.text(), "");
}

TEST(XmapReader, FailedRetryReleasesEarlierMapping) {
  temp_dir dir;
  write_file(dir / "a.txt", "hello");
  xmap_class x(dir / "a.txt");
  ASSERT_NE(x.start, nullptr);
  // Moves the cursor into the first mapping, so the test can see retry does not leave it there.
  x.TXT_byt_scan();
  // A failed retry returns null, drops the old mapping and descriptor, and still records the new
  // path.
  EXPECT_EQ(x.retry(dir / "gone.txt"), nullptr);
  EXPECT_EQ(x.start, nullptr);
  EXPECT_EQ(x.cursor, nullptr);  // never left pointing into the old mapping
  EXPECT_EQ(x.end, nullptr);
  EXPECT_EQ(x.fd, -1);
  EXPECT_EQ(x.path, dir / "gone.txt");
  EXPECT_EQ(x.TXT_int_scan(), 0);  // scanners on an empty reader read nothing

  // A retry that succeeds maps the new file.
  write_file(dir / "b.txt", "42");
  ASSERT_NE(x.retry(dir / "b.txt"), nullptr);
  EXPECT_EQ(x.TXT_int_scan(), 42);
}

TEST(XmapReader, DescriptorIsClosedWithTheReader) {
  temp_dir dir;
  write_file(dir / "a.txt", "x");
  int fd;
  {
    xmap_class x(dir / "a.txt");
    fd = x.fd;
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
  }
  // Once the reader is out of scope, fcntl on the same number fails, so the descriptor was closed
  // with it.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(XmapReaderDeathTest, DescriptorZeroIsAnOrdinaryDescriptor) {
  // With standard input closed the file gets descriptor 0; the reader must
  // still count it as held and close it.
  temp_dir dir;
  write_file(dir / "a.txt", "5");
  // Runs in a child process so closing standard input does not affect other tests; 0 is then the
  // lowest free number, so the file opens on it, and _Exit reports the combined checks as the exit
  // code.
  EXPECT_EXIT(
      {
        close(0);
        int ok = 1;
        {
          xmap_class x(dir / "a.txt");
          ok &= x.fd == 0 && x.start != nullptr && x.TXT_int_scan() == 5;
        }
        ok &= fcntl(0, F_GETFD) == -1;
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(XmapReader, FilesOver4GiBAreMappedWhole) {
  temp_dir dir;
  const std::string p = dir / "big.bin";
  // 5 GiB + 3 does not fit in 32 bits; cut to 32 bits it would be 1 GiB + 3, so an end exactly
  // size bytes past start shows the full length was used.
  const off_t size = (off_t(5) << 30) + 3;  // sparse: takes no disk space
  {
    const int f = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(f, 0);
    // The last byte is written as 'Z' to check end lies at the true end; the first byte is
    // unwritten and reads as zero.
    const bool sized = ftruncate(f, size) == 0 && pwrite(f, "Z", 1, size - 1) == 1;
    close(f);
    if (!sized) GTEST_SKIP() << "no sparse file here";
  }
  xmap_class x(p);
  ASSERT_NE(x.start, nullptr);
  EXPECT_EQ(x.end - x.start, size);
  EXPECT_EQ(x.end[-1], 'Z');
  EXPECT_EQ(x.start[0], 0);
}

// With no address space left for it, the file at `p` cannot be mapped:
// true when both readers stay empty, the log names the file by its path
// each time, and the user is told each time.
bool unmappable_file_is_named(const std::string& p) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  struct rlimit lim;
  // The limit is the current size (first field of statm, in pages, times the page size) plus 512
  // MiB, so the process keeps running but a 64 GiB mapping cannot fit.
  lim.rlim_cur = lim.rlim_max =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t(512) << 20);
  if (setrlimit(RLIMIT_AS, &lim) != 0) return false;
  alert_capture alerts;
  log_capture log;
  bool ok;
  {
    xmap_class opened(p);
    // handed is given only a descriptor, yet the log must still name p; this is why the caller
    // resolves p with realpath to the name the system gives the file.
    xmap_class handed("");
    handed.map_open_file(open(p.c_str(), O_RDONLY | O_CLOEXEC));
    ok = opened.start == nullptr && opened.fd == -1 && handed.start == nullptr &&
         handed.fd == -1;
  }
  const std::string line = "Mem file error.  Err=12, file=" + p + "\n";
  const std::string text = log.text();
  const size_t first = text.find(line);
  // The log line must appear twice and two alerts must be raised, one for each reader.
  ok = ok && first != std::string::npos && text.find(line, first + 1) != std::string::npos &&
       alerts.alerts().size() == 2 && alerts.last_line1() == "mmap() out of memory";
  // The child only reports an exit code, so the log is printed for diagnosis.
  if (!ok) std::fprintf(stderr, "%s", text.c_str());
  return ok;
}

// A file that cannot be mapped is named by its path in the log, whether
// the reader opened it or was handed it open.
TEST(XmapReaderDeathTest, AFileThatCannotBeMappedIsNamedByItsPath) {
  temp_dir dir;
  // As the system names it: no link on the way.
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  const std::string p = std::string(real) + "/big.bin";
  const int f = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(f, 0);
  // 64 GiB, far beyond the address space the limit leaves.
  const bool sized = ftruncate(f, off_t(64) << 30) == 0;  // sparse: takes no disk space
  close(f);
  if (!sized) GTEST_SKIP() << "no sparse file here";
  // A child process runs the check because setrlimit lowers the address-space limit for the whole
  // process.
  EXPECT_EXIT(std::_Exit(unmappable_file_is_named(p) ? 0 : 1), testing::ExitedWithCode(0), "");
}

// Resident KiB of the mapping that holds `p` (/proc/self/smaps); -1 when
// it cannot be told.
long resident_kb_of_mapping(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const unsigned long addr = reinterpret_cast<unsigned long>(p);
  std::string line;
  bool inside = false;
  // A header line holds an address range, and its first ':' lies after its first space (in the
  // device field); field lines such as "Rss:" have the colon before any space. inside tracks
  // whether the current block's range contains addr, and the first Rss value after it is returned
  // in kB.
  while (std::getline(smaps, line)) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
      inside = addr >= from && addr < to;
    } else if (inside && line.compare(0, 4, "Rss:") == 0) {
      return std::atol(line.c_str() + 4);
    }
  }
  return -1;
}

// A file read from start to end keeps only the last pages read, in every
// pass, and the pages given back read again as they were.
TEST(XmapReader, PagesBehindTheReaderAreGivenBack) {
  temp_dir dir;
  std::string bytes(16 << 20, '\0');
  // i * 31 % 251 gives a pattern with no long zero runs, so the later memcmp proves the pages read
  // back hold the file's data and not fresh zeroed pages.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  write_file(dir / "big.bin", bytes);
  xmap_class x(dir / "big.bin");
  ASSERT_NE(x.start, nullptr);
  if (resident_kb_of_mapping(x.start) < 0) GTEST_SKIP() << "no /proc/self/smaps";
  // What stays depends on how the kernel maps a file in (pages around a
  // fault, large folios); it is a small part of the file all the same.
  const long held_kb = 4 * xmap_class::kDropStep / 1024;
  // The second pass shows pages brought back by the memcmp can be given back again.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    unsigned sum = 0;
    // Touches one byte per 4 KiB page and gives back everything before it, as a front-to-back
    // reader does.
    for (const unsigned char* p = x.start; p < x.end; p += 4096) {
      sum += *p;
      x.drop_pages_before(p);
    }
    EXPECT_GT(sum, 0u);
    EXPECT_LT(resident_kb_of_mapping(x.start), held_kb);
    EXPECT_EQ(std::memcmp(x.start, bytes.data(), bytes.size()), 0);
    // The memcmp faults every page back in, so more than 15 of the 16 MiB are resident; this shows
    // the measurement does see pages return, which gives meaning to the low reading above.
    EXPECT_GT(resident_kb_of_mapping(x.start), 15 * 1024);
  }
}

TEST(XmapReader, EmptyPathMapsNothing) {
  xmap_class x("");
  EXPECT_EQ(x.start, nullptr);
  EXPECT_EQ(x.fd, -1);
}

TEST(XmapReader, PathIsTakenAfterAppPathWithCaseCorrected) {
  temp_dir dir;
  write_file(dir / "Sub/Data.txt", "7");
  const std::string saved = app_path;
  app_path = dir.path();
  // "sub:data.TXT" is resolved under app_path with ':' as a folder separator and its case
  // corrected to match "Sub/Data.txt".
  xmap_class x("sub:data.TXT");
  // Restored before the assertions, so a failing ASSERT cannot leave app_path changed for later
  // tests.
  app_path = saved;
  ASSERT_NE(x.start, nullptr);
  EXPECT_EQ(x.TXT_int_scan(), 7);
}

TEST(XmapReader, OverlongPathIsFatal) {
  alert_capture alerts;
  // A 600-character path raises a fatal alert from the constructor.
  EXPECT_THROW(xmap_class x(std::string(600, 'a')), fatal_alert);
  EXPECT_EQ(alerts.last_line1(), "String too long!");
}

// ---- Number scanners -----------------------------------------------------

TEST(XmapScan, IntScan) {
  // Leading blanks are skipped but a line end is not; each sign byte sets the sign, so in "-+7"
  // the '+' wins; the cursor stops on the first byte after the number. The result wraps modulo
  // 2^32: 99999999999 − 23 × 4294967296 = 1215752191.
  const struct {
    const char* text;
    int want;
    long cursor_after;
  } cases[] = {
      {"  -12 x", -12, 5},
      {"+7", 7, 2},
      {"-+7", 7, 3},
      {"1a", 59, 2},  // letters are not checked: 1 * 10 + ('a' - '0')
      {"\nnext", 0, 0},
      {"", 0, 0},
      {"  ", 0, 2},
      {"- 5", 0, 1},
      {"12\t3", 12, 2},
      {"007\r\n", 7, 3},
      {"2147483647", INT_MAX, 10},
      {"-2147483648", INT_MIN, 11},
      // A long run wraps modulo 2^32 the same way on every machine.
      {"4294967297", 1, 10},
      {"99999999999", 1215752191, 11},
      {"-99999999999", -1215752191, 12},
  };
  for (const auto& c : cases) {
    mapped m(c.text);
    EXPECT_EQ(m->TXT_int_scan(), c.want) << '"' << c.text << '"';
    EXPECT_EQ(m.pos(), c.cursor_after) << '"' << c.text << '"';
  }
}

TEST(XmapScan, UnsignedAndStopScans) {
  {
    mapped m(" -42 4294967295");
    // The minus sign is skipped for the unsigned scan, so " -42" gives 42, and 4294967295 fits
    // whole.
    EXPECT_EQ(m->TXT_uin_scan(), 42u);
    EXPECT_EQ(m->TXT_uin_scan(), 4294967295u);
  }
  {
    mapped m("12,34;x");
    EXPECT_EQ(m->TXT_int_scan_stop(','), 12);
    EXPECT_EQ(m.pos(), 3);  // stepped over the stop byte
    EXPECT_EQ(m->TXT_int_scan_stop(';'), 34);
    EXPECT_EQ(m.pos(), 6);
    // Letters are not rejected, so "x" gives 'x' − '0' = 72.
    EXPECT_EQ(m->TXT_int_scan_stop(','), static_cast<int>('x' - '0'));
  }
  {
    mapped m("-9 ");
    EXPECT_EQ(m->TXT_int_scan_stop(','), -9);
    // A blank ends the scan and the cursor stays on it at offset 2.
    EXPECT_EQ(m.pos(), 2);  // a blank ends it and stays
  }
}

TEST(XmapScan, DecimalScans) {
  // Worked plain-scan cases: "1.2.3" ignores the second point, giving 1.23. "2e3" counts 'e' as
  // 53, so 2·10 + 53 = 73, then 733. "1.5E-2" reads 1.5, then 'E' as 21 in the hundredths place,
  // giving 1.71, then the '-' flips the sign and 2 in the thousandths place gives −1.712.
  const struct {
    const char* text;
    double want;
    double want_sci;
  } cases[] = {
      {"-3.25", -3.25, -3.25},  {"12", 12, 12},         {"1.2.3", 1.23, 1.23},
      {"  +0.5 ", 0.5, 0.5},    {"5-", -5, -5},         {"", 0, 0},
      // Without the exponent rule 'e' is one more "digit" (its distance
      // from '0'), and the '-' after it turns the sign.
      {"2e3", 733, 2000},       {"1.5E-2", -1.712, 0.015},
  };
  for (const auto& c : cases) {
    mapped a(c.text), b(c.text);
    EXPECT_NEAR(a->TXT_dob_scan(), c.want, 1e-9) << c.text;
    EXPECT_NEAR(b->TXT_dob_scan_sci(), c.want_sci, 1e-9) << c.text;
  }
  mapped f("-3.25");
  // The float scanner agrees with the double one on the same text.
  EXPECT_FLOAT_EQ(f->TXT_flt_scan(), -3.25f);
}

// ---- Text scanners -------------------------------------------------------

TEST(XmapScan, StrScanMatch) {
  // On a match the cursor stops just after the word, which must be followed by a blank or tab, or
  // with allow_eol also by a line end or end of data. On a mismatch only the leading blanks are
  // used up. The match is case-sensitive.
  const struct {
    const char* text;
    const char* word;
    int allow_eol;
    int want;
    long cursor_after;
  } cases[] = {
      {"  DIR x", "DIR", 0, 1, 5},  {"  DIRS", "DIR", 0, 0, 2},  {"DIR", "DIR", 0, 0, 0},
      {"DIR", "DIR", 1, 1, 3},      {"DIR\n", "DIR", 0, 0, 0},   {"DIR\r\n", "DIR", 1, 1, 3},
      {"dir x", "DIR", 0, 0, 0},    {"DI", "DIR", 1, 0, 0},      {"\tDIR\tx", "DIR", 0, 1, 4},
  };
  for (const auto& c : cases) {
    mapped m(c.text);
    EXPECT_EQ(m->TXT_str_scan_match(c.word, c.allow_eol), c.want) << '"' << c.text << '"';
    EXPECT_EQ(m.pos(), c.cursor_after) << '"' << c.text << '"';
  }
}

TEST(XmapScan, StrScanSpaceStopsOnDelimiter) {
  mapped m("  alpha\tbeta\r\ngamma");
  std::string s;
  // The word ends at the tab, leaving the cursor on it at offset 7.
  m->TXT_str_scan_space(&s);
  EXPECT_EQ(s, "alpha");
  EXPECT_EQ(m.pos(), 7);
  m->TXT_str_scan_space(&s);
  EXPECT_EQ(s, "beta");
  m->TXT_str_scan_space(&s);
  EXPECT_EQ(s, "");  // on a line end: empty, cursor stays
  EXPECT_EQ(m.pos(), 12);
  // TXT_prv_scan takes the cursor past the line end, so the next word is "gamma".
  m->TXT_prv_scan();
  m->TXT_str_scan_space(nullptr);  // skipped, not stored
  EXPECT_EQ(m.left(), 0);
}

TEST(XmapScan, StrScanEolnKeepsTrailingBlanksAndSkipsEmptyLines) {
  // Trailing blanks stay in the line; the empty line and the next line's leading blanks are
  // skipped, leaving the cursor on 'n'.
  mapped m("a b  \r\n\r\n  next");
  std::string s;
  m->TXT_str_scan_eoln(&s);
  EXPECT_EQ(s, "a b  ");
  EXPECT_EQ(*m->cursor, 'n');
  m->TXT_str_scan_eoln(&s);
  EXPECT_EQ(s, "next");
  EXPECT_EQ(m.left(), 0);
}

TEST(XmapScan, StrScanEolnStopsAtNul) {
  // A NUL ends the line like a line end, and the whole run of NULs is skipped.
  mapped m(std::string("ab\0\0cd", 6));
  std::string s;
  m->TXT_str_scan_eoln(&s);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(*m->cursor, 'c');
}

TEST(XmapScan, StrScanComma) {
  // The blank after a comma is skipped; a line end also ends a field and is stepped over.
  mapped m("x, y,z");
  std::string s;
  m->TXT_str_scan_comma(&s);
  EXPECT_EQ(s, "x");
  m->TXT_str_scan_comma(&s);
  EXPECT_EQ(s, "y");
  m->TXT_str_scan_comma(&s);
  EXPECT_EQ(s, "z");
  EXPECT_EQ(m.left(), 0);

  mapped n("a\nb");
  n->TXT_str_scan_comma(&s);
  EXPECT_EQ(s, "a");
  EXPECT_EQ(*n->cursor, 'b');  // stepped over the line end
}

TEST(XmapScan, ByteScanStopsAtEnd) {
  mapped m("\xff" "A");
  // Bytes come back unsigned (0xff, not -1); at end the scan returns 0 and stays put.
  EXPECT_EQ(m->TXT_byt_scan(), 0xff);
  EXPECT_EQ(m->TXT_byt_scan(), 'A');
  EXPECT_EQ(m->TXT_byt_scan(), 0);
  EXPECT_EQ(m.left(), 0);
}

TEST(XmapScan, ReadNRevSwapsWholeWordsAndRefusesShortData) {
  mapped m(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10));
  unsigned char buf[10];
  // With swap set, each 4-byte group is reversed: 01 02 03 04 becomes 04 03 02 01.
  m->swap = 1;
  ASSERT_TRUE(m->read_n_rev(buf, 8));
  const unsigned char want[8] = {4, 3, 2, 1, 8, 7, 6, 5};
  EXPECT_EQ(0, std::memcmp(buf, want, 8));
  EXPECT_EQ(m.pos(), 8);

  alert_capture alerts;
  std::memset(buf, 0x55, sizeof buf);
  // With only 2 bytes left, the read is refused with a plain message alert, buf[0] set to 0, and
  // the cursor unchanged.
  EXPECT_FALSE(m->read_n_rev(buf, 4));  // only 2 bytes left: a message, no crash
  EXPECT_EQ(alerts.last_line1(), "Invalid read_n_rev read!");
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].kind, kAlertMessage);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(m.pos(), 8);

  m->swap = 0;
  // With swap cleared, bytes are copied as they are.
  ASSERT_TRUE(m->read_n_rev(buf, 2));
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(buf[1], 10);
}

// ---- File header ---------------------------------------------------------

TEST(CheckFile, TextHeaders) {
  const int prefs[] = {8500, 0};
  // Accepted: 'I' or 'A' at the very start, then a number (optional '+', blanks, blank lines
  // before it) followed by a blank, line end or end of data, and found in prefs. Rejected: a
  // lower-case or displaced first byte, text glued to the number, a minus, a number not listed,
  // and 0, which only ends the list.
  const struct {
    std::string bytes;
    int want;
  } cases[] = {
      {"I\n8500 version\n", 8500},
      {"A\n8500 version\n", 8500},
      {"I and more text\n8500 version\n", 8500},
      {"I\n+8500\n", 8500},
      {"I\n  8500\n", 8500},
      {"I\r\n8500 version\r\n", 8500},
      {"I\n\n\n   8500 version\n", 8500},
      {"I\n8500", 8500},
      {" I\n8500 version\n", 0},
      {"X\n8500 version\n", 0},
      {"i\n8500 version\n", 0},
      {"I\n8500version\n", 0},
      {"I\n-8500\n", 0},
      {"I\n8501 version\n", 0},
      {"I\n0 version\n", 0},
      {"I\n", 0},
      {"", 0},
  };
  alert_capture alerts;
  for (const auto& c : cases) {
    mapped m(c.bytes);
    EXPECT_EQ(m->check_file(kFileText, prefs, nullptr, nullptr), c.want) << '"' << c.bytes << '"';
  }
  // No rejection raises an alert; each one just returns 0.
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST(CheckFile, AcceptedHeaderLeavesCursorOnContentAndHandsBackRest) {
  const int list[] = {810, 840, 0};
  mapped m("I\n840 version extra  \n\n  first line\n");
  std::string rest;
  // rest receives the text after the number and its blank, with trailing blanks kept.
  EXPECT_EQ(m->check_file(kFileText, list, nullptr, &rest), 840);
  EXPECT_EQ(rest, "version extra  ");
  std::string line;
  m->TXT_str_scan_eoln(&line);
  EXPECT_EQ(line, "first line");
}

TEST(CheckFile, KeywordLine) {
  const int servers[] = {820, 0};
  // The keyword, after optional blanks, must begin the third line and be followed by a blank, tab,
  // line end or end of data; the rest of that line is skipped. On a mismatch 0 is returned and the
  // cursor stands after the blanks.
  const struct {
    std::string third;
    int want;
    const char* next;  // what the cursor stands on afterwards
  } cases[] = {
      {"SERVERS\nhost", 820, "host"},
      {"SERVERS list\nhost", 820, "host"},
      {"  SERVERS\thost", 820, ""},  // rest of the keyword line is skipped
      {"SERVERS", 820, ""},
      {"SERVERSX\nhost", 0, "SERVERSX\nhost"},
      {"servers\nhost", 0, "servers\nhost"},
      {"  SERV", 0, "SERV"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    mapped m("I\n820 version\n" + c.third);
    EXPECT_EQ(m->check_file(kFileText, servers, "SERVERS", nullptr), c.want) << c.third;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->cursor), m.left()), c.next) << c.third;
  }
}

TEST(CheckFile, BinaryHeaders) {
  // 'i' takes the four bytes in the order that gives a listed version with swap 0, 'a' the
  // reversed order with swap 1; fewer than four bytes, another first byte or an unlisted version
  // gives 0. After a match the cursor is at offset 5.
  const int list[] = {5, 0x01020304, 0};
  const struct {
    std::string bytes;
    int want;
    int swap;
  } cases[] = {
      {std::string("i\x05\x00\x00\x00", 5), 5, 0},
      {std::string("a\x00\x00\x00\x05", 5), 5, 1},
      {std::string("i\x04\x03\x02\x01rest", 9), 0x01020304, 0},
      {std::string("a\x01\x02\x03\x04", 5), 0x01020304, 1},
      {std::string("i\x05\x00\x00", 4), 0, 0},
      {"i", 0, 0},
      {std::string("x\x05\x00\x00\x00", 5), 0, 0},
      {std::string("i\x06\x00\x00\x00", 5), 0, 0},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const auto& c = cases[k];
    mapped m(c.bytes);
    EXPECT_EQ(m->check_file(kFileBinary, list, nullptr, nullptr), c.want) << k;
    if (c.want) {
      EXPECT_EQ(m->swap, c.swap) << k;
      EXPECT_EQ(m.pos(), 5) << k;
    }
  }
}

TEST(CheckFile, MissingFileAndBadTypes) {
  const int list[] = {1, 0};
  alert_capture alerts;
  xmap_class none("/nonexistent/velkaro/file");
  // A reader with no mapping yields 0 without alerting.
  EXPECT_EQ(none.check_file(kFileText, list, nullptr, nullptr), 0);
  EXPECT_TRUE(alerts.alerts().empty());

  mapped m("I\n1\n");
  // An unknown file type is fatal, and the alert names the reader's path.
  EXPECT_THROW(m->check_file(10002, list, nullptr, nullptr), fatal_alert);
  EXPECT_EQ(alerts.alerts().back().lines[0], "Bad check_file type!");
  EXPECT_EQ(alerts.alerts().back().lines[1], m->path);
}

// ---- Header writer -------------------------------------------------------

struct app_path_guard {
  // Copied before the constructor body replaces app_path; the destructor also closes ouf and
  // clears its error flags so a failed or open stream does not carry into the next test.
  std::string saved = app_path;
  explicit app_path_guard(const std::string& v) { app_path = v; }
  ~app_path_guard() {
    app_path = saved;
    ouf.close();
    ouf.clear();
  }
};

TEST(OufOpen, WritesHeaders) {
  temp_dir dir;
  app_path_guard g(dir.path());
  mkdir((dir / "prefs").c_str(), 0755);

  // The name is written lower-cased ("Data.prf"), the header is "I", the version and " version",
  // and a float is printed with six decimals.
  EXPECT_EQ(ouf_open("prefs/Data.PRF", kFileText, 8500, kNoCopyright), 1);
  ouf << 1.5f << "\n";
  ouf.close();
  EXPECT_EQ(read_file(dir / "prefs/Data.prf"), "I\n8500 version\n1.500000\n");
  EXPECT_NE(access((dir / "prefs/Data.PRF").c_str(), F_OK), 0);

  EXPECT_EQ(ouf_open("note.txt", kFileText, 3, "(c) us"), 1);
  ouf.close();
  EXPECT_EQ(read_file(dir / "note.txt"), "I\n3 version(c) us\n");

  EXPECT_EQ(ouf_open("bin.dat", kFileBinary, 5, kNoCopyright), 1);
  ouf.close();
  // A binary header is 'i' followed by the version in four bytes.
  EXPECT_EQ(read_file(dir / "bin.dat"), std::string("i\x05\x00\x00\x00", 5));

  // A written header is accepted by the check.
  const int list[] = {8500, 0};
  // Read back through a lower-case path, relying on case correction.
  xmap_class x("prefs/data.prf");
  EXPECT_EQ(x.check_file(kFileText, list, nullptr, nullptr), 8500);
}

TEST(OufOpen, SecondOpenClosesTheFirstAndTruncates) {
  temp_dir dir;
  app_path_guard g(dir.path());
  write_file(dir / "a.txt", "old content that is long\n");
  ASSERT_EQ(ouf_open("a.txt", kFileText, 1, kNoCopyright), 1);
  ouf << "one\n";
  // Opening again closes a.txt, which was truncated on open, so its longer old text is gone.
  ASSERT_EQ(ouf_open("b.txt", kFileText, 2, kNoCopyright), 1);
  ouf << "two\n";
  ouf.close();
  EXPECT_EQ(read_file(dir / "a.txt"), "I\n1 version\none\n");
  EXPECT_EQ(read_file(dir / "b.txt"), "I\n2 version\ntwo\n");
}

TEST(OufOpen, UnwritableFileIsAMessageAndZero) {
  temp_dir dir;
  app_path_guard g(dir.path());
  alert_capture alerts;
  // Fails with a message alert naming the full path under app_path; ouf is left failed, so later
  // writes go nowhere.
  EXPECT_EQ(ouf_open("no/such/folder/x.txt", kFileText, 1, kNoCopyright), 0);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].kind, kAlertMessage);
  EXPECT_EQ(alerts.alerts()[0].lines[1], dir / "no/such/folder/x.txt");
  EXPECT_EQ(alerts.alerts()[0].lines[0].rfind("I could not save the file!", 0), 0u);
  ouf << "goes nowhere";
  EXPECT_TRUE(ouf.fail());
}

TEST(OufOpen, BadTypeIsFatal) {
  alert_capture alerts;
  // Type 7 is fatal, and the alert gives the path as passed, not joined to app_path.
  EXPECT_THROW(ouf_open("x.txt", 7, 1, kNoCopyright), fatal_alert);
  EXPECT_EQ(alerts.last_line1(), "Bad ouf_open type!");
  EXPECT_EQ(alerts.alerts()[0].lines[1], "x.txt");
}

TEST(IoFile, OpenForReadingAndWriting) {
  temp_dir dir;
  app_path_guard g(dir.path());
  const int list[] = {2, 0};
  xmap_class w("");
  // Mode 1 opens ouf to write the file with a header for the listed version, which mode 0 then
  // accepts.
  EXPECT_EQ(w.io_file_open(1, "keys.txt", list, kFileText), 1);
  EXPECT_TRUE(ouf.is_open());
  w.io_file_close();
  EXPECT_FALSE(ouf.is_open());

  xmap_class r("");
  EXPECT_EQ(r.io_file_open(0, "keys.txt", list, kFileText), 1);
  EXPECT_EQ(r.io_mode, 0);
  const int other[] = {3, 0};
  // A version not in the list, a missing file or mode 2 each return 0.
  EXPECT_EQ(r.io_file_open(0, "keys.txt", other, kFileText), 0);
  EXPECT_EQ(r.io_file_open(0, "missing.txt", list, kFileText), 0);
  EXPECT_EQ(r.io_file_open(2, "keys.txt", list, kFileText), 0);
}

}  // namespace
