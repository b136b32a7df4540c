// The one opening of the installation folder, from the comparison of the
// list with the disk to the end of the installation, and the causes told
// when the folder cannot be had.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "engine/comparison.h"
#include "engine/extract.h"
#include "engine/install_root.h"
#include "engine/utils.h"
#include "foundation/io_errors.h"
#include "foundation/io_walk.h"
#include "install_fixture.h"
#include "support/ordinary_user.h"

namespace {

namespace fs = std::filesystem;

class one_opening : public install_test {
 public:
  using install_test::add;
  using install_test::alerts;

  // The running test, for the bodies that run as an ordinary user (plain
  // functions): set for every test, since each has a fixture of its own.
  static inline one_opening* self = nullptr;
  void SetUp() override {
    install_test::SetUp();
    self = this;
  }
  void TearDown() override {
    self = nullptr;
    install_test::TearDown();
  }

  // Writes a list of what add() listed and reads it as the screen does,
  // which compares it with dest_dir_path. read_directory's answer.
  int compare(dir_refusal* refusal = nullptr) {
    std::string body;
    for (size_t i = 0; i < release_files.size(); ++i) {
      const file_version_struct& v = release_files[i].back();
      body += "FILE 0 0 0 1 2 " + v.sig_want.str() + " " + v.path + "\n";
    }
    const std::string list = tmp + "directory.txt";
    write_file(list, "I\n840\nINSTALLER\n" + body);
    return read_directory(list, "scan", refusal);
  }
  // INSTALL as the screen runs it: the folders, the decisions, the files.
  make_dirs_result install() {
    next.reset_all_streams();
    const make_dirs_result made = make_dirs();
    if (made.err == 0 && choose_files() == 1) run();
    return made;
  }
  std::string trimmed(std::string p) {
    p.pop_back();
    return p;
  }
};

// What the comparison saw is what is installed: when another folder
// stands at the destination by INSTALL, or none, or one came where there
// was none, nothing is written anywhere, the run stops with its alert and
// does not report success.
TEST_F(one_opening, TheFolderComparedIsTheFolderInstalled) {
  const struct {
    const char* what;
    bool there_at_comparison;
    const char* then;  // "replace", "move" or "appear"
  } rows[] = {
      {"replaced by another folder", true, "replace"},
      {"moved away", true, "move"},
      {"a folder came where none was", false, "appear"},
  };
  const std::string moved = root / "moved";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    fs::remove_all(moved);
    add("Res/same.txt", "same");
    add("Res/new.txt", "new");
    if (r.there_at_comparison) {
      write_file(dest + "Res/same.txt", "same");
    } else {
      fs::remove_all(dest);
    }
    ASSERT_EQ(compare(), 3);
    const std::string then = r.then;
    if (then != "appear") {
      ASSERT_EQ(rename(trimmed(dest).c_str(), moved.c_str()), 0);
    }
    if (then == "replace") mkdir(dest.c_str(), 0755);
    if (then == "appear") write_file(dest + "Res/new.txt", "the user's own");
    const std::vector<std::string> there = tree_listing(dest);
    const std::vector<std::string> away = tree_listing(moved);
    alerts.clear();

    const make_dirs_result made = install();
    EXPECT_NE(made.err, 0) << log.text();
    EXPECT_EQ(stg.inst_error, 1);
    EXPECT_EQ(next.all_done, 0);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].lines[0],
              "The installation folder was moved or replaced while I was installing!");
    EXPECT_TRUE(engine_env::calls.empty());
    EXPECT_EQ(tree_listing(dest), there);
    EXPECT_EQ(tree_listing(moved), away);
    EXPECT_EQ(fs::exists(dest), then != "move");
  }
}

// A folder that is missing at the comparison is made at INSTALL, and the
// folder compared (the same one, untouched) installs as it should.
TEST_F(one_opening, ANewFolderAndAnUntouchedOneInstall) {
  for (const bool there : {false, true}) {
    SCOPED_TRACE(there ? "there" : "missing");
    restart();
    if (!there) fs::remove_all(dest);
    add("Res/new.txt", "new");
    ASSERT_EQ(compare(), 3);
    EXPECT_EQ(install().err, 0);
    EXPECT_EQ(next.all_done, 1);
    EXPECT_TRUE(alerts.alerts().empty());
    EXPECT_EQ(read_file(dest + "Res/new.txt"), "new");
  }
}

