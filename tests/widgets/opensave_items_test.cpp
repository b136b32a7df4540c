// The folder listings of the file dialogs: filters, types, order, limits.
#include "widgets/opensave_items.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "installer/qz_types.h"
#include "shell/alert.h"
#include "support/alert_capture.h"
#include "support/temp_dir.h"

namespace {

// Each test gets its own temp_dir, and wrk_path is saved and restored around it because
// opensave_getitems reads the folder from that global and may rewrite it.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = wrk_path; }
  void TearDown() override { wrk_path = saved_; }

  // Points wrk_path at the folder and lists it. Each of the n entries becomes "name|type|path",
  // with the folder prefix cut from g_path_rel, so a folder shows as "Maps/". The folder must
  // begin every g_path_rel, or substr throws.
  std::vector<std::string> list(const std::string& folder, int filter) {
    wrk_path = folder;
    const int n = opensave_getitems(filter);
    std::vector<std::string> got;
    for (int i = 0; i < n; ++i)
      got.push_back(g_file[i] + "|" + std::to_string(g_file_type[i]) + "|" +
                    g_path_rel[i].substr(folder.size()));
    return got;
  }

  temp_dir tmp;
  std::string saved_;
};

TEST_F(ListingTest, FiltersTypesAndOrder) {
  const std::string d = tmp.path();
  write_file(d + ".hidden", "");
  write_file(d + "b.txt", "");
  write_file(d + "A.PNG", "");
  write_file(d + "pic-2.bmp", "");
  write_file(d + "song.Wav", "");
  write_file(d + "ab", "");
  mkdir((d + "Maps").c_str(), 0755);
  mkdir((d + "x.wav").c_str(), 0755);
  // Neither the dangling link nor ".hidden" appears in any case below, so both are dropped from
  // every listing.
  symlink((d + "missing").c_str(), (d + "dangling").c_str());

  // Filter 0 keeps every type. The other filters keep folders (type 1) plus their own type.
  // Extensions match in any case, as "song.Wav" gets 6, and a folder named "x.wav" is typed 6 too.
  const struct {
    int filter;
    std::vector<std::string> want;
  } cases[] = {
      {0,
       {"A.PNG|2|A.PNG", "Maps|1|Maps/", "ab|0|ab", "b.txt|11|b.txt", "pic-2.bmp|2|pic-2.bmp",
        "song.Wav|6|song.Wav", "x.wav|6|x.wav/"}},
      {1, {"Maps|1|Maps/"}},
      {6, {"Maps|1|Maps/", "song.Wav|6|song.Wav", "x.wav|6|x.wav/"}},
      {11, {"Maps|1|Maps/", "b.txt|11|b.txt"}},
      {13, {"A.PNG|2|A.PNG", "Maps|1|Maps/"}},  // numbered variants left out
  };
  // Streaming the filter number makes a failing case name itself.
  for (const auto& c : cases) EXPECT_EQ(list(d, c.filter), c.want) << "filter " << c.filter;
}

// The expected order compares bytes as unsigned. "B" and "Zeta" come before the lowercase names,
// "ab" comes before "abc", and the name starting with byte 0xc3 comes last.
TEST_F(ListingTest, SortsBytesAsUnsignedWithPrefixesFirst) {
  const std::string d = tmp.path();
  for (const char* n : {"alpha", "Zeta", "abc", "ab", "\xc3\xa9t\xc3\xa9", "B"}) write_file(d + n, "");
  EXPECT_EQ(list(d, 0), (std::vector<std::string>{"B|0|B", "Zeta|0|Zeta", "ab|0|ab", "abc|0|abc",
                                                  "alpha|0|alpha",
                                                  "\xc3\xa9t\xc3\xa9|0|\xc3\xa9t\xc3\xa9"}));
}

// The test checks only the cap and the order, not which 2999 of the 5000 names are kept.
TEST_F(ListingTest, KeepsAtMost2999Entries) {
  const std::string d = tmp.path();
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    FILE* f = std::fopen((d + name).c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
  wrk_path = d;
  ASSERT_EQ(opensave_getitems(0), 2999);
  // A strict less-than also shows that no name is listed twice.
  for (int i = 1; i < 2999; ++i) EXPECT_LT(g_file[i - 1], g_file[i]);
}

TEST_F(ListingTest, NormalisesTheFolderAndToleratesMissingOnes) {
  const std::string d = tmp.path();
  mkdir((d + "sub").c_str(), 0755);
  write_file(d + "sub/f.txt", "");
  // The trailing ':' is rewritten to '/' in wrk_path itself, as the next check shows.
  wrk_path = d + "sub:";
  EXPECT_EQ(opensave_getitems(0), 1);
  EXPECT_EQ(wrk_path, d + "sub/");
  EXPECT_EQ(g_path_rel[0], d + "sub/f.txt");

  // A missing folder or an empty path lists nothing and raises no alert.
  alert_capture alerts;
  EXPECT_EQ(list(d + "nope/", 0).size(), 0u);
  EXPECT_EQ(list("", 0).size(), 0u);  // app_path is empty too
  EXPECT_TRUE(alerts.alerts().empty());
}

// A 250-character folder plus a 250-character name is too long. That entry is dropped silently
// while "short" stays.
TEST_F(ListingTest, NameTooLongForAPathIsLeftOut) {
  const std::string d = tmp.path() + std::string(250, 'd') + "/";
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  write_file(d + "short", "");
  write_file(d + std::string(250, 'n'), "");
  alert_capture alerts;
  EXPECT_EQ(list(d, 0), (std::vector<std::string>{"short|0|short"}));
  EXPECT_TRUE(alerts.alerts().empty());
}

// The alert is recorded first and then thrown as fatal_alert, and its fourth line carries the
// offending path.
TEST_F(ListingTest, FolderWithoutClosingSeparatorIsFatal) {
  alert_capture alerts;
  wrk_path = "data";
  EXPECT_THROW(opensave_getitems(0), fatal_alert);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  const alert_record& a = alerts.alerts()[0];
  EXPECT_EQ(a.kind, kAlertFatal);
  EXPECT_EQ(a.lines[0], "Working path does not appear to be a directory!");
  EXPECT_EQ(a.lines[1], "This is not consistent with my labelling practices!");
  EXPECT_EQ(a.lines[2], "I need to end all paths with the directory indicator!");
  EXPECT_EQ(a.lines[3], "data");
}

// opensave_takeit(i, 13) decides entry i for the image filter and may set its type.
TEST(OpensaveTakeit, ImageFilterLeavesOutPanels) {
  g_file[0] = "x.png";
  g_path_rel[0] = "Resources/bitmaps/console/-PANELS-/x.png";
  g_file_type[0] = 0;
  EXPECT_EQ(opensave_takeit(0, 13), 0);
  g_path_rel[0] = "resources/Bitmaps/console/-panelz/x.png";  // the test stops at PANEL
  EXPECT_EQ(opensave_takeit(0, 13), 0);
  // Outside a panels folder the image is taken and its type set to 2.
  g_path_rel[0] = "Resources/bitmaps/console/x.png";
  EXPECT_EQ(opensave_takeit(0, 13), 1);
  EXPECT_EQ(g_file_type[0], 2);
  g_file[0] = "ab";  // too short to carry an extension: the type stays
  g_file_type[0] = 0;
  EXPECT_EQ(opensave_takeit(0, 13), 0);
  EXPECT_EQ(g_file_type[0], 0);
}

}  // namespace
