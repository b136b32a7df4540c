// Reading the directory list: the format's cases as one table, lists that
// are refused as damaged or missing, unknown formats, the progress panel's
// cadence, and a long list.
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "engine_fixture.h"
#include "foundation/qz_string.h"
#include "support/log_capture.h"

namespace {

// release_files as text: each file "path{kind,os,aux,zip,disk,sig}" with one
// brace group per version, files separated by " | ".
std::string describe() {
  // Renders release_files for comparison with a case's expected text; the path comes from each
  // record's first version, and the check below fails if any later version in the same record
  // carries a different path, since grouping must only join versions of one path.
  std::ostringstream o;
  for (size_t i = 0; i < release_files.size(); ++i) {
    if (i) o << " | ";
    o << release_files[i].front().path;
    for (const file_version_struct& v : release_files[i]) {
      EXPECT_EQ(v.path, release_files[i].front().path);
      o << "{" << v.kind_flag << "," << v.os_code << "," << v.aux_number << "," << v.zip_kb << ","
        << v.disk_kb << "," << v.sig_want << "}";
    }
  }
  return o.str();
}

// One table row: a label for SCOPED_TRACE, the header and body of the list file, and the
// describe() text the read must produce.
struct list_case {
  const char* what;
  std::string header;
  std::string body;
  std::string expected;
};

// Header used by most cases: a format letter, the version and a keyword, one per line; rows of the
// newer-format test show 841 taken as newer and 839 refused as damaged.
const std::string kHdr = "I\n840\nINSTALLER\n";

class DirectoryList : public EngineTest {};

// Every case must read successfully (3), raise no alert and leave app_done at 0, so each row also
// checks that nothing in it is treated as damage.
TEST_F(DirectoryList, ReadsTheFormatsCases) {
  const list_case cases[] = {
      {"header only", kHdr, "", ""},
      {"header A, version 810", "A\n810\nINSTALLER\n", "FILE 0 0 0 1 2 s1 Top/a.txt\n",
       "Top/a.txt{0,0,0,1,2,s1}"},
      {"CR LF line ends and blank lines", "I\r\n840\r\nINSTALLER\r\n",
       "\r\nFILE 0 3 0 1 2 s1 Top/a.txt\r\n\r\nFILE 1 0 0 3 4 s2 Top/b.txt\r\n",
       "Top/a.txt{0,3,0,1,2,s1} | Top/b.txt{1,0,0,3,4,s2}"},
      {"name before any DIR line", kHdr, "FILE 0 0 0 1 2 s1 readme.txt\n",
       "readme.txt{0,0,0,1,2,s1}"},
      {"DIR prefix put before later names only", kHdr,
       "FILE 0 0 0 1 1 s0 Top/x\nDIR Top/Res/\nFILE 0 0 0 1 1 s1 a.txt\nDIR  Top/\nFILE 0 0 0 1 1 s2 b\n",
       "Top/x{0,0,0,1,1,s0} | Top/Res/a.txt{0,0,0,1,1,s1} | Top/b{0,0,0,1,1,s2}"},
      {"separators ':' and '\\' become '/', also at index 1", kHdr,
       "DIR Top:Res\\\nFILE 0 0 0 1 1 s1 sub:a.txt\nDIR\nFILE 0 0 0 1 1 s2 T:b.txt\n",
       "Top/Res/sub/a.txt{0,0,0,1,1,s1} | Top/Res/T/b.txt{0,0,0,1,1,s2}"},
      {"tabs between fields and before keywords", kHdr,
       "\tDIR\tTop/\n  FILE\t1\t3\t-5\t10\t20\tabc\tname.txt\n",
       "Top/name.txt{1,3,-5,10,20,abc}"},
      {"clamps of kind and operating system", kHdr,
       "FILE 7 -3 0 1 1 s1 T/a\nFILE -1 9 0 1 1 s2 T/b\nFILE 1 6 0 1 1 s3 T/c\n",
       "T/a{1,0,0,1,1,s1} | T/b{0,6,0,1,1,s2} | T/c{1,6,0,1,1,s3}"},
      {"names with blanks kept whole", kHdr, "FILE 0 0 0 1 1 s1   Top/My Route plans/a b.txt\n",
       "Top/My Route plans/a b.txt{0,0,0,1,1,s1}"},
      {"versions grouped while the path repeats", kHdr,
       "DIR Top/\nFILE 0 0 0 1 1 old a\nDIR Top/\nFILE 0 0 0 2 2 new a\nFILE 0 0 0 1 1 s b\n"
       "FILE 0 0 0 3 3 again a\n",
       "Top/a{0,0,0,1,1,old}{0,0,0,2,2,new} | Top/b{0,0,0,1,1,s} | Top/a{0,0,0,3,3,again}"},
      {"DIRECTORY, FILES and other lines skipped", kHdr,
       "DIRECTORY Other/\nFILES 0 0 0 1 1 s x\n# note\nDIR\nFILE\nFILE 0 0 0 1 1 s1 T/a\n",
       "T/a{0,0,0,1,1,s1}"},
  };
  for (const list_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture lives inside the loop, so each case sees only its own alerts.
    alert_capture alerts;
    EXPECT_EQ(read_directory(write_list(c.body, c.header), "scan"), 3);
    EXPECT_EQ(describe(), c.expected);
    EXPECT_TRUE(alerts.alerts().empty());
    EXPECT_EQ(app_done, 0);
  }
}

TEST_F(DirectoryList, ListPathsKeepTheirLetterCase) {
  // A folder of the same name in another case in the current folder must
  // not change the listed path.
  temp_dir cwd;
  write_file(cwd / "top/file.txt", "x");
  // The current folder is restored before any EXPECT runs, so later tests do not resolve paths
  // inside the temporary folder.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  const int r = read_directory(write_list("DIR TOP/\nFILE 0 0 0 1 1 s File.TXT\n"), "scan");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(describe(), "TOP/File.TXT{0,0,0,1,1,s}");
}

struct bad_case {
  std::string body;
  std::string reason;  // part of the alert's second line
};

// Each bad body sits between two good lines, so a refusal must drop the record already built from
// the first good line and not go on to the one after.
TEST_F(DirectoryList, UnsafePathsRejectTheWholeList) {
  const std::string good = "FILE 0 0 0 1 1 s0 Top/fine.txt\n";
  const bad_case cases[] = {
      {"FILE 0 0 0 1 1 s1 Top/\n", "has no file"},
      {"FILE 0 0 0 1 1 s1 Top/a/\n", "has no file"},
      {"FILE 0 0 0 1 1 s1 Top/a:\n", "has no file"},
      {"FILE 0 0 0 1 1 s1\n", "has no file"},
      {"FILE 0 3\n", "has no file"},
      {"DIR Top/a/\nFILE 0 0 0 1 1 s1 \n", "has no file"},
      {"FILE 0 0 0 1 1 s1 Top/../x\n", "\"..\""},
      {"FILE 0 0 0 1 1 s1 Top/a/..\n", "\"..\""},
      {"FILE 0 0 0 1 1 s1 Top\\..\\..\\etc\\passwd\n", "\"..\""},
      {"DIR Top/..\nFILE 0 0 0 1 1 s1 :x\n", "\"..\""},
      {"FILE 0 0 0 1 1 s1 ..\n", "\"..\""},
      {"FILE 0 0 0 1 1 s1 Top/./x\n", "\".\""},
      {"FILE 0 0 0 1 1 s1 Top//etc/x\n", "begins with a separator"},
      {"FILE 0 0 0 1 1 s1 Top/a//x\n", "empty folder name"},
      {"FILE 0 0 0 1 1 s1 Top/a\tb\n", "control character"},
      {std::string("FILE 0 0 0 1 1 s1 Top/a\x01") + "b\n", "control character"},
      {"FILE 0 0 0 1 1 s1 Top/" + std::string(496, 'n') + "\n", "too long"},
      {"DIR Top/" + std::string(300, 'd') + "/\nFILE 0 0 0 1 1 s1 " + std::string(300, 'f') + "\n",
       "too long"},
      // A signature longer than an MD5 digest is no signature; 32 digits are.
      {"FILE 0 0 0 1 1 " + std::string(33, 'a') + " Top/x\n", "longer than an MD5 digest"},
      {"FILE 0 0 0 1 1 " + std::string(200, 's') + " Top/x\n", "longer than an MD5 digest"},
      // Short enough as listed, too long once in the installation folder.
      {"FILE 0 0 0 1 1 s1 Top/" + std::string(kPathBufSize - app_path.size() - dest_dir_path.size(), 'n') +
           "\n",
       "too long"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    alert_capture alerts;
    log_capture log;
    // Set before the read so the check below shows that damage leaves the phase alone, unlike a
    // newer format, which moves it to 2.
    stg.inst_phase = 1;
    EXPECT_EQ(read_directory(write_list(good + c.body + good), "scan"), 2);
    EXPECT_TRUE(release_files.empty());
    EXPECT_EQ(stg.down_kb_req, 0.0f);
    // A single alert per bad list: reading stops at the first fault rather than reporting every
    // one.
    ASSERT_EQ(alerts.alerts().size(), 1u);
    const alert_record& a = alerts.alerts()[0];
    EXPECT_EQ(a.kind, kAlertMessage);
    EXPECT_EQ(a.lines[0], "I am reading the directory text file and found that it is damaged!");
    EXPECT_NE(a.lines[1].find(c.reason), std::string::npos) << a.lines[1];
    // Damage is not a newer format: the program goes on.
    EXPECT_EQ(app_done, 0);
    EXPECT_EQ(stg.inst_phase, 1);
    // The header's three lines plus the leading good line put the body's first line at 4 + 1; for
    // the DIR case, with two newlines, this gives 6, the line of the empty-named FILE line, so the
    // number is the body's last line.
    const size_t lines_before = 4 + static_cast<size_t>(std::count(c.body.begin(), c.body.end(), '\n'));
    // Signature faults are logged as "a signature" and all others as "a path"; only the MD5
    // reasons name a signature.
    const bool sig = std::string(c.reason).find("MD5") != std::string::npos;
    EXPECT_NE(log.text().find("rejected: line " + std::to_string(lines_before) +
                              (sig ? ": a signature" : ": a path")),
              std::string::npos)
        << log.text();
  }
}

TEST_F(DirectoryList, MissingListIsRejectedWithoutEndingTheProgram) {
  // A record left from before the read must be gone after a refusal, not just left untouched.
  release_files.push_back({file_version_struct{}});
  alert_capture alerts;
  log_capture log;
  const std::string missing = lists / "nothing.txt";
  EXPECT_EQ(read_directory(missing, "scan"), 2);
  EXPECT_TRUE(release_files.empty());
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].kind, kAlertMessage);
  EXPECT_EQ(alerts.alerts()[0].lines[0], "I tried to read a directory file that does not exist!");
  // The third line of the missing-file alert carries the path that was asked for.
  EXPECT_EQ(alerts.alerts()[0].lines[2], missing);
  EXPECT_EQ(app_done, 0);
  EXPECT_NE(log.text().find("is missing"), std::string::npos);
}