// The questions about changed files, answered "keep" and counted.
int g_questions = 0;
int keeping_button(float x, float y, float, const std::string& label) {
  if (x == 96 && y == 53) ++g_questions;  // the first button of a question
  return label == "KEEP THE OLD FILE" ? 1 : 0;
}
void no_frame() {}
const question_seam_struct kKeeping = {keeping_button, no_frame};

// INSTALL, as one_opening runs it, with every question about a changed
// file answered "keep"; how many were asked. The folders must be made.
int questions_of_install() {
  g_questions = 0;
  set_question_seam(&kKeeping);
  const int err = one_opening::self->install().err;
  set_question_seam(nullptr);
  EXPECT_EQ(err, 0);
  return g_questions;
}

// The comparison finds no folder, and INSTALL fails where it opens the
// folder it made: the name is the user's own link to a drive that is not
// mounted, or a plain file. A folder holding a file the user changed then
// comes to the name. INSTALL writes nothing there until it has compared
// again, and then asks about the changed file before anything is written.
TEST_F(one_opening, AFailedInstallLeavesNothingUncomparedToWrite) {
  const std::string drive = root / "drive/Suite";
  const struct {
    const char* what;
    int err;                                 // the failed INSTALL's
    std::function<void(const std::string&)> at_name;  // what stands at the name first
    std::function<void(const std::string&)> comes;    // a folder comes there
  } rows[] = {
      {"the user's link to a drive that is not mounted", ENOENT,
       [&](const std::string& name) { ASSERT_EQ(symlink(drive.c_str(), name.c_str()), 0); },
       [&](const std::string&) { fs::create_directories(drive); }},
      {"a plain file", ENOTDIR, [](const std::string& name) { write_file(name, "a file"); },
       [](const std::string& name) {
         fs::remove(name);
         fs::create_directories(name);
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    fs::remove_all(root / "drive");
    fs::remove_all(dest);
    r.at_name(trimmed(dest));
    add("Res/mine.txt", "the release's");
    ASSERT_EQ(compare(), 3);
    ASSERT_EQ(release_files[0].back().sig_have, "NONE");
    EXPECT_EQ(install().err, r.err);

    r.comes(trimmed(dest));
    write_file(dest + "Res/mine.txt", "the user's own");
    alerts.clear();
    // INSTALL with the comparison of no folder: refused, nothing fetched.
    EXPECT_NE(install().err, 0);
    EXPECT_EQ(alerts.alerts().size(), 1u);
    EXPECT_TRUE(engine_env::calls.empty());
    EXPECT_EQ(read_file(dest + "Res/mine.txt"), "the user's own");

    // Compared again: the changed file is found, and asked about.
    ASSERT_EQ(compare(), 3);
    EXPECT_EQ(questions_of_install(), 1);
    EXPECT_EQ(read_file(dest + "Res/mine.txt"), "the user's own");
    EXPECT_TRUE(engine_env::calls.empty());
    if (fs::is_symlink(trimmed(dest))) fs::remove(trimmed(dest));  // restart() empties a folder
  }
}

// A release link that leads through a folder the user moved to another
// disk and linked back is checked through that link, as the user's
// programs will follow it, and installs.
TEST_F(one_opening, AReleaseLinkThroughTheUsersLinkedFolderInstalls) {
  for (const bool beneath : {true, false}) {
    SCOPED_TRACE(beneath ? "beneath" : "one name at a time");
    const bool saved = set_resolve_beneath_allowed(beneath);
    restart();
    const std::string moved_output = root / "disk2/Output";
    fs::remove_all(root / "disk2");
    write_file(moved_output + "/a.txt", "a");
    ASSERT_EQ(symlink(moved_output.c_str(), (dest + "Output").c_str()), 0);
    add_link("Resources/l/to_out", "../../Output/a.txt", "a");
    EXPECT_GT(run(), 0);
    set_resolve_beneath_allowed(saved);
    EXPECT_EQ(stg.inst_error, 0);
    EXPECT_EQ(next.all_done, 1);
    EXPECT_TRUE(alerts.alerts().empty()) << alerts.alerts()[0].lines[0];
    EXPECT_EQ(fs::read_symlink(dest + "Resources/l/to_out"), "../../Output/a.txt");
    EXPECT_EQ(engine_env::calls.size(), 1u);
  }
}

// The user's own link to a folder is followed only as far as every link on
// its target's way is the user's or root's: behind another user's link,
// inside the installation or outside it, nothing is written, and that
// link is named.
TEST_F(one_opening, AnOwnLinkThroughAnotherUsersLinkLeadsNowhere) {
  const std::string outside = root / "outside/";
  const struct {
    const char* what;
    std::string own_target;  // where the user's link Output leads
    std::string foreign;     // another user's link on that way, to `outside`
    bool inside;             // that link stands in the installation
  } rows[] = {
      {"inside the installation", "alt", dest + "alt", true},
      {"outside it", root / "mnt/d2", root / "mnt", false},
  };
  for (const bool beneath : {true, false}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.what) + (beneath ? ", beneath" : ", one name at a time"));
      const bool saved = set_resolve_beneath_allowed(beneath);
      restart();
      fs::remove_all(outside);
      fs::remove_all(root / "mnt");
      write_file(outside + "d2/old.txt", "outside old");
      write_file(outside + "d2/kept.txt", "outside kept");
      write_file(outside + "old.txt", "outside old");
      write_file(outside + "kept.txt", "outside kept");
      if (!foreign_symlink(trimmed(outside), r.foreign)) {
        set_resolve_beneath_allowed(saved);
        GTEST_SKIP() << "only root gives links away";
      }
      ASSERT_EQ(symlink(r.own_target.c_str(), (dest + "Output").c_str()), 0);
      add("Output/new.txt", "new");
      add("Output/kept.txt", "new kept");
      add("Output/old.txt", "", 0, 1);
      const std::vector<std::string> before = tree_listing(outside);
      run();
      set_resolve_beneath_allowed(saved);
      EXPECT_EQ(stg.inst_error, 1);
      EXPECT_EQ(next.all_done, 0);
      EXPECT_EQ(tree_listing(outside), before);
      ASSERT_FALSE(alerts.alerts().empty());
      EXPECT_EQ(alerts.alerts()[0].lines[0],
                "A link of another user stands inside the installation folder, so I cannot install this file!");
      // Named, as in the installation or on the way of the user's link.
      const std::string named =
          "The folder " + r.foreign +
          (r.inside ? " is a symbolic link" : ", reached through a link of yours in the installation,");
      EXPECT_EQ(alerts.alerts()[0].lines[1].rfind(named, 0), 0u) << alerts.alerts()[0].lines[1];
      unlink((dest + "Output").c_str());
      unlink(r.foreign.c_str());
    }
  }
}

