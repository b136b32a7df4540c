// Walking down a folder tree without following links, and reading beneath
// a folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/fd_owner.h"
#include "foundation/io_utils.h"
#include "foundation/io_walk.h"
#include "foundation/md5.h"
#include "installer/qz_types.h"
#include "support/ordinary_user.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs every case once with the kernel's beneath-resolution and once one
// component at a time, as on a kernel without it.
class Resolution : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = set_resolve_beneath_allowed(GetParam());
    fs::create_directories(root / "a/b/c");
    write_file(root / "a/file", "file");
    write_file(outside / "x/y", "outside");
    fs::create_directory_symlink(outside.path(), root / "a/link");
    fd_ = open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  void TearDown() override {
    close(fd_);
    set_resolve_beneath_allowed(saved_);
  }

  static ino_t inode(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
  }
  static ino_t inode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  temp_dir root, outside;
  int fd_ = -1;
  bool saved_ = true;
};

TEST_P(Resolution, OnlyRealFoldersAreEntered) {
  const struct {
    std::vector<std::string> parts;
    int want;
    size_t failed_at;
  } cases[] = {
      {{"a", "b", "c"}, 0, 0},
      {{"a", "link", "x"}, kErrLinkRefused, 1},  // a link, wherever it leads
      {{"a", "link"}, kErrLinkRefused, 1},
      {{"a", "missing", "x"}, ENOENT, 1},
      {{"a", "file", "x"}, ENOTDIR, 1},
      {{"a", "b", "c", "d"}, ENOENT, 3},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& p : c.parts) shown += p + "/";
    SCOPED_TRACE(shown);
    fd_owner out;
    size_t failed_at = 99;
    EXPECT_EQ(open_folder_below(fd_, c.parts, c.parts.size(), out, &failed_at), c.want);
    if (c.want == 0) {
      EXPECT_EQ(inode(out.fd), inode(root / shown));
    } else {
      EXPECT_EQ(out.fd, -1);
      EXPECT_EQ(failed_at, c.failed_at);
    }
  }
  // No component at all is the folder itself.
  fd_owner same;
  EXPECT_EQ(open_folder_below(fd_, {"a"}, 0, same), 0);
  EXPECT_EQ(inode(same.fd), inode(root.path()));
}

TEST_P(Resolution, AWalkGoesOnAfterTheComponentInItsWayIsMended) {
  const std::vector<std::string> parts = {"a", "new", "deeper"};
  folder_walk walk;
  ASSERT_EQ(start_walk(fd_, walk), 0);
  ASSERT_EQ(walk_down(walk, parts, parts.size()), ENOENT);
  EXPECT_EQ(walk.depth, 1u);
  EXPECT_EQ(inode(walk.at_fd.fd), inode(root / "a"));
  ASSERT_EQ(mkdirat(walk.at_fd.fd, "new", 0755), 0);
  ASSERT_EQ(walk_down(walk, parts, parts.size()), ENOENT);
  EXPECT_EQ(walk.depth, 2u);
  ASSERT_EQ(mkdirat(walk.at_fd.fd, "deeper", 0755), 0);
  EXPECT_EQ(walk_down(walk, parts, parts.size()), 0);
  EXPECT_EQ(inode(walk.at_fd.fd), inode(root / "a/new/deeper"));
}

TEST_P(Resolution, ReadingBeneathFollowsLinksThatStayInside) {
  write_file(root / "a/b/real.txt", "real");
  fs::create_symlink("b/real.txt", root / "a/inside");
  fs::create_symlink("../real.txt", root / "a/b/c/up");
  fs::create_symlink(outside / "x/y", root / "a/absolute");
  fs::create_symlink("../../x", root / "a/b/climbing");
  fs::create_symlink("../../../x", root / "a/b/leaving");
  const struct {
    const char* rel;
    bool opens;
  } cases[] = {
      {"a/b/real.txt", true}, {"a/inside", true},    {"a/b/c/up", true},
      {"a/link/x/y", false},  {"a/absolute", false}, {"a/missing", false},
      {"a/b/leaving", false}, {"../x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    fd_owner f;
    const int r = open_file_beneath(fd_, c.rel, f);
    if (c.opens) {
      ASSERT_EQ(r, 0);
      std::string sig, want;
      EXPECT_EQ(calc_fd_md5(f.fd, sig), 0);
      ASSERT_EQ(calc_file_md5(root / "a/b/real.txt", want), 0);
      EXPECT_EQ(sig, want);
    } else {
      EXPECT_NE(r, 0);
      EXPECT_EQ(f.fd, -1);
    }
  }
}

// A path given relative to the current folder starts there, whether the
// kernel resolves it in one call or a link on the way makes the walk go
// one name at a time.
TEST_P(Resolution, ARelativePathStartsInTheCurrentFolder) {
  write_file(root / "a/b/c/f.txt", "f");
  fs::create_directory_symlink("b", root / "a/to_b");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root.path().c_str()), 0);
  for (const char* folder : {"a/b/c", "a/to_b/c"}) {
    SCOPED_TRACE(folder);
    fd_owner d, f;
    EXPECT_EQ(open_trusted(AT_FDCWD, folder, -1, link_of_effective_user, d), 0);
    EXPECT_EQ(inode(d.fd), inode(root / "a/b/c"));
    EXPECT_EQ(open_trusted(AT_FDCWD, std::string(folder) + "/f.txt", O_RDONLY,
                           link_of_effective_user, f),
              0);
    EXPECT_EQ(inode(f.fd), inode(root / "a/b/c/f.txt"));
  }
  ASSERT_EQ(chdir(cwd), 0);
}