// Only a header naming a version above the newest one read is a list for
// a newer installer, which ends this one; anything else is a damaged list
// that another server may serve right, and the program goes on.
TEST_F(DirectoryList, OnlyANewerFormatGoesToNewFormat) {
  // One valid FILE line, so a refusal can only come from the header.
  const std::string body = "FILE 0 0 0 1 1 s1 Top/a\n";
  const struct {
    std::string header;
    bool newer;
  } rows[] = {
      {"I\n841\nINSTALLER\n", true},
      {"A\n+9000 version\nANYTHING\n", true},
      {"I\n839\nINSTALLER\n", false},
      {"I\n840\nINSTALLERS\n", false},
      {"X\n840\nINSTALLER\n", false},
      {"I\n840\n", false},
      {"<html><body>Please log in</body></html>\n", false},
      {"", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.header);
    alert_capture alerts;
    log_capture log;
    // Reset each row because a newer-format row sets app_done to 1.
    app_done = 0;
    stg.inst_phase = 1;
    // The empty row writes a file of zero bytes directly, giving a list with no header at all.
    const std::string path = r.header.empty()
                                 ? (write_file(lists / "empty.txt", ""), lists / "empty.txt")
                                 : write_list(body, r.header);
    EXPECT_EQ(read_directory(path, "scan"), 2);
    EXPECT_TRUE(release_files.empty());
    ASSERT_EQ(alerts.alerts().size(), 1u);
    const alert_record& a = alerts.alerts()[0];
    EXPECT_EQ(a.kind, kAlertMessage);
    // Both kinds of alert carry the list's path on their fourth line.
    EXPECT_EQ(a.lines[3], path);
    if (r.newer) {
      EXPECT_EQ(a.lines[1], "In other words, you need to get a new installer!");
      EXPECT_EQ(app_done, 1);
      EXPECT_EQ(stg.inst_phase, 2);
    } else {
      EXPECT_EQ(a.lines[0], "I am reading the directory text file and found that it is damaged!");
      EXPECT_EQ(app_done, 0);
      EXPECT_EQ(stg.inst_phase, 1);
      EXPECT_NE(log.text().find("is not one this installer reads"), std::string::npos);
    }
    // Second read with a refusal record, only to check the reason code; as the limit test shows, a
    // refusal record receives the message lines instead of an alert being raised.
    dir_refusal refusal;
    read_directory(path, "scan", &refusal);
    EXPECT_EQ(refusal.why, r.newer ? kDirRefusedFormat : kDirRefusedDamaged);
  }
  // Leaves app_done cleared for tests that follow in this process.
  app_done = 0;
}