// The alert about another user's link says in its first line where the
// link stands: it is the installation folder, a folder on the way to it,
// or a link inside it (met before anything is fetched, or while unpacking
// makes the folders on a file's way). It names the link by its whole path,
// its owner and where it leads, and advises what keeps the user's layout.
// Links that lead round in a loop are called a loop.
TEST_F(one_opening, LinkAlertsSayWhereTheLinkStands) {
  const std::string real = root / "real";
  const std::string owner = "the user id " + std::to_string(stranger_uid());
  auto link_line = [&](const std::string& link) {
    return "The folder " + link + " is a symbolic link of " + owner + " that leads to '" + real +
           "', and I never write through another user's link.";
  };
  const std::string keep_destination =
      "Please remove only that link, not what it leads to (I then make the folder in its place), "
      "or choose another destination.";
  auto choose = [](const std::string& folder) {
    return "Please choose the folder it leads to, " + folder +
           ", as the destination, or remove only the link (not what it leads to).";
  };
  const std::string inside =
      "A link of another user stands inside the installation folder, so I cannot install this "
      "file!";
  // Installs the listed Res/a.txt as the scheduler does, or unpacks it alone.
  auto scheduled = [this] {
    ASSERT_EQ(compare(), 3);
    install();
  };
  auto unpacked = [this] {
    const std::string zip = tmp + "a.zip";
    ASSERT_TRUE(build_zip(zip, {zip_file_entry("a.txt", "a")}));
    EXPECT_EQ(extract_and_delete_file(zip, dest + "Res/a.txt", md5_of("a")), kExtractLocalFail);
  };
  const struct {
    const char* what;
    std::string link;  // another user's link to `real`, "" for none
    std::string dest;  // the destination chosen
    std::function<void()> act;
    std::string lines[4];  // the alert's ("" not checked)
  } rows[] = {
      {"the installation folder",
       root / "theirs",
       root / "theirs/",
       [this] { compare(); },
       {"The installation folder itself is a link of another user, so I cannot install into it!",
        link_line(root / "theirs"), choose(real), "Install Location: " + root / "theirs"}},
      {"a folder on the way",
       root / "way",
       root / "way/Suite/",
       [this] { compare(); },
       {"A folder on the way to the installation folder is a link of another user, so I cannot "
        "install into it!",
        link_line(root / "way"), choose(real + "/Suite"), "Install Location: " + root / "way/Suite"}},
      {"inside (before the file is fetched)",
       dest + "Res",
       dest,
       scheduled,
       {inside, link_line(dest + "Res"), keep_destination, "It is needed for: " + dest + "Res/a.txt"}},
      {"inside (met while unpacking)",
       dest + "Res",
       dest,
       unpacked,
       {inside, link_line(dest + "Res"), keep_destination, "It is needed for: " + dest + "Res/a.txt"}},
      {"a loop",
       "",
       root / "loop/",
       [this] { compare(); },
       {"I cannot look into the folder you chose: the links on its way lead round in a loop!", "", "",
        "Please remove the link that closes the loop (only the link, not what it leads to), or "
        "choose another destination."}},
  };
  ASSERT_EQ(symlink((root / "loop").c_str(), (root / "loop").c_str()), 0);
  std::string skipped;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    dest_dir_path = dest;
    restart();
    fs::remove_all(real);
    fs::create_directories(real);
    if (!r.link.empty() && !foreign_symlink(real, r.link)) {
      skipped += std::string(skipped.empty() ? "" : "; ") + r.what;
      continue;
    }
    dest_dir_path = r.dest;
    add("Res/a.txt", "a");
    r.act();
    ASSERT_FALSE(alerts.alerts().empty());
    for (int i = 0; i < 4; ++i) {
      if (!r.lines[i].empty()) {
        EXPECT_EQ(alerts.alerts()[0].lines[i], r.lines[i]) << i;
      }
    }
    EXPECT_TRUE(fs::is_empty(real));
    if (!r.link.empty()) unlink(r.link.c_str());
  }
  if (!skipped.empty()) GTEST_SKIP() << "only root gives links away: skipped " << skipped;
}

