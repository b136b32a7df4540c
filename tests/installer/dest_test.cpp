/*
 * Tests how the installer settles its destination folder. check_dest_path keeps a folder that
 * holds exactly the four installation folders and appends Velkaro/ to any other folder. It
 * replaces a missing folder or a file by its parent, and falls back to home/Velkaro/ for unusable
 * text; clean_dest first makes the text absolute and tidy. The Dest fixture installs a scripted
 * folder chooser for each test and restores the previous one afterwards, so pick_dest_path and
 * settle_destination run without a dialog. Each test sets the globals dest_dir_path and stg before
 * a call and reads them after it.
 */
#include "installer/dest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer/pref.h"
#include "installer_fixture.h"

namespace {

// Builds the first how_many of the four installation folders, each made by writing an empty keep
// file into it; fewer than four gives a partial install that is not recognised.
void make_install(const std::string& folder, int how_many = 4) {
  const char* names[] = {"Profiles", "Instructions", "Output", "Resources"};
  for (int i = 0; i < how_many; ++i) write_file(folder + names[i] + "/keep", "");
}

// The folder chooser: records each call and answers from a script.
std::vector<std::string> g_chooser_starts;
std::string g_chooser_answer;  // "" cancels
// Fails the test unless called in mode 2 with the destination button text, and logs each start
// folder so tests can count calls and see where the dialog opened. An empty answer returns 0 as a
// cancel and leaves out untouched; otherwise the answer is copied into out and 1 is returned.
int scripted_chooser(int mode, const std::string&, const std::string& button, int,
                     const std::string& start, char* out) {
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(button, "This is my Velkaro destination");
  g_chooser_starts.push_back(start);
  if (g_chooser_answer.empty()) return 0;
  std::strcpy(out, g_chooser_answer.c_str());
  return 1;
}

class Dest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    // Script state is cleared so no answer or logged call carries over from an earlier test, and
    // the chooser in force before is kept for TearDown to restore.
    g_chooser_starts.clear();
    g_chooser_answer.clear();
    previous_ = set_folder_chooser(scripted_chooser);
  }
  void TearDown() override {
    set_folder_chooser(previous_);
    InstallerTest::TearDown();
  }
  // Passes d through the global dest_dir_path and returns what check_dest_path leaves there; the
  // same call sets stg.found_install.
  std::string examine(const std::string& d) {
    dest_dir_path = d;
    check_dest_path();
    return dest_dir_path;
  }

  temp_dir root;
  folder_chooser_fn previous_ = nullptr;
};

// Apart from the trailing separator, the path is cut after its last separator, so
// "/home/user/games/" gives "/home/user/"; a folder directly under root, and root itself, come
// back unchanged.
TEST_F(Dest, ParentIsCutAfterTheLastInnerSeparator) {
  EXPECT_EQ(dest_parent_of("/home/user/games/"), "/home/user/");
  EXPECT_EQ(dest_parent_of("/home/"), "/home/");
  EXPECT_EQ(dest_parent_of("/"), "/");
  EXPECT_EQ(dest_parent_of("/a/b"), "/a/");
}

TEST_F(Dest, FolderHoldingAnInstallationIsKept) {
  make_install(root / "Brennick/");
  EXPECT_EQ(examine(root / "Brennick/"), root / "Brennick/");
  EXPECT_EQ(stg.found_install, 1);
  // Without the trailing separator it is completed.
  EXPECT_EQ(examine(root / "Brennick"), root / "Brennick/");
  EXPECT_EQ(stg.found_install, 1);
}

TEST_F(Dest, EmptyOrPartialFolderGetsTheNewFolderAppended) {
  mkdir((root / "empty").c_str(), 0755);
  EXPECT_EQ(examine(root / "empty/"), root / "empty/Velkaro/");
  EXPECT_EQ(stg.found_install, 0);
  make_install(root / "three/", 3);
  EXPECT_EQ(examine(root / "three/"), root / "three/Velkaro/");
  EXPECT_EQ(stg.found_install, 0);
  // Examined again while Velkaro/ does not exist: the same path.
  EXPECT_EQ(examine(root / "three/Velkaro/"), root / "three/Velkaro/");
}

// A missing folder or a file is replaced by its parent, which is then judged like any other
// folder; this is why examining three/Velkaro/ before it exists gives back the same path.
TEST_F(Dest, MissingFolderOrAFileIsReplacedByItsParent) {
  make_install(root / "Brennick/");
  EXPECT_EQ(examine(root / "Brennick/gone/"), root / "Brennick/");
  EXPECT_EQ(stg.found_install, 1);
  write_file(root / "Brennick/a-file", "x");
  EXPECT_EQ(examine(root / "Brennick/a-file"), root / "Brennick/");
  EXPECT_EQ(stg.found_install, 1);
  write_file(root / "plain/a-file", "x");
  EXPECT_EQ(examine(root / "plain/a-file"), root / "plain/Velkaro/");
  EXPECT_EQ(stg.found_install, 0);
  // Only one step up is taken: no/ is missing too, yet it gets Velkaro/ appended instead of being
  // climbed past.
  EXPECT_EQ(examine(root / "no/such/"), root / "no/Velkaro/");
}

