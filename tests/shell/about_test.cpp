// The about window's update check: the server list and the version
// decision, the downloading line, the Ed25519 check of a downloaded
// installer, and the whole self-update against a local web server.
#include "shell/about.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/http.h"
#include "foundation/io_utils.h"
#include "installer/qz_types.h"
#include "support/fault_server.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "support/program_state.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

std::string to_hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// A key pair of the test's own; its public half is the one updates are
// checked against while the object lives.
struct signing_key {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  signing_key() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  void use() const { set_update_public_key(to_hex(pk, sizeof pk)); }
  std::string sign(const std::string& data) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }
};

// Runs in a private folder that holds "Resources/preferences/".
struct about_fixture : program_test {
  void SetUp() override {
    char buf[4096];
    old_cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    write_file(work_ / "Resources/preferences/.keep", "");
  }
  void TearDown() override {
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd_;
  }
  temp_dir work_;
  std::string old_cwd_;
};

std::string server_list(const std::string& body, int version = 820) {
  return "I\n" + std::to_string(version) + "\nSERVERS\n" + body;
}

}  // namespace

TEST_F(about_fixture, VersionDecisions) {
  struct Case {
    const char* name;
    std::string list;
    int ins_state, is_beta;
    const char* status;  // when ins_state is 4
    const char* server;  // when ins_state is 1
  } cases[] = {
      {"same", server_list("FINAL_VERSION 85014\n"), 4, 0,
       "Your version of Velkaro is up to date.", ""},
      {"newer final",
       server_list("FINAL_VERSION 85015\nFINAL_INSTALLER_LIN dl.test /lin/new.zip\n"
                   "BETA_INSTALLER_LIN beta.test /b.zip\n"),
       1, 0, "", "dl.test"},
      {"newer beta",
       server_list("FINAL_VERSION 85013\nBETA_VERSION 85020\nBETA_INSTALLER_LIN beta.test "
                   "/b.zip\nFINAL_INSTALLER_LIN dl.test /f.zip\n"),
       1, 1, "", "beta.test"},
      {"newer beta, no installer line",
       server_list("FINAL_VERSION 85013\nBETA_VERSION 85020\n"), 4, 1,
       "There is a newer beta of Velkaro available; visit our website to download the "
       "update.",
       ""},
      {"own beta is the latest", server_list("FINAL_VERSION 85013\nBETA_VERSION 85014\n"), 4, 0,
       "You have the latest Velkaro beta.", ""},
      {"newer final, no installer line", server_list("FINAL_VERSION 90000\n"), 4, 0,
       "There is a new version of Velkaro available; visit our website to download the "
       "update.",
       ""},
      {"no version line", server_list("FINAL Velkaro 8.50\n"), 4, 0,
       "Can't connect to the net to find latest version.", ""},
      {"wrong header", server_list("FINAL_VERSION 85014\n", 819), 4, 0,
       "Can't connect to the net to find latest version.", ""},
  };
  for (const auto& c : cases) {
    write_file(work_ / "list.txt", c.list);
    about_state s;
    about_read_server_list("list.txt", &s);
    about_decide(&s);
    EXPECT_EQ(s.ins_state, c.ins_state) << c.name;
    EXPECT_EQ(s.is_beta, c.is_beta) << c.name;
    if (c.ins_state == 4) {
      EXPECT_EQ(s.err_msg, c.status) << c.name;
    } else {
      EXPECT_EQ(s.installer_server, c.server) << c.name;
      EXPECT_EQ(s.is_latest, 0) << c.name;
    }
  }
}