// Links inside the installation that lead round in a loop are no changed
// files: nothing is asked about the files behind them, which are not
// installed, and the run ends with one alert that names the link where the
// loop begins, by its whole path, and calls it a loop.
TEST_F(one_opening, ALoopInsideTheInstallationIsNamedAndNeverComplete) {
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> links;  // below Resources/: name, target
    const char* file;    // the listed file behind the loop
    const char* named;   // the link the alert names
  } rows[] = {
      {"a link to itself", {{"data", "data"}}, "Resources/data/x.txt", "Resources/data"},
      {"two links to each other", {{"a", "b"}, {"b", "a"}}, "Resources/a/x.txt", "Resources/a"},
      {"a link to itself at the file's name", {{"self.txt", "self.txt"}}, "Resources/self.txt",
       "Resources/self.txt"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    add("Resources/ok.txt", "ok");
    add(r.file, "behind the loop");
    mkdir((dest + "Resources").c_str(), 0755);
    for (const auto& [name, target] : r.links)
      ASSERT_EQ(symlink(target, (dest + "Resources/" + name).c_str()), 0);
    ASSERT_EQ(compare(), 3);
    EXPECT_EQ(release_files[1].back().sig_have, kSigLoop);
    EXPECT_EQ(questions_of_install(), 0);
    EXPECT_EQ(read_file(dest + "Resources/ok.txt"), "ok");
    EXPECT_EQ(stg.inst_error, 1);
    EXPECT_EQ(next.all_done, 0);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].lines[0],
              "A link in the installation folder leads round in a loop: " + dest + r.named);
    EXPECT_EQ(alerts.alerts()[0].lines[1],
              "I could not install the file '" + dest + r.file + "' behind it.");
    EXPECT_EQ(alerts.alerts()[0].lines[3], "The installation is not complete.");
    for (const auto& [name, target] : r.links) unlink((dest + "Resources/" + name).c_str());
  }
  // What a comparison saw belongs to the list it compared: reading another
  // list forgets it, whether that list is used or not.
  ASSERT_EQ(compared_loops().size(), 1u);
  dir_refusal refusal;
  EXPECT_EQ(read_directory(root / "no-such-list.txt", "scan", &refusal), 2);
  EXPECT_TRUE(compared_loops().empty());
}