// A link to a folder is followed only when the walk trusts its owner; it
// then counts as the folder it leads to, and what lies below it is kept
// inside that folder.
TEST_P(Resolution, LinksAreFollowedOnlyWhenTheirOwnerIsTrusted) {
  const std::vector<std::string> parts = {"a", "link", "x"};
  folder_walk walk;
  ASSERT_EQ(walk_below(fd_, parts, parts.size(), walk, link_of_effective_user_or_root), 0);
  EXPECT_EQ(inode(walk.at_fd.fd), inode(outside / "x"));
  EXPECT_EQ(walk.contain_depth, 2u);
  EXPECT_EQ(inode(walk.contain_fd.fd), inode(outside.path()));
  // Without trust, or when the link is another user's, it is not entered.
  EXPECT_EQ(walk_below(fd_, parts, parts.size(), walk), kErrLinkRefused);
  EXPECT_TRUE(walk.at_link);
  if (!foreign_symlink(outside.path(), root / "a/theirs")) GTEST_SKIP() << "only root gives links away";
  const std::vector<std::string> theirs = {"a", "theirs", "x"};
  EXPECT_EQ(walk_below(fd_, theirs, theirs.size(), walk, link_of_effective_user_or_root),
            kErrLinkRefused);
  EXPECT_TRUE(walk.at_link);
  EXPECT_EQ(walk.refused.owner, stranger_uid());
  EXPECT_EQ(walk.depth, 1u);
}

// Links that lead round in a loop are told as a loop, never as a link
// that is not followed, and the walk names the link on its own way where
// the loop begins, wherever in the loop the count of links ran out.
TEST_P(Resolution, ALoopIsNamedByTheLinkOnTheWalksOwnWay) {
  fs::create_directory_symlink("self", root / "a/self");
  fs::create_directory_symlink("other", root / "a/one");
  fs::create_directory_symlink("one", root / "a/other");
  fs::create_directory_symlink("one/deeper", root / "a/into");
  const struct {
    std::vector<std::string> parts;
    const char* named;
  } cases[] = {
      {{"a", "self", "x"}, "a/self"},
      {{"a", "one", "x"}, "a/one"},
      {{"a", "other"}, "a/other"},
      {{"a", "into", "x"}, "a/into"},  // the loop lies on its target's way
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    folder_walk walk;
    walk.shown = root.path().substr(0, root.path().size() - 1);
    EXPECT_EQ(walk_below(fd_, c.parts, c.parts.size(), walk, link_of_effective_user_or_root),
              ELOOP);
    EXPECT_TRUE(walk.at_link);
    EXPECT_EQ(walk.loop_link, root / c.named);
    EXPECT_TRUE(walk.refused.path.empty());
    EXPECT_EQ(walk.depth, 1u);
  }
}