TEST_F(about_fixture, ServerListWords) {
  write_file(work_ / "list.txt",
             server_list("BETA 8.51b1\nFINALLY 3\nBETA_VERSIONS 99999\nFINAL   Velkaro 8.51  \n"
                         "FINAL_INSTALLER_LIN  dl.test   /a path/new.zip\nFINAL_VERSION\t85100\n"
                         "unknown line\n"));
  about_state s;
  about_read_server_list("list.txt", &s);
  EXPECT_EQ(s.version_str_found, 1);
  EXPECT_EQ(s.version_str_net, "Velkaro 8.51");
  EXPECT_EQ(s.version_beta, -1);
  EXPECT_EQ(s.version_final, 85100);
  EXPECT_EQ(s.final_server, "dl.test");
  EXPECT_EQ(s.final_path, "/a path/new.zip");

  // A list that cannot be read leaves what an earlier one gave.
  about_read_server_list("missing.txt", &s);
  EXPECT_EQ(s.version_final, 85100);
}

TEST(AboutText, DownloadingLine) {
  EXPECT_EQ(about_download_text(0, -1), "Downloading the installer...");
  EXPECT_EQ(about_download_text(5, 0), "Downloading the installer...");
  EXPECT_EQ(about_download_text(0, 100), "Downloading the installer...0% complete");
  EXPECT_EQ(about_download_text(199, 400), "Downloading the installer...49% complete");
  EXPECT_EQ(about_download_text(400, 400), "Downloading the installer...100% complete");
}

TEST_F(about_fixture, SignatureCheck) {
  signing_key key, other;
  const std::string data = "an installer archive\n";
  write_file(work_ / "a.zip", data);
  write_file(work_ / "a.zip.sig", key.sign(data));
  write_file(work_ / "b.zip", "an installer archivE\n");
  write_file(work_ / "b.zip.sig", key.sign(data));
  write_file(work_ / "short.sig", key.sign(data).substr(0, 63));
  write_file(work_ / "empty.zip", "");
  write_file(work_ / "empty.zip.sig", key.sign(""));

  set_update_public_key(std::string(64, 'g'));  // not a key: nothing passes
  EXPECT_EQ(verify_signed_file("a.zip", "a.zip.sig"), kSigNoKey);
  set_update_public_key("abcd");
  EXPECT_EQ(verify_signed_file("a.zip", "a.zip.sig"), kSigNoKey);

  key.use();
  EXPECT_EQ(verify_signed_file("a.zip", "a.zip.sig"), kSigOk);
  EXPECT_EQ(verify_signed_file("empty.zip", "empty.zip.sig"), kSigOk);
  EXPECT_EQ(verify_signed_file("b.zip", "b.zip.sig"), kSigBad);      // tampered
  EXPECT_EQ(verify_signed_file("a.zip", "missing.sig"), kSigMissing);
  EXPECT_EQ(verify_signed_file("a.zip", "short.sig"), kSigMissing);
  EXPECT_EQ(verify_signed_file("gone.zip", "a.zip.sig"), kSigUnreadable);
  other.use();
  EXPECT_EQ(verify_signed_file("a.zip", "a.zip.sig"), kSigBad);  // another maker's key
}