// A destination that stands there but cannot be opened is told with its
// cause, and its files are not taken as absent: nothing is offered to be
// installed over them.
TEST_F(one_opening, AFolderThatCannotBeComparedIsToldByItsCause) {
  add("Res/a.txt", "a");
  // A link that leads to itself.
  const std::string loop = root / "loop";
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  dest_dir_path = loop + "/";
  dir_refusal refusal;
  EXPECT_EQ(compare(&refusal), 2);
  EXPECT_EQ(refusal.why, kDirRefusedFolder);
  EXPECT_EQ(refusal.lines[1], "Error: " + error_str(ELOOP));
  EXPECT_EQ(release_files.size(), 0u);
  EXPECT_EQ(stg.disk_kb_req, 0.0f);

  // A folder the user may not read.
  dest_dir_path = dest;
  ASSERT_EQ(chmod(dest.c_str(), 0), 0);
  const int r = as_ordinary_user(
      [](const std::string&) {
        dir_refusal why;
        self->add("Res/a.txt", "a");
        if (self->compare(&why) != 2) return 1;
        if (why.why != kDirRefusedFolder) return 2;
        return why.lines[1] == "Error: " + error_str(EACCES) ? 0 : 3;
      },
      "");
  chmod(dest.c_str(), 0755);
  EXPECT_EQ(r, 0);

  // Another user's link on its way: that link is named.
  const std::string theirs = root / "theirs";
  if (!foreign_symlink(trimmed(dest), theirs)) GTEST_SKIP() << "only root gives links away";
  dest_dir_path = theirs + "/";
  alerts.clear();
  release_files.clear();
  add("Res/a.txt", "a");
  EXPECT_EQ(compare(&refusal), 2);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].lines[0],
            "The installation folder itself is a link of another user, so I cannot install into it!");
  EXPECT_NE(alerts.alerts()[0].lines[1].find(theirs), std::string::npos)
      << alerts.alerts()[0].lines[1];
}

// A folder above the installation made unreadable during the run is told
// as what it is, not as a folder moved or replaced, in the alert and on
// the idle screen.
TEST_F(one_opening, AFolderThatCannotBeLookedAtIsToldByItsCause) {
  add("Res/a.txt", "a");
  const std::string above = root / "above";
  dest = above + "/Suite/";
  fs::create_directories(dest);
  dest_dir_path = dest;
  const int r = as_ordinary_user(
      [](const std::string& folder) {
        if (self->compare() != 3) return 1;
        if (chmod(folder.c_str(), 0) != 0) return 2;
        self->alerts.clear();
        const make_dirs_result made = self->install();
        if (made.err != EACCES || self->alerts.alerts().size() != 1) return 3;
        const alert_record& a = self->alerts.alerts()[0];
        if (a.lines[0] != "I cannot look at the installation folder any more, so I stopped "
                          "installing.")
          return 4;
        if (a.lines[1] != "Error: " + error_str(EACCES)) return 5;
        // The screen, idle again, says the same.
        return made.reason == "I cannot look at the installation folder " + folder +
                                  "/Suite any more (" + error_str(EACCES) + ")"
                   ? 0
                   : 6;
      },
      above);
  chmod(above.c_str(), 0755);
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(fs::exists(dest + "Res"));
}

}  // namespace
