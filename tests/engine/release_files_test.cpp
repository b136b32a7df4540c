// The list's store: compact signatures that compare exactly as their texts
// do, and files as ranges of one store whose records never move.
#include "engine/release_files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every kind of text a signature may hold, with near misses of each other.
const std::vector<std::string> kTexts = {
    "",
    "GONE",
    "NONE",
    "UNREADABLE",
    "0123456789abcdef0123456789abcdef",   // a digest
    "0123456789abcdef0123456789abcdee",   // differs in the last digit
    "0123456789ABCDEF0123456789ABCDEF",   // upper case: another text
    "0123456789abcdef0123456789abcde",    // 31 digits
    "0123456789abcdef0123456789abcdef0",  // 33 digits
    "0123456789abcdeg0123456789abcdef",   // 32 characters, not all digits
    "sixteen-letters!",                   // the longest text kept inline
    "seventeen-letters",                  // the shortest kept apart
    "seventeen-letterz",
    "da39a3ee5e6b4b0d3255bfef95601890afd80709",  // some other digest's text
    std::string("a\0b", 3),
};

TEST(FileSignature, ComparesAndReadsBackExactlyAsItsText) {
  for (const std::string& a : kTexts) {
    SCOPED_TRACE(a);
    const file_signature sa(a);
    EXPECT_EQ(sa.str(), a);
    EXPECT_EQ(std::string(sa), a);
    EXPECT_EQ(sa.empty(), a.empty());
    std::ostringstream printed;
    printed << sa;
    EXPECT_EQ(printed.str(), a);
    for (const std::string& b : kTexts) {
      SCOPED_TRACE(b);
      const file_signature sb(b);
      EXPECT_EQ(sa == sb, a == b);
      EXPECT_EQ(sa != sb, a != b);
      EXPECT_EQ(sa == b, a == b);
      EXPECT_EQ(b == sa, a == b);
      EXPECT_EQ(sa != b, a != b);
      if (b.find('\0') == std::string::npos) {
        EXPECT_EQ(sa == b.c_str(), a == b);
        EXPECT_EQ(b.c_str() != sa, a != b);
      }
    }
  }
}

TEST(FileSignature, CopiesMovesAndAssignmentsKeepTheText) {
  for (const std::string& a : kTexts) {
    SCOPED_TRACE(a);
    file_signature s(a);
    file_signature copy(s);
    file_signature assigned = "GONE";
    assigned = copy;
    file_signature moved(std::move(copy));
    EXPECT_EQ(moved, a);
    EXPECT_EQ(assigned, a);
    EXPECT_EQ(s, a);
    // Each held text is its own: changing one changes no other.
    s = "NONE";
    EXPECT_EQ(moved, a);
    EXPECT_EQ(assigned, a);
    moved = std::move(assigned);
    EXPECT_EQ(moved, a);
    moved = moved;  // to itself
    EXPECT_EQ(moved, a);
    moved = std::string("seventeen-letters and more");
    EXPECT_EQ(moved, "seventeen-letters and more");
  }
}

// A list of a million files must be read within 256 MB: about 100 bytes
// a record, the path's own heap block besides.
TEST(FileSignature, RecordsStaySmall) {
  EXPECT_LE(sizeof(file_signature), 18u);
  EXPECT_LE(sizeof(file_version_struct), 104u);
}

file_version_struct version(const std::string& path, const std::string& sig) {
  file_version_struct v;
  v.path = path;
  v.sig_want = sig;
  return v;
}

TEST(ReleaseFiles, FilesAreRangesOfVersionsThatNeverMove) {
  release_files_class list;
  list.push_back({version("T/a", "s1"), version("T/a", "s2")});
  file_version_struct& kept = list.back().back();
  list.push_back({});  // a file without versions yet
  EXPECT_TRUE(list.back().empty());
  for (int i = 0; i < 5000; ++i) list.push_back({version("T/f" + std::to_string(i), "x")});
  list.add_file();
  list.add_version(version("T/z", "z1"));
  list.add_version(version("T/z", "z2"));

  EXPECT_EQ(&kept, &list[0].back());
  EXPECT_EQ(kept.sig_want, "s2");
  ASSERT_EQ(list.size(), 5003u);
  EXPECT_EQ(list[0].size(), 2u);
  EXPECT_EQ(list[0].front().sig_want, "s1");
  EXPECT_EQ(list[0][1].sig_want, "s2");
  EXPECT_EQ(list[1].size(), 0u);
  EXPECT_EQ(list[4001].back().path, "T/f3999");
  EXPECT_EQ(list.back().size(), 2u);
  EXPECT_EQ(list.back().front().sig_want, "z1");
  EXPECT_EQ(list.back().back().sig_want, "z2");

  // Iteration by reference reaches and changes the records themselves.
  size_t versions = 0;
  for (auto& f : list) {
    for (file_version_struct& v : f) versions += v.path.empty() ? 0 : 1;
    if (!f.empty()) f.back().to_delete = 1;
  }
  EXPECT_EQ(versions, 5004u);
  EXPECT_EQ(kept.to_delete, 1);
  EXPECT_EQ(list[0].front().to_delete, 0);
  const release_files_class& read_only = list;
  int marked = 0;
  for (const auto& f : read_only)
    if (!f.empty()) marked += f.back().to_delete;
  EXPECT_EQ(marked, 5002);

  list = {{version("T/b", "b1")}, {version("T/c", "c1"), version("T/c", "c2")}};
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].back().sig_want, "c2");
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
}

// A view of a file stays good while the list grows: the store's iterators
// do not survive its growth, the positions a view holds do. A view of the
// last file keeps the versions it had when it was taken.
TEST(ReleaseFiles, ViewsStayValidWhileTheListGrows) {
  release_files_class list;
  std::vector<file_version_struct> many;
  for (int i = 0; i < 12; ++i) many.push_back(version("T/a", "a" + std::to_string(i)));
  list.push_back(many);  // over more than one block of the store
  const file_versions a = list[0];
  const release_files_class& read_only = list;
  const const_file_versions read_a = read_only[0];
  list.add_file();
  list.add_version(version("T/b", "b0"));
  const file_versions b = list.back();
  for (int i = 0; i < 20000; ++i) list.push_back({version("T/f" + std::to_string(i), "x")});
  list.add_file();
  list.add_version(version("T/z", "z0"));
  const file_versions z = list.back();
  list.add_version(version("T/z", "z1"));

  ASSERT_EQ(a.size(), 12u);
  EXPECT_EQ(a.front().sig_want, "a0");
  EXPECT_EQ(a.back().sig_want, "a11");
  EXPECT_EQ(a[5].sig_want, "a5");
  EXPECT_EQ(&a.back(), &list[0].back());
  int seen = 0;
  for (const file_version_struct& v : read_a) EXPECT_EQ(v.sig_want, "a" + std::to_string(seen++));
  EXPECT_EQ(seen, 12);
  EXPECT_EQ(read_a.back().sig_want, "a11");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b.back().sig_want, "b0");
  b.back().to_delete = 1;
  EXPECT_EQ(list[1].back().to_delete, 1);
  EXPECT_EQ(z.size(), 1u);
  EXPECT_EQ(list.back().size(), 2u);
}

}  // namespace