// Only folders of exactly the four names, directly inside, mark an
// installation; a path or a name that merely holds one of the words never
// does, so an unrelated folder is not updated in place.
TEST_F(Dest, OnlyTheFourFoldersByTheirExactNamesMarkAnInstallation) {
  const struct {
    const char* name;
    std::vector<std::string> entries;  // folders end in '/'
    int found;
  } rows[] = {
      {"Output", {"Profiles/", "Instructions/", "Resources/"}, 0},
      {"similar", {"My Profiles/", "Instructions/", "Output/", "Resources/"}, 0},
      {"lower", {"profiles/", "Instructions/", "Output/", "Resources/"}, 0},
      {"file", {"Profiles", "Instructions/", "Output/", "Resources/"}, 0},
      {"deeper", {"x/Profiles/", "Instructions/", "Output/", "Resources/"}, 0},
      {"longer", {"ProfilesOld/", "Instructions/", "Output/", "Resources/"}, 0},
      {"exact", {"Profiles/", "Instructions/", "Output/", "Resources/", "Other/"}, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string folder = root / (std::string(r.name) + "/");
    for (const std::string& e : r.entries) {
      // Entries ending in '/' become folders through a keep file inside; the "file" row writes
      // Profiles as a plain file, which does not count.
      if (e.back() == '/')
        write_file(folder + e + "keep", "");
      else
        write_file(folder + e, "");
    }
    EXPECT_EQ(examine(folder), r.found ? folder : folder + "Velkaro/");
    EXPECT_EQ(stg.found_install, r.found);
  }
}

// The destination is made absolute and clean from its text alone.
TEST_F(Dest, DestinationIsCleanedBeforeUse) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Relative rows resolve against the working folder, so it is moved to root; here already ends in
  // a separator, as the "." row shows.
  ASSERT_EQ(chdir(root.path().c_str()), 0);
  const std::string here = root.path();
  const std::string up = dest_parent_of(here);
  const struct {
    const char* given;
    std::string clean;
  } rows[] = {
      {".", here},
      {"./", here},
      {"..", up},
      {"../x", up + "x/"},
      {"a//b/./c/../d", here + "a/b/d/"},
      {"/a/b/../../..", "/"},
      {"/a\\b:c//", "/a/b/c/"},
      {"/a/./b/.", "/a/b/"},
      {"", ""},
      {"/a/\x01/", ""},
  };
  // The rows show doubled separators merged and "." dropped. ".." removes the folder before it but
  // never climbs above root, and backslash and colon are read as separators. Empty text or text
  // with a control character gives an empty result.
  for (const auto& r : rows) EXPECT_EQ(clean_dest(r.given), r.clean) << r.given;
  // The loop uses only EXPECT, so failing rows still reach this line and the working folder is put
  // back.
  ASSERT_EQ(chdir(cwd), 0);
}

// "-path ." from inside an installation updates that installation, and
// "-path ../x" names the folder beside; neither is kept with its steps.
TEST_F(Dest, PathArgumentFromInsideAnInstallation) {
  make_install(root / "Brennick/");
  mkdir((root / "x").c_str(), 0755);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((root / "Brennick").c_str()), 0);
  const char* dot[] = {"prog", "-path", "."};
  settle_destination(3, dot);
  // Copied now because the second settle_destination overwrites dest_dir_path and
  // stg.found_install.
  const std::string from_dot = dest_dir_path;
  const int found_dot = stg.found_install;
  const char* beside[] = {"prog", "-path", "../x"};
  settle_destination(3, beside);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(from_dot, root / "Brennick/");
  EXPECT_EQ(found_dot, 1);
  EXPECT_EQ(dest_dir_path, root / "x/Velkaro/");
  // Only "../x" reaches the chooser; its scripted answer is empty, so it cancels and the examined
  // x/Velkaro/ stands.
  EXPECT_TRUE(g_chooser_starts.size() == 1u);  // no installation in x: asked once
}

TEST_F(Dest, UnusableDestinationFallsBackToHome) {
  const std::string cases[] = {"", "/tmp/a\nb/", "/" + std::string(450, 'x') + "/"};
  for (const std::string& c : cases) {
    // The size is traced instead of the text, which holds a newline or runs to hundreds of
    // characters.
    SCOPED_TRACE(c.size());
    EXPECT_EQ(examine(c), home / "Velkaro/");
    EXPECT_TRUE(alerts.alerts().empty());
  }
}