// A prefilled deleted_files entry must be cleared by each read, and totals must start again from
// zero rather than add to the previous list's.
TEST_F(DirectoryList, SecondReadLeavesNoTraceOfTheFirst) {
  deleted_files.insert("Top/old/");
  ASSERT_EQ(read_directory(write_list(file_line(0, 0, "s", "Top/a") + file_line(0, 0, "s", "Top/b")),
                           "scan"),
            3);
  EXPECT_TRUE(deleted_files.empty());
  // file_line's default zip size is 1 per file, so two files give 2.
  EXPECT_EQ(stg.down_kb_req, 2.0f);
  deleted_files.insert("Top/old/");
  ASSERT_EQ(read_directory(write_list(file_line(0, 0, "s", "Top/c", 5, 7)), "scan"), 3);
  EXPECT_EQ(describe(), "Top/c{0,0,0,5,7,s}");
  EXPECT_TRUE(deleted_files.empty());
  EXPECT_EQ(stg.down_kb_req, 5.0f);
  EXPECT_EQ(stg.disk_kb_req, 7.0f);
}

// One record per os_code 0 to 6 is placed in release_files before want_this_f is asked about each
// code.
TEST_F(DirectoryList, OperatingSystemFilter) {
  struct row {
    int download_os;
    const char* wanted;  // one character per os_code 0..6
  };
  // Read each string by position: with download_os 3 the codes 0, 3 and 6 are wanted; with 5,
  // codes 0, 5 and 6; with 1 or 2, only 0 and the code itself.
  const row rows[] = {{3, "1001001"}, {1, "1100000"}, {5, "1000011"}, {2, "1010000"}};
  for (int os = 0; os <= 6; ++os) release_files.push_back({file_version_struct{}});
  for (int os = 0; os <= 6; ++os) release_files[os][0].os_code = os;
  for (const row& r : rows) {
    stg.download_os = r.download_os;
    for (int os = 0; os <= 6; ++os) {
      // Subtracting '0' turns the table's character into the expected 0 or 1.
      EXPECT_EQ(want_this_f(os, 0, 0), r.wanted[os] - '0') << r.download_os << " " << os;
      EXPECT_EQ(want_this_f(os, 0, 1), 0);  // another kind
    }
  }
  // Codes outside 0 to 6, and a nonzero second argument, are never wanted.
  EXPECT_EQ(want_this_f(7, 0, 0), 0);
  EXPECT_EQ(want_this_f(0, 1, 0), 0);
  EXPECT_EQ(want_this_f(-1, 0, 0), 0);
}

