/*
 * Checks the string and path helpers: number text through str_to_int and int_to_str, flt_to_str's
 * cut decimals, splitting paths into name and folder, set_dir_chars' separator rewriting and
 * length limit, findPath's case correction against real folders, and printable_text's hex escapes.
 * g_case_sensitive is global, so cases that depend on it set it through case_guard, which restores
 * it on leaving scope.
 */
#include "foundation/qz_string.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "installer/qz_types.h"
#include "support/alert_capture.h"
#include "support/temp_dir.h"

namespace {

struct case_guard {
  // The default member initializer runs before the constructor body, so the old value is saved
  // before it is overwritten.
  int saved = g_case_sensitive;
  explicit case_guard(int v) { g_case_sensitive = v; }
  ~case_guard() { g_case_sensitive = saved; }
};

TEST(StrToInt, AcceptsOneToNineDigitsWithOneLeadingSign) {
  const struct {
    const char* text;
    int want;
  } cases[] = {
      {"-12", -12}, {"0042", 42}, {"123456789", 123456789}, {"+7", 7}, {"0", 0},
      {"", -1}, {"+", -1}, {"-", -1}, {"12a", -1}, {"1234567890", -1},
      {"1-3", -1}, {"--5", -1}, {"+-1", -1}, {" 1", -1}, {"-999999999", -999999999},
  };
  // Rejected text gives -1: ten digits, an empty or sign-only string, a sign past the first place,
  // or a space.
  for (const auto& c : cases) EXPECT_EQ(str_to_int(c.text), c.want) << '"' << c.text << '"';
}

TEST(IntToStr, SignsAndLeadingZeros) {
  const struct {
    int value, min_digits, plus;
    const char* want;
  } cases[] = {
      {7, 3, 0, "007"},          {0, 0, 1, "+0"},         {-45, 0, 1, "-45"},
      {2147483647, 0, 0, "2147483647"}, {INT_MIN, 0, 0, "-2147483648"},
      {5, 12, 0, "0000000005"},  {123, 1, 0, "123"},      {-1, 4, 0, "-0001"},
  };
  // min_digits pads with zeros after the sign, but at most ten digits come out ({5, 12} gives
  // ten); plus adds '+' to zero and positive values.
  for (const auto& c : cases) {
    char out[16];
    int_to_str(c.value, out, c.min_digits, c.plus);
    EXPECT_STREQ(out, c.want) << c.value;
  }
}

TEST(FltToStr, CutsWithoutRounding) {
  const struct {
    float value;
    int width, decimals;
    const char* want;
  } cases[] = {
      {12.34f, 2, 1, "12.3"}, {-0.5f, 2, 1, "-0.5"}, {-0.04f, 2, 1, "-0.0"},
      {5.0f, 4, 1, "005.0"},  {1.15f, 2, 2, "1.14"}, {7.0f, 3, 0, "007"},
      // The same rule for every float: 0.7f is 0.69999998..., 2.3f is
      // 2.29999995..., and neither is rounded up.
      {0.7f, 2, 1, "0.6"},    {2.3f, 2, 1, "2.2"},   {0.7f, 2, 3, "0.699"},
      {0.5f, 2, 1, "0.5"},    {-2.3f, 2, 1, "-2.2"}, {2.75f, 2, 2, "2.75"},
      {16777215.0f, 2, 1, "16777215.0"}, {0.1f, 2, 9, "0.100000001"},
      // Beyond the int range (no rule given): no overflowing conversion.
      {3e9f, 2, 1, "2147483647.0"},
  };
  // width is the least count of integer digits, zero-padded, and decimals are cut rather than
  // rounded: 1.15f is stored just below 1.15, so it gives "1.14".
  for (const auto& c : cases) {
    std::string out;
    flt_to_str(c.value, &out, c.width, c.decimals);
    EXPECT_EQ(out, c.want) << c.value;
  }
  std::string kept = "kept";
  // A negative decimal count leaves the output string as it was.
  flt_to_str(1.0f, &kept, 2, -1);
  EXPECT_EQ(kept, "kept");
}

TEST(PathSplit, NameAndFolderParts) {
  const struct {
    const char* in;
    const char* file;
    const char* folder;
  } cases[] = {
      {"a/b/c.txt", "c.txt", "a/b/"}, {"a/b/", "b/", "a/"}, {"name", "name", ""},
      {"x", "", ""},                  {"/name", "/name", ""}, {"a:b\\c", "c", "a:b\\"},
      {"", "", ""},
  };
  // '/', ':' and '\' all split; a trailing separator stays with the name ("a/b/" gives "b/" in
  // "a/"), and one at index 0 does not split, so "/name" has no folder.
  for (const auto& c : cases) {
    std::string file, folder;
    get_file_with_path(file, c.in);
    get_path_with_path(folder, c.in);
    EXPECT_EQ(file, c.file) << c.in;
    EXPECT_EQ(folder, c.folder) << c.in;
  }
}

TEST(SetDirChars, SeparatorsBecomeSlashExceptIndexOne) {
  case_guard off(0);
  const struct {
    const char* in;
    const char* want;
  } cases[] = {{"a\\b:c/d", "a\\b/c/d"}, {":x:y", "/x/y"}, {"C:\\dir\\x", "C:/dir/x"}, {"", ""}};
  // Index 1 is kept as written, like the ':' of "C:", while a separator at index 0 is still
  // rewritten.
  for (const auto& c : cases) {
    std::string p = c.in;
    set_dir_chars(p);
    EXPECT_EQ(p, c.want) << c.in;
  }
}

TEST(SetDirChars, RefusesPathsOver499Characters) {
  case_guard off(0);
  alert_capture alerts;
  std::string ok(499, 'a');
  set_dir_chars(ok);
  EXPECT_EQ(ok.size(), 499u);
  EXPECT_TRUE(alerts.alerts().empty());

  std::string too_long(500, 'a');
  // 500 characters raise a fatal_alert, after one alert holding the message and the whole path is
  // recorded.
  EXPECT_THROW(set_dir_chars(too_long), fatal_alert);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].lines[0], "String too long!");
  EXPECT_EQ(alerts.alerts()[0].lines[1], std::string(500, 'a'));
}