// A link that is followed has its target walked one link at a time: every
// link on the target's way, inside the folder or outside it, is followed
// only when its owner is trusted too, and the one that is not is named.
TEST_P(Resolution, EveryLinkOnATrustedLinksWayIsChecked) {
  // Own links: one to a folder beside it, one through another own link.
  fs::create_directory_symlink("link", root / "a/own_hop");
  fs::create_directory_symlink("own_hop/x", root / "a/chain");
  const struct {
    const char* what;
    const char* link;     // the own link below a/, to walk through
    const char* target;   // its target ("" when made above)
    const char* foreign;  // another user's link to make first ("" none), below root or outside
    const char* foreign_target;  // where that link leads, below outside
    std::string refused;  // the link named, "" when the walk gets there
  } cases[] = {
      {"own links all the way", "chain", "", "", "", ""},
      {"another user's link beside it", "mine", "theirs", "a/theirs", "x", root / "a/theirs"},
      {"another user's link outside, absolute", "far", "", "outside:mnt", "", outside / "mnt"},
  };
  std::vector<std::string> skipped;  // only root gives links away
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string target = c.target;
    if (std::string(c.foreign).rfind("outside:", 0) == 0) {
      const std::string at = outside / std::string(c.foreign).substr(8);
      if (!foreign_symlink(outside / c.foreign_target, at)) {
        skipped.push_back(c.what);
        continue;
      }
      target = at + "/x";
    } else if (*c.foreign) {
      if (!foreign_symlink(outside / c.foreign_target, root / c.foreign)) {
        skipped.push_back(c.what);
        continue;
      }
    }
    if (!target.empty()) fs::create_directory_symlink(target, root / ("a/" + std::string(c.link)));
    const std::vector<std::string> parts = {"a", c.link, "y"};
    const size_t count = c.refused.empty() ? 2 : 3;
    folder_walk walk;
    walk.shown = root.path().substr(0, root.path().size() - 1);
    const int r = walk_below(fd_, parts, count, walk, link_of_effective_user_or_root);
    if (c.refused.empty()) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(inode(walk.at_fd.fd), inode(outside / "x"));
      continue;
    }
    EXPECT_EQ(r, kErrLinkRefused);
    EXPECT_TRUE(walk.at_link);
    EXPECT_EQ(walk.depth, 1u);
    EXPECT_EQ(walk.refused.path, c.refused);
    EXPECT_EQ(walk.refused.owner, stranger_uid());
    // Reading beneath the folder through the own link, as a link of the
    // release is checked: refused at the same link.
    fs::create_symlink(std::string(c.link) + "/y", root / "a/reader");
    fd_owner f;
    refused_link refused;
    EXPECT_EQ(open_file_beneath(fd_, "a/reader", f, link_of_effective_user_or_root, &refused,
                                walk.shown),
              kErrLinkRefused);
    EXPECT_EQ(refused.path, c.refused);
    fs::remove(root / "a/reader");
    fs::remove(root / ("a/" + std::string(c.link)));
  }
  if (!skipped.empty())
    GTEST_SKIP() << "only root can give a link to another user; " << skipped.size() << " of "
                 << std::size(cases) << " rows skipped";
}