TEST_F(Dest, RelativeFolderIsTakenFromTheCurrentFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  make_install(root / "rel/");
  ASSERT_EQ(chdir(root.path().c_str()), 0);
  const std::string got = examine("rel");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(got, root / "rel/");
  EXPECT_EQ(stg.found_install, 1);
}

// The first pick cancels, returning 0 with dest_dir_path untouched; the second stores the answer
// and examines it. Both calls open at root/start/ because the cancelled pick changed nothing.
TEST_F(Dest, PickingSetsAndExaminesCancellingChangesNothing) {
  make_install(root / "Brennick/");
  dest_dir_path = root / "start/";
  stg.found_install = 0;
  EXPECT_EQ(pick_dest_path(), 0);
  EXPECT_EQ(dest_dir_path, root / "start/");
  g_chooser_answer = root / "Brennick/";
  EXPECT_EQ(pick_dest_path(), 1);
  EXPECT_EQ(dest_dir_path, root / "Brennick/");
  EXPECT_EQ(stg.found_install, 1);
  EXPECT_EQ(g_chooser_starts, (std::vector<std::string>{root / "start/", root / "start/"}));
}

TEST_F(Dest, StartSettlesTheDestination) {
  make_install(root / "Brennick/");
  mkdir((root / "empty").c_str(), 0755);
  struct row {
    std::vector<const char*> args;
    int always_ask;
    std::string remembered;
    std::string dest;
    size_t chooser_calls;
  };
  const std::string inst = root / "Brennick/";
  const std::string empty = root / "empty/";
  // A remembered installation is kept without asking, while a folder without one gets Velkaro/ and
  // one chooser call. -path overrides only in that exact spelling and only with a value after it.
  // With always_ask_dir the chooser is asked twice, and when both calls cancel the remembered path
  // is left as is.
  const row rows[] = {
      {{"prog"}, 0, inst, inst, 0},
      {{"prog"}, 0, empty, empty + "Velkaro/", 1},
      {{"prog", "-path", inst.c_str()}, 0, empty, inst, 0},
      {{"prog", "-path", empty.c_str()}, 0, inst, empty + "Velkaro/", 1},
      {{"prog", "-path"}, 0, inst, inst, 0},
      {{"prog", "--path", empty.c_str()}, 0, inst, inst, 0},
      {{"prog", "-PATH", empty.c_str()}, 0, inst, inst, 0},
      {{"prog"}, 1, empty, empty, 2},  // cancelled twice: never examined
      {{"prog"}, 1, inst, inst, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.args.size()) + " " + r.remembered);
    // Globals carry over between rows, so the chooser log, found_install, the ask flag and the
    // remembered path are reset for each row.
    g_chooser_starts.clear();
    stg.found_install = 0;
    stg.always_ask_dir = r.always_ask;
    dest_dir_path = r.remembered;
    settle_destination(static_cast<int>(r.args.size()), r.args.data());
    EXPECT_EQ(dest_dir_path, r.dest);
    EXPECT_EQ(g_chooser_starts.size(), r.chooser_calls);
  }
}

TEST_F(Dest, InstallerStartReadsPreferencesAndLogsFolders) {
  make_install(root / "Brennick/");
  write_file(home / ".velkaro/Velkaro Installer.prf",
             "I\n8500 version\n_dest_dir_path " + root / "x/..//Brennick/." +
                 "\n_stream_count 2\n");
  // A fresh stg_struct ensures every field checked below comes from installer_start and the
  // preference file, not from earlier tests.
  stg = stg_struct{};
  const char* argv[] = {"prog"};
  installer_start(1, argv);
  // The remembered "x/..//Brennick/." is cleaned to Brennick/, which holds an installation.
  EXPECT_EQ(dest_dir_path, root / "Brennick/");
  EXPECT_EQ(stg.found_install, 1);
  EXPECT_EQ(stg.stream_count, 2);
  EXPECT_EQ(stg.num_servers, -1);
  EXPECT_EQ(stg.file_action, 3);
  EXPECT_EQ(stg.rename_folder, 1);
  EXPECT_EQ(stg.download_os, 3);
  EXPECT_EQ(install_name, "Not Yet Scanned");
  EXPECT_EQ(stls[603], "OK");
  EXPECT_FALSE(temp_path.empty());
  // Cleared so the next installer_start reads the rewritten preference file.
  pref_installer_loaded = 0;

  // Asked at start and cancelled: the remembered folder is still clean.
  write_file(home / ".velkaro/Velkaro Installer.prf",
             "I\n8500 version\n_always_ask_dir 1\n_dest_dir_path " + root / "a/./b//" + "\n");
  installer_start(1, argv);
  // Both chooser calls cancel, so the path is cleaned but not examined and gets no Velkaro/
  // appended.
  EXPECT_EQ(dest_dir_path, root / "a/b/");
  pref_installer_loaded = 0;
}

}  // namespace