TEST(DirectoryPaths, NoFileAndTrim) {
  // A path that is empty or ends in '/' or ':' names no file.
  EXPECT_EQ(path_has_no_file("a/"), 1);
  EXPECT_EQ(path_has_no_file("a:"), 1);
  EXPECT_EQ(path_has_no_file("a/b"), 0);
  EXPECT_EQ(path_has_no_file(""), 1);
  // The trim drops everything up to and including the first '/', so "Top/" becomes empty and a
  // name without '/' stays as it is.
  const std::pair<std::string, std::string> trims[] = {
      {"Top/a/b.txt", "a/b.txt"}, {"b.txt", "b.txt"}, {"/x/y", "x/y"}, {"", ""}, {"Top/", ""}};
  for (const auto& t : trims) {
    std::string p = t.first;
    trim_dest_folder(p);
    EXPECT_EQ(p, t.second);
  }
}

// ---- Progress panel --------------------------------------------------------

struct progress_call {
  float lo, value, hi;
  int phase;
  std::string line1, line3;
};
// Every call the progress hook receives, in order; cleared per test and, in the comparison test,
// per row.
std::vector<progress_call> g_calls;
void record_progress(float lo, float value, float hi, int phase, const std::string& l1,
                     const std::string& l3) {
  g_calls.push_back({lo, value, hi, phase, l1, l3});
}