// An ordinary user's walk trusts root's links as well as the user's own,
// and no one else's.
TEST_P(Resolution, AnOrdinaryUserTrustsRootsLinksAndNoOneElses) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  // Everything below the folder the walk starts from, which the child
  // holds open already: the folders above it are root's own.
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  fs::create_directories(root / "elsewhere/x");
  fs::create_directory_symlink("../elsewhere", root / "a/roots");
  fs::create_directory_symlink("../elsewhere", root / "a/others");
  ASSERT_EQ(lchown((root / "a/others").c_str(), stranger_uid() + 1, stranger_uid() + 1), 0);
  static int base = -1;
  base = fd_;
  const pid_t child = fork();
  if (child == 0) {
    if (setresgid(stranger_uid(), stranger_uid(), stranger_uid()) != 0 ||
        setresuid(stranger_uid(), stranger_uid(), stranger_uid()) != 0)
      _exit(10);
    folder_walk walk;
    if (walk_below(base, {"a", "roots", "x"}, 3, walk, link_of_effective_user_or_root) != 0)
      _exit(1);
    if (walk_below(base, {"a", "others", "x"}, 3, walk, link_of_effective_user_or_root) !=
        kErrLinkRefused)
      _exit(2);
    _exit(walk.refused.owner == stranger_uid() + 1 ? 0 : 3);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Reading beneath a folder as a link of the release is checked: a link of
// the user's that leads out counts as the folder it leads to, as long as
// the path stays below it; without trust it is refused.
TEST_P(Resolution, AnOwnLinkOnTheWayCountsAsTheFolderItLeadsTo) {
  write_file(outside / "x/y", "outside");
  fs::create_symlink("../link/x/y", root / "a/b/through");
  fs::create_symlink("../link/../x/y", root / "a/b/climbing_out");
  fd_owner f;
  EXPECT_EQ(open_file_beneath(fd_, "a/b/through", f), EXDEV);
  ASSERT_EQ(open_file_beneath(fd_, "a/b/through", f, link_of_effective_user_or_root), 0);
  std::string sig, want;
  ASSERT_EQ(calc_fd_md5(f.fd, sig), 0);
  ASSERT_EQ(calc_file_md5(outside / "x/y", want), 0);
  EXPECT_EQ(sig, want);
  // ".." never leaves a folder that a link led to.
  fd_owner g;
  EXPECT_EQ(open_file_beneath(fd_, "a/b/climbing_out", g, link_of_effective_user_or_root), EXDEV);
}

// A folder that cannot be entered is told as such, not tried again and
// given up as something that kept changing.
TEST_P(Resolution, AFolderThatCannotBeEnteredIsToldAsItIs) {
  ASSERT_EQ(chmod((root / "a/b").c_str(), 0), 0);
  const int r = as_ordinary_user(
      [](const std::string& base) {
        const fd_owner dir(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        fd_owner out;
        return open_folder_below(dir.fd, {"a", "b", "c"}, 3, out);
      },
      root.path());
  chmod((root / "a/b").c_str(), 0755);
  EXPECT_EQ(r, EACCES);
}

// A folder on the way that may only be searched is crossed as the kernel
// crosses it, whichever way the walk goes; one that cannot be listed is
// never taken for an empty one.
TEST_P(Resolution, SearchOnlyFoldersAreCrossedAndUnlistableOnesAreNoEmptyOnes) {
  write_file(root / "a/b/c/f.txt", "f");
  ASSERT_EQ(chmod((root / "a/b").c_str(), 0311), 0);
  const int r = as_ordinary_user(
      [](const std::string& base) {
        const fd_owner dir(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        fd_owner out;
        if (int e = open_folder_below(dir.fd, {"a", "b", "c"}, 3, out)) return 10 + e % 50;
        fd_owner file;
        if (int e = open_file_beneath(dir.fd, "a/b/c/f.txt", file)) return 60 + e % 50;
        fd_owner b;
        if (open_folder_below(dir.fd, {"a", "b"}, 2, b) != 0) return 2;
        std::vector<std::string> names = {"stale"};
        if (folder_entry_names(b.fd, &names) != EACCES || !names.empty()) return 3;
        std::string at = "?";
        if (remove_folder_contents(b.fd, tree_removal(), true, &at) != EACCES || !at.empty())
          return 4;
        return 0;
      },
      root.path());
  chmod((root / "a/b").c_str(), 0755);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(read_file(root / "a/b/c/f.txt"), "f");
}

// The place a path names, for making or replacing what stands there: links
// at its end are followed to the first name that is no link, each only
// when its owner is trusted, and a link that is not is named.
TEST(TrustedPlace, LinksAtTheEndAreFollowedToTheirPlace) {
  temp_dir root, outside;
  write_file(root / "a/file", "file");
  write_file(outside / "dot/settings", "settings");
  fs::create_symlink(outside / "dot/settings", root / "a/absolute");
  fs::create_symlink("absolute", root / "a/chain");
  fs::create_symlink(outside / "dot/new", root / "a/dangling");
  fs::create_directory_symlink(outside / "dot", root / "a/folder_link");
  fs::create_symlink("/", root / "a/to_root");
  fs::create_symlink("loop", root / "a/loop");
  const bool foreign = foreign_symlink(outside / "dot/settings", root / "a/theirs");
  const struct {
    const char* path;  // below root
    int want;
    std::string folder;  // where the place is
    const char* name;
  } cases[] = {
      {"a/file", 0, root / "a", "file"},
      {"a/missing", 0, root / "a", "missing"},  // a place for a new file
      {"a/absolute", 0, outside / "dot", "settings"},
      {"a/chain", 0, outside / "dot", "settings"},
      {"a/dangling", 0, outside / "dot", "new"},
      {"a/folder_link/settings", 0, outside / "dot", "settings"},
      {"a/folder_link", 0, outside.path(), "dot"},
      {"a/missing/x", ENOENT, "", ""},
      {"a/file/x", ENOTDIR, "", ""},
      {"a/to_root", EISDIR, "", ""},
      {"a/..", EISDIR, "", ""},
      {"a/loop", ELOOP, "", ""},
      {"a/theirs", kErrLinkRefused, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.want == kErrLinkRefused && !foreign) continue;
    fd_owner dir;
    std::string name;
    refused_link refused;
    EXPECT_EQ(open_trusted_place(AT_FDCWD, root / c.path, link_of_effective_user_or_root, dir,
                                 name, &refused),
              c.want);
    if (c.want == 0) {
      struct stat got, want;
      ASSERT_EQ(fstat(dir.fd, &got), 0);
      ASSERT_EQ(stat(c.folder.c_str(), &want), 0);
      EXPECT_EQ(got.st_ino, want.st_ino);
      EXPECT_EQ(name, c.name);
    }
    if (c.want == kErrLinkRefused) {
      EXPECT_EQ(refused.path, root / "a/theirs");
      EXPECT_EQ(refused.owner, stranger_uid());
    }
  }
  if (!foreign) GTEST_SKIP() << "only root can give a link away: another user's link not tried";
}

INSTANTIATE_TEST_SUITE_P(Walk, Resolution, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Beneath" : "OneByOne";
                         });

}  // namespace