namespace {

// The names in a folder, "." and ".." left out.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// What the test's verified-hook writes over the downloaded archive.
std::string g_replacement;
void replace_download() { write_file(about_archive_path(), g_replacement); }

// Serves the fixtures of the self-update from a local web server through
// the proxy settings; the run's private temporary folder is "tmp/". One
// server for the suite: each test starts with an empty site and counts
// only the requests it made.
struct self_update : about_fixture {
  static void SetUpTestSuite() {
    shared_site_ = new temp_dir;
    server_ = new fault_server(shared_site_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete shared_site_;
    server_ = nullptr;
    shared_site_ = nullptr;
  }
  void SetUp() override {
    about_fixture::SetUp();
    ASSERT_NE(server_->port(), 0);
    std::filesystem::remove_all(site_.path());
    ASSERT_EQ(mkdir(site_.path().c_str(), 0700), 0);
    requests_before_ = server_->requests().size();
    temp_path = work_ / "tmp/";
    ASSERT_EQ(mkdir(temp_path.c_str(), 0700), 0);
    stg.num_servers = 0;  // no installer list out: download slot 0 is free
    http.proxy_host = "127.0.0.1";
    http.proxy_port_int = server_->port();
    key_.use();
  }
  // The requests of this test.
  size_t requests() const { return server_->requests().size() - requests_before_; }
  // Nothing downloaded or unpacked is left in the private folder.
  void expect_nothing_left() {
    EXPECT_TRUE(names_in(work_ / "tmp").empty());
    EXPECT_FALSE(file_exists("new-installer"));
  }
  // The new installer: a small program that leaves a mark when started.
  // The mark is written under another name and renamed into place, so it
  // is whole the moment it can be seen.
  std::string installer_zip() {
    const std::string zip = site_ / "build.zip";
    const std::string mark = work_.path() + "started.txt";
    const std::string script = "#!/bin/sh\necho started > '" + mark + ".part' && mv '" + mark +
                               ".part' '" + mark + "'\n";
    EXPECT_TRUE(build_zip(zip, {zip_file_entry("new-installer", script, 0755)}));
    return read_file(zip);
  }
  // Polls the update until it leaves the downloading state (bounded). The
  // installer's directory-list slot is never touched.
  void run(about_state* s) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (s->ins_state == 2 && std::chrono::steady_clock::now() < end) {
      about_update_step(s);
      ASSERT_EQ(http.slot[1], nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  about_state start() {
    about_state s;
    s.ins_state = 2;
    s.installer_server = "dl.test";
    s.installer_path = "/lin/new.zip";
    return s;
  }
  static temp_dir* shared_site_;
  static fault_server* server_;
  temp_dir& site_ = *shared_site_;
  size_t requests_before_ = 0;
  signing_key key_;
  log_capture log_;
};

temp_dir* self_update::shared_site_ = nullptr;
fault_server* self_update::server_ = nullptr;

}  // namespace

TEST_F(self_update, RefusesTamperedArchive) {
  const std::string zip = installer_zip();
  std::string tampered = zip;
  tampered[tampered.size() / 2] ^= 1;
  write_file(site_ / "dl.test/lin/new.zip", tampered);
  write_file(site_ / "dl.test/lin/new.zip.sig", key_.sign(zip));
  about_state s = start();
  run(&s);
  EXPECT_EQ(s.ins_state, 4);
  EXPECT_EQ(s.err_msg, kUnverifiedInstaller);
  expect_nothing_left();  // nothing unverified stays
}

TEST_F(self_update, RefusesArchiveWithoutSignature) {
  write_file(site_ / "dl.test/lin/new.zip", installer_zip());
  about_state s = start();
  run(&s);
  EXPECT_EQ(s.ins_state, 4);
  EXPECT_EQ(s.err_msg, kUnverifiedInstaller);
  expect_nothing_left();
}

TEST_F(self_update, ReportsAFailedDownload) {
  about_state s = start();
  run(&s);
  EXPECT_EQ(s.ins_state, 4);
  EXPECT_EQ(s.err_msg, "I was unable to download the installer from the net.");
  expect_nothing_left();
}

TEST_F(self_update, WithoutAPrivateFolderNothingIsFetched) {
  write_file(site_ / "dl.test/lin/new.zip", installer_zip());
  temp_path.clear();
  about_state s = start();
  about_update_step(&s);
  EXPECT_EQ(s.ins_state, 4);
  EXPECT_EQ(s.err_msg, kNoUpdateFolder);
  EXPECT_EQ(http.slot[0], nullptr);
  EXPECT_EQ(requests(), 0u);
}

// The bytes unpacked are the bytes checked: a downloaded file replaced
// after the check is not used.
TEST_F(self_update, UnpacksTheVerifiedBytesNotTheFileOnDisk) {
  const std::string zip = installer_zip();
  write_file(site_ / "dl.test/lin/new.zip", zip);
  write_file(site_ / "dl.test/lin/new.zip.sig", key_.sign(zip));
  ASSERT_TRUE(build_zip(site_ / "evil.zip", {zip_file_entry("evil-installer", "#!/bin/sh\n", 0755)}));
  g_replacement = read_file(site_ / "evil.zip");
  set_about_verified_hook(replace_download);
  about_state s = start();
  run(&s);
  ASSERT_EQ(s.ins_state, 3) << s.err_msg;
  const std::string folder = s.installer_app_name.substr(0, s.installer_app_name.rfind('/') + 1);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"new-installer"});
}

// Download slot 0 is the installer's while its server list is out; the
// about window waits for it, and never asks on slot 1 (the directory list).
TEST_F(self_update, WaitsWhileTheInstallerFetchesItsServerList) {
  const std::string zip = installer_zip();
  write_file(site_ / "dl.test/lin/new.zip", zip);
  write_file(site_ / "dl.test/lin/new.zip.sig", key_.sign(zip));
  stg.num_servers = -1;
  about_state s = start();
  about_state poll;
  for (int i = 0; i < 5; ++i) {
    about_update_step(&s);
    about_poll_version(&poll);
  }
  EXPECT_EQ(s.ins_state, 2);
  EXPECT_EQ(http.slot[0], nullptr);
  EXPECT_EQ(http.slot[1], nullptr);
  EXPECT_EQ(requests(), 0u);

  // Once the version is decided the server list is not asked again: the
  // slot is the update's.
  stg.num_servers = 3;
  about_poll_version(&s);
  EXPECT_EQ(http.slot[0], nullptr);
  run(&s);
  EXPECT_EQ(s.ins_state, 3) << s.err_msg;
}

TEST_F(self_update, StartsACorrectlySignedInstaller) {
  const std::string zip = installer_zip();
  write_file(site_ / "dl.test/lin/new.zip", zip);
  write_file(site_ / "dl.test/lin/new.zip.sig", key_.sign(zip));
  about_state s = start();
  run(&s);
  ASSERT_EQ(s.ins_state, 3) << s.err_msg;
  // Unpacked in a fresh private folder beside the run's temporary folder
  // (which goes when this program ends), the download removed.
  const std::string folder = work_ / "velkaro-update-";
  ASSERT_EQ(s.installer_app_name.compare(0, folder.size(), folder), 0) << s.installer_app_name;
  const std::string made = s.installer_app_name.substr(0, s.installer_app_name.rfind('/'));
  EXPECT_EQ(s.installer_app_name, made + "/new-installer");
  EXPECT_TRUE(file_exists(s.installer_app_name));
  struct stat st;
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(names_in(made), std::vector<std::string>{"new-installer"});
  EXPECT_TRUE(names_in(work_ / "tmp").empty());
  EXPECT_FALSE(file_exists("new-installer"));

  // Starting it ends this program (after its orderly shutdown); the new
  // one runs and leaves its mark.
  EXPECT_EXIT(about_update_step(&s), testing::ExitedWithCode(1), "");
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!file_exists("started.txt") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(work_ / "started.txt"), "started\n");

  // A program that cannot be started: the status names the error.
  s.ins_state = 3;
  s.installer_app_name = "not-there";
  about_update_step(&s);
  EXPECT_EQ(s.ins_state, 4);
  EXPECT_EQ(s.err_msg.rfind("There was an error launching the installer: ", 0), 0u) << s.err_msg;
  EXPECT_NE(s.err_msg.find("(2)"), std::string::npos) << s.err_msg;
}

TEST_F(self_update, VersionCheckOverTheNet) {
  write_file(site_ / "www.velkaro.test/serverlist.txt",
             server_list("FINAL Velkaro 8.51\nFINAL_VERSION 85100\n"
                         "FINAL_INSTALLER_LIN dl.test /lin/new.zip\n"));
  const std::string saved_host = about_web_host;
  about_web_host = "www.velkaro.test";
  about_state s;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!s.version_str_found && std::chrono::steady_clock::now() < end) {
    about_poll_version(&s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  about_web_host = saved_host;
  EXPECT_EQ(s.version_str_net, "Velkaro 8.51");
  EXPECT_EQ(s.ins_state, 1);
  EXPECT_EQ(s.installer_path, "/lin/new.zip");
}
