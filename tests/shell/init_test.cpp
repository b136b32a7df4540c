// Start-up pieces: the log header, the executable's folder, the tables, the
// interface colours and the progress value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "draw/colr.h"
#include "installer/qz_types.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "shell/qz_init.h"
#include "support/program_state.h"
#include "support/temp_dir.h"

// Start-up pieces from the program's start state.
using LogHeader = program_test;
using LogFile = program_test;
using AppPath = program_test;
using InterfaceColours = program_test;

// The log's first line is checked only against its fixed prefix and its final newline, because the
// rest is a build stamp that differs from build to build.
TEST_F(LogHeader, FirstLineHasTwoBlanksBeforeBuild) {
  const std::string l = log_header_first_line();
  // rfind with start position 0 can only match at index 0, so it returns 0 exactly when the line
  // begins with the prefix and npos otherwise.
  EXPECT_EQ(l.rfind("log.txt for Velkaro 8.50 Installer  build 85017 compiled on ", 0), 0u) << l;
  EXPECT_EQ(l.back(), '\n');
  // "Mmm dd yyyy hh:mm:ss" after "compiled on ".
  const std::string stamp = l.substr(l.find("compiled on ") + 12);
  // Only the length of the stamp is compared; the literal just supplies the expected size of the
  // stamp plus its trailing newline.
  EXPECT_EQ(stamp.size(), std::string("Oct 14 2006 12:19:22\n").size()) << stamp;
}

TEST_F(LogHeader, ProcessorMemoryAndFolderLines) {
  temp_dir dir;
  // The fake cpuinfo has two processor blocks, and the expected tails show that only the
  // processor, model name and cpu MHz lines are copied. The vendor_id line, the cpu cores line and
  // the blank separator line are dropped.
  write_file(dir / "cpuinfo",
             "processor\t: 0\nvendor_id\t: Some\nmodel name\t: Test CPU\ncpu cores\t: 4\n"
             "cpu MHz\t\t: 1000.000\n\nprocessor\t: 1\nmodel name\t: Test CPU\n");
  // Of the meminfo lines only MemTotal reaches the header, and its original spacing is kept.
  write_file(dir / "meminfo", "MemFree: 1 kB\nMemTotal:       123456 kB\nSwapTotal: 0 kB\n");
  // Each case points one source at a missing file: that section becomes a single "Unable to read
  // ... information." line while the other section is still written in full.
  struct Case {
    std::string cpu, mem;
    std::string expected_tail;
  } cases[] = {
      {dir / "cpuinfo", dir / "meminfo",
       "processor\t: 0\nmodel name\t: Test CPU\ncpu MHz\t\t: 1000.000\nprocessor\t: 1\n"
       "model name\t: Test CPU\nMemTotal:       123456 kB\nBrennick folder= case sensitive=1\n"},
      {dir / "missing", dir / "meminfo",
       "Unable to read CPU information.\nMemTotal:       123456 kB\n"
       "Brennick folder= case sensitive=1\n"},
      {dir / "cpuinfo", dir / "missing",
       "processor\t: 0\nmodel name\t: Test CPU\ncpu MHz\t\t: 1000.000\nprocessor\t: 1\n"
       "model name\t: Test CPU\nUnable to read mem information.\n"
       "Brennick folder= case sensitive=1\n"},
  };
  // With app_path empty and g_case_sensitive 1, the closing folder line ends in "folder= case
  // sensitive=1", so every tail can be spelled out exactly.
  app_path.clear();
  g_case_sensitive = 1;
  for (const auto& c : cases) {
    std::ostringstream out;
    write_log_header(out, c.cpu.c_str(), c.mem.c_str());
    const std::string s = out.str();
    // This block is the constant text written between the first line and the probed data; it has
    // to match write_log_header character for character, line breaks included.
    const std::string fixed =
        "This log file is generated automatically by Tarnwell applications and contains "
        "diagnostics about your graphics hardware, installatoin, and\n"
        "any error conditions. If you need to contact tech support or file a bug, please send "
        "us this file. NOTE: this file is rewritten every time you\n"
        "start ANY of your Brennick applications.\n\n";
    // The whole output must be the first line, the fixed block and the case's tail in that order,
    // so any extra, missing or reordered line fails.
    EXPECT_EQ(s, log_header_first_line() + fixed + c.expected_tail);
  }
}