TEST(FindPath, CorrectsCaseOfLeadingComponentsThatExist) {
  temp_dir tmp;
  mkdir((tmp / "Home").c_str(), 0755);
  mkdir((tmp / "Home/User").c_str(), 0755);
  std::string path = tmp.path() + "HOME/user/Missing/x";
  char buf[kPathBufSize];
  stl_to_chr(path, buf);
  // Leading components found under another case take the folder's own spelling; from the first
  // missing one ("Missing") on, the rest is kept as written.
  findPath(buf);
  EXPECT_EQ(std::string(buf), tmp.path() + "Home/User/Missing/x");

  // A path that exists as written is left alone.
  std::string exact = tmp.path() + "Home";
  stl_to_chr(exact, buf);
  findPath(buf);
  EXPECT_EQ(std::string(buf), exact);
}

TEST(FindPath, KeepsAComponentThatExistsAsWritten) {
  // Siblings that differ only in case: the one written is kept, whichever
  // the folder lists first, so a write never lands in the other (or in a
  // link of that name leading elsewhere).
  temp_dir tmp;
  mkdir((tmp / "Data").c_str(), 0755);
  mkdir((tmp / "elsewhere").c_str(), 0755);
  ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (tmp / "data").c_str()), 0);
  for (const char* written : {"Data/new.txt", "data/new.txt"}) {
    char buf[kPathBufSize];
    stl_to_chr(tmp.path() + written, buf);
    findPath(buf);
    EXPECT_EQ(std::string(buf), tmp.path() + written);
  }
}

TEST(PrintableText, WritesEveryByteOutsidePrintableAsciiAsHex) {
  // The explicit length keeps the embedded zero byte; bytes below 0x20 or from 0x7f up come out as
  // \x and two lowercase hex digits.
  const std::string bytes("a b~\x1f\x7f\x80\xff\0z", 10);
  EXPECT_EQ(printable_text(bytes), "a b~\\x1f\\x7f\\x80\\xff\\x00z");
  EXPECT_EQ(printable_text(bytes.data(), 2), "a ");
  EXPECT_EQ(printable_text(""), "");
}

}  // namespace