class DirectoryProgress : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_calls.clear();
    // The hook in place before is kept so TearDown can put it back.
    previous_ = set_dir_progress_hook(record_progress);
  }
  void TearDown() override {
    set_dir_progress_hook(previous_);
    EngineTest::TearDown();
  }
  // File names f0, f1, … follow their index, so a drawn name shows which file line was reached.
  std::string numbered_list(int files) {
    std::string body = "DIR Top/d/\n";
    for (int i = 0; i < files; ++i) body += file_line(0, 0, "s", "f" + std::to_string(i));
    return write_list(body);
  }
  std::vector<progress_call> of_phase(int phase) {
    std::vector<progress_call> out;
    for (const progress_call& c : g_calls)
      if (c.phase == phase) out.push_back(c);
    return out;
  }
  dir_progress_hook_fn previous_ = nullptr;
};

TEST_F(DirectoryProgress, ReadingPassDrawsEvery500FileLinesOfTheRun) {
  const std::string list = numbered_list(1001);
  // The count of FILE lines read runs across reads, so draws fall where the running count is a
  // multiple of 500, not at this list's own multiples; with 1200 earlier lines, draws come at f300
  // and f800.
  const long before = dir_file_lines_read();
  ASSERT_EQ(read_directory(list, "label"), 3);
  EXPECT_EQ(dir_file_lines_read(), before + 1001);
  std::vector<long> expected;
  for (long k = before; k < before + 1001; ++k)
    if (k % 500 == 0) expected.push_back(k - before);
  const std::vector<progress_call> reads = of_phase(0);
  ASSERT_EQ(reads.size(), expected.size());
  const std::string bytes = read_file(list);
  for (size_t j = 0; j < reads.size(); ++j) {
    const std::string name = "f" + std::to_string(expected[j]);
    EXPECT_EQ(reads[j].line1, "label");
    EXPECT_EQ(reads[j].line3, name);  // without the DIR prefix
    EXPECT_EQ(reads[j].hi, static_cast<float>(bytes.size()));
    // The offset just after this FILE line.
    const size_t at = bytes.find(" " + name + "\n") + name.size() + 2;
    EXPECT_EQ(reads[j].value, static_cast<float>(at));
  }
}

TEST_F(DirectoryProgress, ComparisonDrawsAbout200Times) {
  struct row {
    int files;
    int step;
  };
  // Steps follow files/200 rounded down, at least 1: 150 gives 1 (150 draws), 1000 gives 5 (200),
  // 599 gives 2 (300 draws), one per step starting at file 0.
  for (const row r : {row{150, 1}, row{1000, 5}, row{599, 2}}) {
    g_calls.clear();
    ASSERT_EQ(read_directory(numbered_list(r.files), "label"), 3);
    const std::vector<progress_call> cmp = of_phase(1);
    ASSERT_EQ(cmp.size(), static_cast<size_t>((r.files + r.step - 1) / r.step)) << r.files;
    for (size_t j = 0; j < cmp.size(); ++j) {
      EXPECT_EQ(cmp[j].value, static_cast<float>(j * r.step));
      EXPECT_EQ(cmp[j].hi, static_cast<float>(r.files));
      EXPECT_EQ(cmp[j].line3, dest.path() + "d/f" + std::to_string(j * r.step));
    }
    // The last draw comes before the end, so the phase never draws a full count of compared files.
    EXPECT_LT(cmp.back().value, cmp.back().hi);
  }
  g_calls.clear();
  // An empty list draws nothing in the comparison phase.
  ASSERT_EQ(read_directory(write_list(""), "label"), 3);
  EXPECT_TRUE(of_phase(1).empty());
}