TEST_F(LogFile, EachRunRewritesTheLog) {
  temp_dir dir;
  // MACIBM_open_log opens Log.txt in the given folder on the global stream xer. Opening it again
  // truncates the file, so only the second run's text is left.
  MACIBM_open_log(dir.path());
  xer << "first run " << 1.5f << "\n";
  xer.close();
  MACIBM_open_log(dir.path());
  xer << "second\n";
  xer.close();
  EXPECT_EQ(read_file(dir / "Log.txt"), "second\n");
  // Fixed notation after opening.
  MACIBM_open_log(dir.path());
  // After MACIBM_open_log, floats are written in fixed notation with six decimals, so 2.0f appears
  // as "2.000000" rather than "2".
  xer << 2.0f << "\n";
  xer.close();
  EXPECT_EQ(read_file(dir / "Log.txt"), "2.000000\n");
}

TEST_F(AppPath, FolderOfTheExecutable) {
  struct Case {
    const char* target;
    const char* folder;
  } cases[] = {{"/opt/suite/installer", "/opt/suite/"},
               {"/installer", ""},
               {"installer", ""},
               {"/a/b/c/", "/a/b/c/"}};
  // A path with no slash, or whose only slash is its first character, yields an empty folder.
  // Otherwise the text up to and including the last '/' is kept, so a path that already ends in
  // '/' comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(exe_folder_of(c.target), c.folder) << c.target;

  std::string out = "x";
  app_path = "something";
  g_case_sensitive = 0;
  // The function writes the running executable's folder, ending in '/', into out. It also leaves
  // app_path empty and g_case_sensitive at 1, whatever they held before.
  MACIBM_set_app_path(&out);
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '/');
  EXPECT_TRUE(app_path.empty());
  EXPECT_EQ(g_case_sensitive, 1);
  // Called on app_path itself, the folder does not survive.
  MACIBM_set_app_path(&app_path);
  EXPECT_TRUE(app_path.empty());
}

// What the program's globals hold before start-up touches them: the fixture
// gives the test the values recorded before the first test ran.
using Globals = program_test;

// program_test restores the globals recorded before the first test, so these start values hold no
// matter what earlier tests changed.
TEST_F(Globals, StartValues) {
  EXPECT_TRUE(stls[0].empty());
  EXPECT_EQ(app_done, 0);
  for (const std::ofstream* s : {&xer, &ouf, &cyc, &dat}) EXPECT_FALSE(s->is_open());
  EXPECT_TRUE(menu.empty());
  EXPECT_EQ(mnw.keylist_up, 1);
  EXPECT_EQ(stg.inst_phase, 0);
  EXPECT_EQ(stg.num_servers, 0);
  EXPECT_EQ(no_install_name, "Not Yet Scanned");
  EXPECT_EQ(mdl_path, "Models:");
  EXPECT_EQ(pfl_path, "Profiles:");
  EXPECT_EQ(wpn_path, "Weapons:");
  for (const auto* v : {&vec_lo, &vec_hi, &vec_pt, &vec_mk}) EXPECT_TRUE(v->empty());
  for (const auto* v : {&lo_lcl_to_wrl, &hi_lcl_to_wrl, &pt_lcl_to_wrl, &mk_lcl_to_wrl, &bk_lcl_to_wrl})
    EXPECT_TRUE(v->empty());
  EXPECT_TRUE(mark_freq_hash.empty());
  // mark_freq_hash is empty but already has at least 100 buckets, so room for its table is
  // reserved before any use.
  EXPECT_GE(mark_freq_hash.bucket_count(), 100u);
  EXPECT_EQ(arb_program_entry_points::glProgramStringARB, nullptr);
  EXPECT_EQ(arb_program_entry_points::glIsProgramARB, nullptr);
}

