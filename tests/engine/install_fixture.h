// Common set-up of the scheduler and extraction tests: a private
// installation and temporary folder, two servers, and a scripted download
// seam that serves each listed file's archive (or a fault) from memory.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/install_root.h"
#include "engine/next.h"
#include "engine/release_files.h"
#include "engine/utils.h"
#include "foundation/xtim.h"
#include "installer/qz_types.h"
#include "support/alert_capture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/md5_of.h"
#include "support/program_state.h"
#include "support/zip_builder.h"

// What a scripted request answers.
enum reply_kind {
  kGood,       // 1, with the file's right archive
  kMismatch,   // 1, with an archive of other bytes under the right name
  kExtra,      // 1, with the right entry and one more
  kDamaged,    // 1, with bytes that are no archive
  kEscaping,   // 1, with a link of the right name that leaves the folder
  kElsewhere,  // 1, with a link of the right name to "elsewhere.txt"
  kBomb,       // 1, with the right entry unpacking one byte past its limit
  kRunning,    // 0
  kFail,       // 2: failed on the way
  kNotGiven    // 3: 404, 410 or an answer over the limit
};

struct fetch_call {
  int slot;
  std::string server, path, dest;
  long long max_bytes;
};

struct engine_env {
  static inline std::map<std::string, std::string> content;  // listed path -> bytes
  static inline std::map<std::string, std::string> link_to;  // listed path -> link target
  static inline std::map<std::string, std::deque<reply_kind>> replies;  // listed path -> script
  static inline std::vector<fetch_call> calls;
  static inline double now = 100.0;
  static inline int rand_value = 0;
  // Called before each request is answered, with the number of requests
  // so far; a test may change the disk there, as another process would.
  static inline std::function<void(size_t)> on_fetch;

  // The listed path of an archive address on either server.
  static std::string listed(const std::string& address) {
    for (int i = 0; i < kMaxServers; ++i) {
      const std::string& p = server_path[i];
      if (!p.empty() && address.compare(0, p.size(), p) == 0)
        return address.substr(p.size(), address.size() - p.size() - 4);
    }
    return std::string();
  }

  static int fetch(int slot, const std::string& server, const std::string& path,
                   const std::string& dest, long long max_bytes) {
    calls.push_back({slot, server, path, dest, max_bytes});
    if (on_fetch) on_fetch(calls.size());
    const std::string rel = listed(path);
    reply_kind kind = kGood;
    auto& q = replies[rel];
    if (!q.empty()) {
      kind = q.front();
      q.pop_front();
    }
    const std::string name = rel.substr(rel.rfind('/') + 1);
    switch (kind) {
      case kRunning: return kNextFetchRunning;
      case kFail: return kNextFetchFailed;
      case kNotGiven: return kNextFetchNotGiven;
      case kGood:
        build_zip(dest, {link_to.count(rel) ? zip_link_entry(name, link_to[rel])
                                            : zip_file_entry(name, content[rel], 0755)});
        return 1;
      case kEscaping: build_zip(dest, {zip_link_entry(name, "../../outside")}); return 1;
      case kElsewhere: build_zip(dest, {zip_link_entry(name, "elsewhere.txt")}); return 1;
      case kMismatch: build_zip(dest, {zip_file_entry(name, content[rel] + "tampered")}); return 1;
      case kExtra:
        build_zip(dest, {zip_file_entry(name, content[rel]), zip_file_entry("other.txt", "x")});
        return 1;
      case kBomb: {
        const file_version_struct& v = listed_version(rel);
        const size_t limit = static_cast<size_t>(2 * v.disk_kb * 1024) + (1u << 20);
        build_zip(dest, {zip_file_entry(name, std::string(limit + 1, '\0'))});
        return 1;
      }
      case kDamaged: {
        FILE* f = fopen(dest.c_str(), "wb");
        fputs("PK\003\004 not really an archive", f);
        fclose(f);
        return 1;
      }
    }
    return 2;
  }
  // The current version of the listed file `rel`.
  static const file_version_struct& listed_version(const std::string& rel) {
    for (size_t i = 0; i < release_files.size(); ++i)
      if (release_files[i].back().path == rel) return release_files[i].back();
    static const file_version_struct none;
    return none;
  }
  static double clock() { return now; }
  static int rnd() { return rand_value; }
};

class install_test : public program_test {
 protected:
  void SetUp() override {
    dest = root / "Suite/";
    tmp = root / "tmp/";
    mkdir(dest.c_str(), 0755);
    mkdir(tmp.c_str(), 0700);
    dest_dir_path = dest;
    temp_path = tmp;
    install_name = "Suite 2";
    stg.log_actions = 1;
    stg.num_servers = 2;
    server_name[0] = "one.test";
    server_path[0] = "/rel/Suite/";
    server_name[1] = "two.test";
    server_path[1] = "/mirror/Suite/";
    engine_env::content.clear();
    engine_env::link_to.clear();
    engine_env::replies.clear();
    engine_env::calls.clear();
    engine_env::now = 100.0;
    engine_env::rand_value = 0;
    engine_env::on_fetch = nullptr;
    next.reset_all_streams();
    compare_installation();
  }

  // Lists a file "Top/<rel>" with `bytes` as its current version.
  file_version_struct& add(const std::string& rel, const std::string& bytes, int download = 1,
                           int remove = 0, float zip_kb = 1, float disk_kb = 2) {
    file_version_struct v;
    v.path = "Top/" + rel;
    v.sig_want = remove ? "GONE" : md5_of(bytes);
    v.sig_have = "NONE";
    v.zip_kb = zip_kb;
    v.disk_kb = disk_kb;
    v.to_download = download && !remove;
    v.to_delete = remove;
    engine_env::content[v.path] = bytes;
    release_files.push_back({v});
    return release_files.back().back();
  }

  // Lists a link "Top/<rel>" to `target`, signed by `target_bytes`, the
  // content of what it points at.
  file_version_struct& add_link(const std::string& rel, const std::string& target,
                                const std::string& target_bytes) {
    file_version_struct& v = add(rel, target_bytes);
    engine_env::link_to[v.path] = target;
    return v;
  }

  // Starts over: an empty list, fresh streams and an empty installation
  // folder, compared afresh (as the screen compares it before INSTALL).
  void restart() {
    release_files.clear();
    deleted_files.clear();
    next.reset_all_streams();
    forget_installation();
    next.all_done = 0;
    stg.inst_error = 0;
    alerts.clear();
    engine_env::calls.clear();
    engine_env::replies.clear();
    engine_env::link_to.clear();
    std::filesystem::remove_all(dest);
    mkdir(dest.c_str(), 0755);
    compare_installation();
  }

  // Compares the listed files with what the test put on disk, as every
  // INSTALL follows a comparison: the run then replaces or removes only
  // what the comparison saw. The marks add() set stay.
  void compare() { ASSERT_EQ(compare_with_disk("test"), 3); }

  // Passes until grab_files answers non-zero, at most `limit`; the count.
  int run(int limit = 100) {
    for (int i = 1; i <= limit; ++i)
      if (grab_files() != 0) return i;
    return -1;
  }

  temp_dir root;
  std::string dest, tmp;
  log_capture log;
  alert_capture alerts;
  seam_guard<next_fetch_fn> fetch_{set_next_fetch, engine_env::fetch};
  seam_guard<next_clock_fn> clock_{set_next_clock, engine_env::clock};
  seam_guard<next_rand_fn> rand_{set_next_rand, engine_env::rnd};
};