// Arguments are low, value, high; the results fit 0.04 + 0.96 × the fraction, clamped to the
// track, so half of 0 to 10 gives 0.52, while values below the range and NaN give 0.04 and an
// empty range (3 to 3) gives 0.52.
TEST(DirectoryProgressFill, FractionOfTheTrack) {
  EXPECT_FLOAT_EQ(dir_progress_fill(3, 9, 3), 0.52f);
  EXPECT_FLOAT_EQ(dir_progress_fill(0, -5, 10), 0.04f);
  EXPECT_FLOAT_EQ(dir_progress_fill(0, 50, 10), 1.0f);
  EXPECT_FLOAT_EQ(dir_progress_fill(0, 5, 10), 0.52f);
  EXPECT_FLOAT_EQ(dir_progress_fill(0, 0, 10), 0.04f);
  EXPECT_FLOAT_EQ(dir_progress_fill(0, 0.0f / 0.0f, 10), 0.04f);
}

// A list may hold kMaxListFileLines FILE lines; one more makes it a
// damaged list, refused before any record is made. Lines that only look
// like FILE lines count for neither.
TEST_F(DirectoryList, FileLinesBeyondTheLimitMakeADamagedList) {
  // Each copy of this line adds one more version to the same Top/a record.
  const std::string line = "FILE 0 0 0 1 1 GONE Top/a\n";
  // Decoys first: "FILES", "xFILE", a bare "FILE", "DIR FILE" and an empty DIR count for nothing,
  // while the indented line is the first real FILE line.
  std::string body = "FILES 1\nxFILE 1\nFILE\nDIR FILE 1\nDIR \n  \tFILE\t0 0 0 1 1 GONE Top/a\n";
  // Reserved once because about a million copies are appended.
  body.reserve(body.size() + kMaxListFileLines * line.size() + 64);
  for (size_t i = 1; i < kMaxListFileLines; ++i) body += line;
  // A trailing "FILE" with no blank is neither counted nor read as a record, so the list stays at
  // exactly the limit.
  body += "FILE";  // at the end of the list, with no blank after it
  EXPECT_EQ(read_directory(write_list(body), "scan"), 3);
  ASSERT_EQ(release_files.size(), 1u);
  EXPECT_EQ(release_files[0].size(), kMaxListFileLines);
  EXPECT_EQ(release_files[0].back().path, "Top/a");

  // The newline ends that bare "FILE", and the line starting with "\r " still counts as a FILE
  // line, bringing the total to one over the limit.
  body += "\n\r FILE 0 0 0 1 1 GONE Top/a\n";
  alert_capture alerts;
  log_capture log;
  dir_refusal refusal;
  EXPECT_EQ(read_directory(write_list(body), "scan", &refusal), 2);
  EXPECT_TRUE(release_files.empty());
  // With a refusal record passed, the message goes into it and no alert is shown.
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_EQ(refusal.why, kDirRefusedDamaged);
  EXPECT_EQ(refusal.lines[0], "I am reading the directory text file and found that it is damaged!");
  EXPECT_EQ(refusal.lines[1], "It names more than 1000000 file versions, more than any release has.");
  EXPECT_NE(log.text().find("rejected: 1000001 FILE lines, more than the 1000000"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(app_done, 0);
}

TEST_F(DirectoryList, HundredThousandLinesAreReadAndCompared) {
  std::string body;
  body.reserve(100000 * 64);
  // 100 folders of 1000 files give release_files index 54321 in folder 54 as file 321.
  for (int d = 0; d < 100; ++d) {
    body += "DIR Top/folder " + std::to_string(d) + "/\n";
    for (int f = 0; f < 1000; ++f)
      body += "FILE 0 0 0 3 4 0123456789abcdef0123456789abcdef file " + std::to_string(f) + ".dat\n";
  }
  // No letter-case search for the absent files: that walk belongs to the
  // file layer and would only slow this test.
  g_case_sensitive = 0;
  const int r = read_directory(write_list(body), "scan");
  // Restored before the ASSERT so a failing read does not leave it at 0 for later tests.
  g_case_sensitive = 1;
  ASSERT_EQ(r, 3);
  ASSERT_EQ(release_files.size(), 100000u);
  EXPECT_EQ(release_files[54321].back().path, "Top/folder 54/file 321.dat");
  // Nothing is on disk, so every file is needed: 100000 × 3 zip kb and × 4 disk kb are the totals
  // below.
  EXPECT_EQ(release_files[54321].back().sig_have, "NONE");
  EXPECT_EQ(stg.down_kb_req, 300000.0f);
  EXPECT_EQ(stg.disk_kb_req, 400000.0f);
}

}  // namespace
