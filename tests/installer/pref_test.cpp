#include "installer/pref.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/io_utils.h"
#include "foundation/xtim.h"
#include "installer_fixture.h"
#include "shell/qz_mnw.h"
#include "support/fifo_unblocker.h"
#include "support/log_capture.h"
#include "support/zip_builder.h"

namespace {

class Pref : public InstallerTest {
 protected:
  std::string file() const { return home / ".velkaro/Velkaro Installer.prf"; }
  void write_prefs(const std::string& body, const std::string& header = "I\n8500 version\n") {
    write_file(file(), header + body);
  }
  void load() { pref.IO_set(kPrefInstallerSet, 0); }
  void store() { pref.IO_set(kPrefInstallerSet, 1); }
};

TEST_F(Pref, FileLivesInTheSettingsFolderOfHome) {
  EXPECT_EQ(pref_class::path_of(kPrefInstallerSet), file());
  EXPECT_EQ(pref_class::path_of(kPrefWindowSet), "Resources:preferences:Res Brennick.prf");
}

TEST_F(Pref, WithoutAFileEveryFieldKeepsItsDefault) {
  dest_dir_path = home.path();
  load();
  EXPECT_EQ(stg.download_os, 3);
  EXPECT_EQ(stg.rename_folder, 1);
  EXPECT_EQ(stg.use_max_cpu, 0);
  EXPECT_EQ(stg.stream_count, 0);
  EXPECT_EQ(stg.log_actions, 0);
  EXPECT_EQ(stg.always_ask_dir, 0);
  EXPECT_EQ(dest_dir_path, home.path());
  EXPECT_EQ(http.proxy_host, "");
  EXPECT_EQ(http.proxy_port_int, 0);
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST_F(Pref, WrittenFileReadsBackTheSameValues) {
  stg.download_os = 5;
  stg.use_max_cpu = 1;
  stg.rename_folder = 0;
  stg.stream_count = 4;
  stg.log_actions = 1;
  stg.always_ask_dir = 1;
  dest_dir_path = "/home/a b/Brennick/";
  http.proxy_host = "proxy.example";
  http.proxy_port = "8080";
  http.proxy_port_int = 3128;
  store();
  EXPECT_EQ(read_file(file()),
            "I\n8500 version\n_download_os 5\n_use_max_cpu 1\n_rename_folder 0\n"
            "_stream_count 4\n_log_actions 1\n_always_ask_dir 1\n"
            "_dest_dir_path /home/a b/Brennick/\n_proxy_host proxy.example\n"
            "_proxy_port 8080\n_proxy_port_int 3128\n");

  installer_defaults();
  stg.log_actions = 0;
  dest_dir_path.clear();
  http.proxy_host.clear();
  http.proxy_port.clear();
  http.proxy_port_int = 0;
  load();
  EXPECT_EQ(stg.download_os, 5);
  EXPECT_EQ(stg.use_max_cpu, 1);
  EXPECT_EQ(stg.rename_folder, 0);
  EXPECT_EQ(stg.stream_count, 4);
  EXPECT_EQ(stg.log_actions, 1);
  EXPECT_EQ(stg.always_ask_dir, 1);
  EXPECT_EQ(dest_dir_path, "/home/a b/Brennick/");
  EXPECT_EQ(http.proxy_host, "proxy.example");
  EXPECT_EQ(http.proxy_port, "8080");
  EXPECT_EQ(http.proxy_port_int, 3128);
}

TEST_F(Pref, EmptyTextsAreNotWrittenAndStayAtTheirDefaults) {
  write_prefs("");
  load();
  store();
  EXPECT_EQ(read_file(file()),
            "I\n8500 version\n_download_os 3\n_use_max_cpu 0\n_rename_folder 1\n"
            "_stream_count 0\n_log_actions 0\n_always_ask_dir 0\n_proxy_port_int 0\n");
}

// A folder name may hold a line end; written as it stands it would split
// the line and plant a tag of its own.
TEST_F(Pref, TextHoldingALineEndIsNotWritten) {
  dest_dir_path = "/home/x\n_always_ask_dir 1\n/";
  store();
  const std::string text = read_file(file());
  EXPECT_EQ(text.find("_dest_dir_path"), std::string::npos);
  EXPECT_EQ(text.find("_always_ask_dir 1"), std::string::npos);
}

TEST_F(Pref, ValuesAreReadAsTheFileHasThem) {
  struct row {
    const char* body;
    int use_max_cpu;
    int stream_count;
    const char* dest;
  };
  const row rows[] = {
      // A switch is on for any number but 0, and held as 1.
      {"_use_max_cpu yes\n", 0, 0, ""},
      {"_use_max_cpu 12abc\n", 1, 0, ""},
      {"_use_max_cpu -7\n", 1, 0, ""},
      {"_use_max_cpu +7\n", 1, 0, ""},
      {"_use_max_cpu 99999999999999\n", 1, 0, ""},
      {"_use_max_cpu -99999999999999\n", 1, 0, ""},
      {"_use_max_cpu 0\n", 0, 0, ""},
      {"_use_max_cpu\n", 0, 0, ""},
      {"_stream_count 2\n_stream_count 4\n", 0, 4, ""},
      {"_dest_dir_path /home/a b/Brennick/  \r\n", 0, 0, "/home/a b/Brennick/  "},
      {"\n\n   _stream_count\t3\n\t_dest_dir_path /x/\n", 0, 3, "/x/"},
      {"_dest_dir_path\n", 0, 0, ""},
      {"_unknown 5\n_Stream_count 9\n_stream_count 1\n", 0, 1, ""},
      {"_stream_count -1\n", 0, 0, ""},  // held within the four streams
      {"_stream_count 9\n", 0, 4, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body);
    installer_defaults();
    dest_dir_path = "/before/";
    write_prefs(r.body);
    load();
    EXPECT_EQ(stg.use_max_cpu, r.use_max_cpu);
    EXPECT_EQ(stg.stream_count, r.stream_count);
    if (std::string(r.body).find("_dest_dir_path") != std::string::npos)
      EXPECT_EQ(dest_dir_path, r.dest);
    else
      EXPECT_EQ(dest_dir_path, "/before/");
  }
}

TEST_F(Pref, FileWithAnotherHeaderIsIgnoredWhole) {
  const char* headers[] = {"I\n8400 version\n", "i\n8500 version\n", "X\n8500\n", "I\n", ""};
  for (const char* h : headers) {
    SCOPED_TRACE(h);
    installer_defaults();
    write_prefs("_download_os 1\n_stream_count 2\n", h);
    load();
    EXPECT_EQ(stg.download_os, 3);
    EXPECT_EQ(stg.stream_count, 0);
  }
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST_F(Pref, PortTextWithoutItsNumberUsesNoProxy) {
  write_prefs("_proxy_host proxy.example\n_proxy_port 8080\n");
  load();
  EXPECT_EQ(http.proxy_port, "8080");
  EXPECT_EQ(http.proxy_port_int, 0);
  EXPECT_FALSE(http.UseProxy("files.example", 80));
}

TEST_F(Pref, StoredAtExitOnlyOnceReadInThisRun) {
  pref_installer_loaded = 0;
  stg.stream_count = 3;
  pref_store_at_exit();
  EXPECT_FALSE(file_exists(file()));
  load();
  EXPECT_EQ(pref_installer_loaded, 1);
  stg.stream_count = 3;
  pref_store_at_exit();
  EXPECT_NE(read_file(file()).find("_stream_count 3\n"), std::string::npos);
  pref_installer_loaded = 0;
}

// What a hand-edited file holds is brought to what the installer can work
// with, so the preferences window shows what is in effect.
TEST_F(Pref, SettingsAreHeldToTheirRangesWhenRead) {
  const struct {
    const char* body;
    int download_os, rename_folder, log_actions, always_ask_dir, port_int;
    const char* port;
  } rows[] = {
      {"_download_os 0\n", 3, 1, 0, 0, 0, ""},
      {"_download_os 6\n_rename_folder 0\n", 3, 0, 0, 0, 0, ""},
      {"_download_os -2\n_log_actions 5\n", 3, 1, 1, 0, 0, ""},
      {"_download_os 1\n_always_ask_dir -1\n", 1, 1, 0, 1, 0, ""},
      {"_download_os 5\n_rename_folder 2\n", 5, 1, 0, 0, 0, ""},
      {"_proxy_port 8080\n_proxy_port_int 8080\n", 3, 1, 0, 0, 8080, "8080"},
      {"_proxy_port 65535\n_proxy_port_int 65535\n", 3, 1, 0, 0, 65535, "65535"},
      {"_proxy_port 70000\n_proxy_port_int 70000\n", 3, 1, 0, 0, 0, ""},
      {"_proxy_port 80a\n_proxy_port_int -1\n", 3, 1, 0, 0, 0, ""},
      {"_proxy_port 0\n_proxy_port_int 0\n", 3, 1, 0, 0, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    installer_defaults();
    stg.log_actions = 0;
    http.proxy_port.clear();
    http.proxy_port_int = 0;
    write_prefs(r.body);
    load();
    EXPECT_EQ(stg.download_os, r.download_os);
    EXPECT_EQ(stg.rename_folder, r.rename_folder);
    EXPECT_EQ(stg.log_actions, r.log_actions);
    EXPECT_EQ(stg.always_ask_dir, r.always_ask_dir);
    EXPECT_EQ(http.proxy_port_int, r.port_int);
    EXPECT_EQ(http.proxy_port, r.port);
  }
  EXPECT_FALSE(http.UseProxy("files.example", 80));
}

// Something at the file's place that is not a regular file is neither read
// nor written, nothing waits on it, and at the end the user is told.
TEST_F(Pref, SomethingNotARegularFileIsNeitherReadNorWritten) {
  const std::string folder = home / ".velkaro/";
  for (const char* kind : {"pipe", "device", "folder"}) {
    SCOPED_TRACE(kind);
    std::filesystem::remove_all(folder);
    mkdir(folder.c_str(), 0700);
    alerts.clear();
    installer_defaults();
    std::unique_ptr<fifo_unblocker> guard;
    if (std::string(kind) == "pipe") {
      guard = std::make_unique<fifo_unblocker>(file(), true);
      ASSERT_TRUE(guard->made());
    } else if (std::string(kind) == "device") {
      ASSERT_EQ(symlink("/dev/null", file().c_str()), 0);
    } else {
      write_file(file() + "/inside", "");
    }
    stg.stream_count = 2;
    load();
    EXPECT_EQ(stg.stream_count, 2);
    store();
    if (guard) {
      EXPECT_FALSE(guard->fired());
    }
    guard.reset();
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].kind, 1);
    EXPECT_EQ(alerts.alerts()[0].lines[0], "I could not save your preferences!");
    EXPECT_EQ(alerts.alerts()[0].lines[2], file());
    struct stat st;
    ASSERT_EQ(lstat(file().c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    // Nothing left beside it.
    const auto entries = std::distance(std::filesystem::directory_iterator(folder),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1);
  }
}

// The file is written beside its place and renamed over it: the old file
// is never truncated in place (a second name for it keeps the old text),
// and a link is followed to the file it names.
TEST_F(Pref, WrittenBesideAndRenamedOver) {
  write_prefs("_stream_count 1\n");
  ASSERT_EQ(link(file().c_str(), (home / "old.prf").c_str()), 0);
  stg.stream_count = 3;
  store();
  EXPECT_EQ(read_file(home / "old.prf"), "I\n8500 version\n_stream_count 1\n");
  EXPECT_NE(read_file(file()).find("_stream_count 3\n"), std::string::npos);
  EXPECT_EQ(tree_listing(home / ".velkaro/").size(), 1u);

  const std::string kept = home / "kept.prf";
  write_file(kept, "I\n8500 version\n");
  ASSERT_EQ(unlink(file().c_str()), 0);
  ASSERT_EQ(symlink(kept.c_str(), file().c_str()), 0);
  store();
  struct stat st;
  ASSERT_EQ(lstat(file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(read_file(kept).find("_stream_count 3\n"), std::string::npos);
  EXPECT_TRUE(alerts.alerts().empty());
}

// A link of the user's whose target is missing is told in the log: which
// link, where it leads, and that it leads nowhere, once although reading
// and saving both meet it. Saving makes the file it names where the folder
// it leads into is there; where not, nothing is made and the user is told.
// Of two links leading one to the other, the one whose target is missing
// is named. A link to a folder that is there, only without the file, is a
// first run and nothing to tell.
TEST_F(Pref, ALinkThatLeadsNowhereIsToldOnceInTheLog) {
  const struct {
    const char* what;
    const char* link;    // in the home folder
    const char* target;  // written as is; "~/" stands for the home folder
    const char* hop;     // "": none; else a link in the home folder that `link` leads to
    const char* told;    // "": nothing; else the end of the line told
    const char* made;    // in the home folder: the file saving makes; "": none
  } rows[] = {
      {"the file's link, the folder it leads into there", ".velkaro/Velkaro Installer.prf",
       "~/dotfiles/velkaro.prf", "", "saving the settings makes the file there",
       "dotfiles/velkaro.prf"},
      {"the file's link, the folder it leads into missing", ".velkaro/Velkaro Installer.prf",
       "~/dotfiles/gone/velkaro.prf", "", "the settings are neither read nor saved through it",
       ""},
      {"the settings folder's link, relative", ".velkaro", "dotfiles/velkaro", "",
       "the settings are neither read nor saved through it", ""},
      {"a link to a link that leads nowhere", ".velkaro/Velkaro Installer.prf",
       "~/dotfiles/velkaro.prf", "hop", "saving the settings makes the file there",
       "dotfiles/velkaro.prf"},
      {"the settings folder's link to a folder without the file", ".velkaro", "dotfiles", "", "",
       "dotfiles/Velkaro Installer.prf"},
  };
  int row_number = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string user_home = home / ("row" + std::to_string(row_number++) + "/");
    ASSERT_TRUE(std::filesystem::create_directories(user_home + ".velkaro"));
    ASSERT_TRUE(std::filesystem::create_directories(user_home + "dotfiles"));
    setenv("HOME", user_home.c_str(), 1);
    std::string target = r.target;
    if (target.rfind("~/", 0) == 0) target = user_home + target.substr(2);
    const std::string link = user_home + r.link;
    std::filesystem::remove(link);
    std::string dangling = link;
    if (*r.hop) {
      dangling = user_home + r.hop;
      ASSERT_EQ(symlink(target.c_str(), dangling.c_str()), 0);
      ASSERT_EQ(symlink(dangling.c_str(), link.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
    // Named as the walk finds it, past any link above the test's folder.
    const std::filesystem::path at(dangling);
    const std::string named =
        (std::filesystem::canonical(at.parent_path()) / at.filename()).string();

    log_capture log;
    alerts.clear();
    installer_defaults();
    load();
    store();
    std::vector<std::string> told;
    std::istringstream lines(log.text());
    for (std::string line; std::getline(lines, line);)
      if (line.find("leads nowhere") != std::string::npos) told.push_back(line);
    if (*r.told) {
      ASSERT_EQ(told.size(), 1u) << log.text();
      EXPECT_EQ(told[0], "Preferences: " + named + " is a link to '" + target +
                             "', which leads nowhere; " + r.told);
    } else {
      EXPECT_TRUE(told.empty()) << log.text();
    }
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (*r.made) {
      EXPECT_NE(read_file(user_home + r.made).find("_stream_count 0\n"), std::string::npos);
      EXPECT_TRUE(alerts.alerts().empty());
    } else {
      EXPECT_EQ(tree_listing(user_home + "dotfiles").size(), 0u);
      ASSERT_EQ(alerts.alerts().size(), 1u);
      EXPECT_EQ(alerts.alerts()[0].lines[0], "I could not save your preferences!");
    }
  }
}

// Acts as the user `uid` (as its effective id) while it lives, so that
// its links are the "own" ones and root's are root's; root's power over
// permissions stays, so the folders above a test's own need not be opened
// to everyone. Only root can; acting() says whether it does.
class acting_as {
 public:
  explicit acting_as(uid_t uid) {
    if (geteuid() != 0 || setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0)
      return;
    // The effective capabilities went with the effective id 0; those over
    // permissions come back from the permitted set.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    acting_ = syscall(SYS_capget, &head, data) == 0;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective |= 1u << cap;
    acting_ = acting_ && syscall(SYS_capset, &head, data) == 0;
    if (!acting_) restore();
  }
  ~acting_as() {
    if (acting_) restore();
  }
  acting_as(const acting_as&) = delete;
  acting_as& operator=(const acting_as&) = delete;
  bool acting() const { return acting_; }

 private:
  static void restore() {
    if (setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) std::abort();
  }
  bool acting_ = false;
};

// The settings folder, or the file itself, may be the user's link to a
// folder of dotfiles, with the absolute target that
// `ln -s ~/dotfiles/velkaro ~/.velkaro` writes: where the home folder is
// reached through root's link (home -> data/home), that target passes it.
// The user's own links and root's are followed, one by one along the whole
// path. Another user's link anywhere on that way is not: the file it leads
// to is neither read nor replaced, and at the end the user is told which
// link stopped it, and whose it is. As root the test acts as another user;
// without root, the rows that need root's or another user's link are
// skipped, and the test says so.
TEST_F(Pref, TheUsersOwnLinksAndRootsAreFollowed) {
  const bool root = geteuid() == 0;
  const uid_t user = root ? static_cast<uid_t>(stranger_uid()) : geteuid();
  const uid_t other = static_cast<uid_t>(stranger_uid() + 1);
  const struct {
    const char* what;
    const char* link_at;  // "file" or "folder"
    bool via_root;        // the home folder is reached through root's link
    const char* foreign;  // another user's link: "" none, "link" the settings link
                          // itself, "hop" the one the own link leads to, "way" one
                          // on the own link target's way
  } rows[] = {
      {"own link at the file, through root's link", "file", true, ""},
      {"own link for the folder, through root's link", "folder", true, ""},
      {"own link at the file", "file", false, ""},
      {"own link for the folder", "folder", false, ""},
      {"another user's link at the file", "file", true, "link"},
      {"another user's link for the folder", "folder", true, "link"},
      {"own link at the file leading to another user's link", "file", true, "hop"},
      {"own link at the file, another user's link on its way", "file", true, "way"},
      {"own link for the folder, another user's link on its way", "folder", true, "way"},
  };
  std::vector<std::string> skipped;
  int row_number = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string foreign = r.foreign;
    if (!root && (r.via_root || !foreign.empty())) {
      skipped.push_back(r.what);
      continue;
    }
    const std::string base = home / ("row" + std::to_string(row_number++) + "/");
    const std::string real = base + "data/home/u/";
    ASSERT_TRUE(std::filesystem::create_directories(real + "dotfiles/velkaro"));
    std::string user_home = real;
    if (r.via_root) {
      ASSERT_EQ(symlink("data/home", (base + "home").c_str()), 0);
      user_home = base + "home/u/";
    }
    setenv("HOME", user_home.c_str(), 1);
    const std::string target = real + "dotfiles/velkaro/" + kPrefFileName;
    write_file(target, "I\n8500 version\n_stream_count 4\n");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);

    // The links, written through the home folder as the user writes them.
    auto own_link = [&](const std::string& to, const std::string& at, uid_t owner) {
      ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0) << at;
      if (root) {
        ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
      }
    };
    // A link that is not followed is named where it stands, as the walk
    // found it: past root's link, below the real home folder.
    std::string dotfiles = user_home + "dotfiles/velkaro";
    std::string refused;
    if (foreign == "way") {
      own_link(real + "dotfiles", user_home + "shared", other);
      dotfiles = user_home + "shared/velkaro";
      refused = real + "shared";
    }
    const std::string folder = user_home + ".velkaro";
    const bool at_file = std::string(r.link_at) == "file";
    const std::string link = at_file ? folder + "/" + kPrefFileName : folder;
    const uid_t link_owner = foreign == "link" ? other : user;
    if (!at_file) {
      own_link(dotfiles, link, link_owner);
    } else {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      if (foreign == "hop") {
        own_link(target, user_home + "hop", other);
        own_link(user_home + "hop", link, link_owner);
        refused = real + "hop";
      } else {
        own_link(dotfiles + "/" + kPrefFileName, link, link_owner);
      }
    }
    if (foreign == "link") refused = real + link.substr(user_home.size());
    const bool followed = foreign.empty();
    alerts.clear();
    installer_defaults();
    {
      std::unique_ptr<acting_as> as;
      if (root) {
        as = std::make_unique<acting_as>(user);
        ASSERT_TRUE(as->acting());
      }
      load();
      EXPECT_EQ(stg.stream_count, followed ? 4 : 0);
      EXPECT_TRUE(alerts.alerts().empty());
      stg.stream_count = 2;
      store();
    }

    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(tree_listing(real + "dotfiles/velkaro").size(), 1u);  // nothing left beside it
    if (followed) {
      EXPECT_NE(read_file(target).find("_stream_count 2\n"), std::string::npos);
      EXPECT_TRUE(alerts.alerts().empty());
    } else {
      EXPECT_EQ(read_file(target), "I\n8500 version\n_stream_count 4\n");
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      ASSERT_EQ(alerts.alerts().size(), 1u);
      EXPECT_EQ(alerts.alerts()[0].kind, 1);
      EXPECT_EQ(alerts.alerts()[0].lines[0], "I could not save your preferences!");
      EXPECT_EQ(alerts.alerts()[0].lines[2], folder + "/" + kPrefFileName);
      const std::string& why = alerts.alerts()[0].lines[3];
      EXPECT_EQ(why.rfind("It is reached through " + refused + ", a link that belongs to the user ",
                          0),
                0u)
          << why;
      EXPECT_NE(why.find("id " + std::to_string(other)), std::string::npos) << why;
    }
  }
  if (!skipped.empty())
    GTEST_SKIP() << "only root can make root's or another user's link; " << skipped.size()
                 << " of " << std::size(rows) << " rows skipped";
}

// A saved file keeps the permission bits of the one it replaces, and while
// it is written nobody reads it whom the old file kept out: it may name a
// proxy host. Group bits stay only with the old file's group. The rows with
// another group need root, who gives the old file that group and, for the
// user who is not in it, acts as another user.
TEST_F(Pref, SavedFileKeepsTheModeOfTheFileItReplaces) {
  const bool root = geteuid() == 0;
  const gid_t other_group = static_cast<gid_t>(stranger_uid() + 1);
  const mode_t mask = umask(022);
  umask(mask);
  const struct {
    const char* what;
    int before;  // -1: no file yet
    bool other_group;
    bool saved_by_another_user;
    mode_t after;
  } rows[] = {
      {"readable by all", 0644, false, false, 0644},
      {"the user's only", 0600, false, false, 0600},
      {"readable by the group", 0640, false, false, 0640},
      {"set-user bit", 04755, false, false, 0755},
      {"set-group bit", 02660, false, false, 0660},
      {"no file yet", -1, false, false, 0600 & ~mask},
      {"readable by another group, saved by root", 0640, true, false, 0640},
      {"readable by a group the user is not in", 0640, true, true, 0600},
  };
  int skipped = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.other_group && !root) {
      ++skipped;
      continue;
    }
    std::filesystem::remove_all(home / ".velkaro");
    ASSERT_EQ(mkdir((home / ".velkaro").c_str(), 0700), 0);
    if (r.before >= 0) {
      write_prefs("_stream_count 1\n");
      ASSERT_EQ(chmod(file().c_str(), static_cast<mode_t>(r.before)), 0);
      if (r.other_group) {
        ASSERT_EQ(chown(file().c_str(), static_cast<uid_t>(-1), other_group), 0);
      }
    }
    stg.stream_count = 3;
    {
      std::unique_ptr<acting_as> as;
      if (r.saved_by_another_user) {
        as = std::make_unique<acting_as>(static_cast<uid_t>(stranger_uid()));
        ASSERT_TRUE(as->acting());
      }
      scan_class s(file(), 1);
      s.int_io(&stg.stream_count, "_stream_count");
      int written_beside = 0;
      for (const auto& entry : std::filesystem::directory_iterator(home / ".velkaro")) {
        if (entry.path().filename() == kPrefFileName) continue;
        ++written_beside;
        struct stat st;
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
      }
      EXPECT_EQ(written_beside, 1);
    }
    EXPECT_EQ(read_file(file()), "I\n8500 version\n_stream_count 3\n");
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, r.after);
    if (r.other_group && !r.saved_by_another_user) {
      EXPECT_EQ(st.st_gid, other_group);
    }
    EXPECT_TRUE(alerts.alerts().empty());
  }
  if (skipped)
    GTEST_SKIP() << "only root can give a file another group; " << skipped << " of "
                 << std::size(rows) << " rows skipped";
}

TEST_F(Pref, WindowSetIsClampedAfterReading) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(home.path().c_str()), 0);
  const mnw_struct saved_mnw = mnw;
  const float saved_fm = xtim.prd_FM, saved_ui = xtim.prd_UI;
  write_file(home / "Resources/preferences/Res Brennick.prf",
             "I\n8500 version\n_x_res_req 800\n_y_res_req 10000\n_lang 6\n_alias_req 4\n"
             "_prd_FM 0.5\n_prd_UI nan\n");
  pref.IO_set(kPrefWindowSet, 0);
  EXPECT_EQ(mnw.x_res_req, 1024);
  EXPECT_EQ(mnw.y_res_req, 768);
  EXPECT_EQ(mnw.lang, 0);
  EXPECT_EQ(mnw.alias_req, 4);
  EXPECT_FLOAT_EQ(xtim.prd_FM, 0.5f);
  EXPECT_EQ(xtim.prd_UI, 0.0f);
  pref.IO_set(kPrefWindowSet, 1);
  EXPECT_NE(read_file(home / "Resources/preferences/Res Brennick.prf")
                .find("_x_res_req 1024\n_y_res_req 768\n"),
            std::string::npos);
  mnw = saved_mnw;
  xtim.prd_FM = saved_fm;
  xtim.prd_UI = saved_ui;
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