TEST(Tables, ScratchAlignmentTrigonometryAndRandom) {
  init_tables();
  // scratch_array points at most 15 elements past the start of scratch_array_storage, at an
  // address that is a multiple of 16.
  const auto addr = reinterpret_cast<uintptr_t>(scratch_array);
  EXPECT_EQ(addr % 16, 0u);
  EXPECT_GE(scratch_array, scratch_array_storage);
  EXPECT_LE(scratch_array, scratch_array_storage + 15);
  struct Case {
    int d;
    float c, s;
  } cases[] = {{0, 1, 0}, {90, 0, 1}, {180, -1, 0}, {270, 0, -1}, {360, 1, 0}, {60, 0.5f, 0.8660254f}};
  // The lookup tables are indexed by whole degrees, 360 included, and match cosine and sine within
  // 1e-6; for example, index 60 gives 0.5 and about 0.866.
  for (const auto& c : cases) {
    EXPECT_NEAR(lookup_cos[c.d], c.c, 1e-6) << c.d;
    EXPECT_NEAR(lookup_sin[c.d], c.s, 1e-6) << c.d;
  }
  for (float r : randrat) {
    ASSERT_GE(r, 0.0f);
    ASSERT_LE(r, 0.9999f);
  }
}

TEST_F(InterfaceColours, TakenFromTheWidgetImage) {
  // The image is 512 by 512 RGBA and starts all zero; put writes one pixel at (row * 512 + col) *
  // 4 and gives it full alpha.
  std::vector<unsigned char> img(512 * 512 * 4, 0);
  auto put = [&](int col, int row, unsigned char r, unsigned char g, unsigned char b) {
    unsigned char* p = &img[(static_cast<size_t>(row) * 512 + col) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  struct Case {
    int index, col, row;
    unsigned char r, g, b;
  } cases[] = {{33, 319, 155, 255, 0, 51},  {34, 319, 147, 100, 200, 0}, {37, 319, 123, 0, 50, 255},
               {42, 319, 91, 10, 20, 30},   {46, 319, 67, 255, 255, 255}, {43, 395, 115, 1, 2, 3},
               {39, 319, 115, 9, 9, 9}};
  // Each case paints the pixel that assign_interface_colours reads for that palette entry. Column
  // 319 holds most entries at rows stepping down by 8 to 24, while entry 43 is read from column
  // 395.
  for (const auto& c : cases) put(c.col, c.row, c.r, c.g, c.b);
  assign_interface_colours(img.data());
  for (const auto& c : cases) {
    const float* e = colr.col_rgb[c.index];
    // Each channel is the 8-bit value divided by 255; for example, 255, 0, 51 for entry 33 becomes
    // 1, 0, 0.2.
    EXPECT_FLOAT_EQ(e[0], c.r / 255.0f) << c.index;
    EXPECT_FLOAT_EQ(e[1], c.g / 255.0f) << c.index;
    EXPECT_FLOAT_EQ(e[2], c.b / 255.0f) << c.index;
  }
  // 38 is the mean of 34 and 37.
  const float* m = colr.col_rgb[38];
  // Entry 38 is not read from the image: it is the mean of entries 34 and 37, here (100 + 0) / 255
  // * 0.5 for red.
  EXPECT_FLOAT_EQ(m[0], (100 + 0) / 255.0f * 0.5f);
  EXPECT_FLOAT_EQ(m[1], (200 + 50) / 255.0f * 0.5f);
  EXPECT_FLOAT_EQ(m[2], (0 + 255) / 255.0f * 0.5f);
}

TEST(ShowInit, ProgressValue) {
  int counter = 0;
  // Null progress: 0.0 and 0.01 both raised to 0.02, then 0.02, 0.03.
  EXPECT_FLOAT_EQ(show_init_progress(nullptr, &counter), 0.02f);
  EXPECT_FLOAT_EQ(show_init_progress(nullptr, &counter), 0.02f);
  EXPECT_FLOAT_EQ(show_init_progress(nullptr, &counter), 0.02f);
  EXPECT_FLOAT_EQ(show_init_progress(nullptr, &counter), 0.03f);
  // Each call with a null progress advances the counter by one, so four calls leave it at 4.
  EXPECT_EQ(counter, 4);
  struct Case {
    float in, out;
  } cases[] = {{1.5f, 1.0f}, {0.5f, 0.5f}, {0.01f, 0.02f}, {-3.0f, 0.02f}, {NAN, 0.02f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(show_init_progress(&c.in, &counter), c.out) << c.in;
  }
  EXPECT_EQ(counter, 4);  // a given progress does not advance the counter
}
