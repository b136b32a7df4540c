#include "installer/fetch.h"
#include "foundation/site.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/next.h"
#include "engine/utils.h"
#include "foundation/http.h"
#include "foundation/io_utils.h"
#include "foundation/qz_string.h"
#include "foundation/xmap.h"
#include "foundation/xtim.h"
#include "installer/qz_types.h"
#include "shell/alert.h"


std::string serverlist_host = kWebHost;
const char kDirScanLabel[] =
    "Scanning directory text file to see if you already have Velkaro installed...";

namespace {

// Room left below a server's folder for the release's file paths.
constexpr size_t kMaxServerFolder = 400;
constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxReleaseName = 100;

int default_fetch(int slot, const std::string& server, const std::string& dir,
                  const std::string& dest) {
  return http.net_check(slot, server, dir, dest);
}
int default_rand() { return std::rand(); }

double default_clock() { return static_cast<double>(xtim_class::microsecs()) / 1e6; }

net_fetch_fn g_fetch = default_fetch;
rand_source_fn g_rand = default_rand;
fetch_clock_fn g_clock = default_clock;

// A failed fetch is asked again only after a pause (the download streams'
// back-off: 1 s, doubled after every three failures in a row, at most
// 30 s), so an unreachable server costs neither the network nor the log a
// request in every frame.
struct retry_gate {
  int failures = 0;
  double retry_at = 0;
  bool waiting() const { return failures > 0 && g_clock() < retry_at; }
  void failed() {
    ++failures;
    retry_at = g_clock() + next_backoff_seconds(failures);
  }
  void passed() { failures = 0; }
};
retry_gate g_list_gate;
retry_gate g_dir_gate;

bool has_control_char(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool is_sep(char c) { return c == '/' || c == ':' || c == '\\'; }

// The fetches write only into this run's private temporary folder.
bool have_temp_folder() {
  static int reported = 0;
  if (!temp_path.empty()) return true;
  if (!reported) {
    reported = 1;
    xer << "No private temporary folder: nothing is fetched\n";
  }
  return false;
}

void skip_record(const char* what, const char* why, const std::string& text) {
  std::string shown;
  for (unsigned char c : text) shown += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  xer << "Server list: " << what << " skipped, " << why << ": \"" << shown << "\"\n";
}

}  // namespace

net_fetch_fn set_net_fetch(net_fetch_fn fetch) {
  return std::exchange(g_fetch, fetch ? fetch : default_fetch);
}

fetch_clock_fn set_fetch_clock(fetch_clock_fn clock) {
  const fetch_clock_fn previous = std::exchange(g_clock, clock ? clock : default_clock);
  g_list_gate = retry_gate();
  g_dir_gate = retry_gate();
  return previous;
}

rand_source_fn set_rand_source(rand_source_fn source) {
  return std::exchange(g_rand, source ? source : default_rand);
}

std::string serverlist_local_path() { return temp_path + "serverlist.txt"; }
std::string dirlist_zip_path() { return temp_path + "directory.txt.zip"; }
std::string dirlist_text_path() { return temp_path + "directory.txt"; }

// ---- Record checks -----------------------------------------------------------

const char* server_host_problem(const std::string& host) {
  if (host.empty()) return "no host name";
  if (host.size() > kMaxHostName) return "the host name is too long";
  for (unsigned char c : host)
    if (!std::isalnum(c) && c != '.' && c != '-')
      return "the host name holds something other than letters, digits, '.' and '-'";
  return nullptr;
}

const char* server_folder_problem(const std::string& folder) {
  if (folder.empty() || !is_sep(folder[0])) return "the folder does not begin with '/'";
  if (folder.size() > kMaxServerFolder) return "the folder is too long";
  if (has_control_char(folder)) return "the folder holds a control character";
  return nullptr;
}

const char* release_name_problem(const std::string& name) {
  // The name may become the name of the installation folder.
  if (name.empty()) return "no release name";
  if (name.size() > kMaxReleaseName) return "the release name is too long";
  if (name == "." || name == "..") return "the release name is not a folder name";
  if (has_control_char(name)) return "the release name holds a control character";
  for (char c : name)
    if (is_sep(c)) return "the release name holds a folder separator";
  return nullptr;
}

// ---- Server list ---------------------------------------------------------------

int favoured_server(int n, int r) {
  const double u = static_cast<double>(r) * std::ldexp(1.0, -31);
  const double y = u > 0.0 ? std::pow(u, static_cast<double>(1.3f)) : 0.0;
  const int v = static_cast<int>(n * y);
  if (v < 0) return 0;
  return v < n - 1 ? v : n - 1;
}

int read_server_list(const std::string& path) {
  xmap_class f(path);
  static const int kVersions[] = {kServerListVersion, 0};
  if (!f.start || f.check_file(kFileText, kVersions, "SERVERS", nullptr) != kServerListVersion) {
    new_format(path);
    return 0;
  }
  stg.num_servers = 0;
  while (f.cursor && f.cursor < f.end) {
    const unsigned char* before = f.cursor;
    if (f.TXT_str_scan_match("ENDOFLIST", 1)) break;
    if (f.TXT_str_scan_match("FINAL", 1)) {
      std::string name;
      f.TXT_str_scan_eoln(&name);
      if (const char* why = release_name_problem(name))
        skip_record("FINAL line", why, name);
      else
        install_name = name;
    } else if (f.TXT_str_scan_match("SERVER", 1)) {
      std::string host, folder, desc;
      f.TXT_str_scan_eoln(&host);
      const bool whole = f.cursor < f.end;
      f.TXT_str_scan_eoln(&folder);
      const bool has_desc = f.cursor < f.end;
      f.TXT_str_scan_eoln(&desc);
      const std::string stored = folder + install_name + "/";
      const char* why = nullptr;
      const std::string* shown = &host;
      if (!whole || !has_desc) {
        why = "the record ends early";
      } else if ((why = server_host_problem(host))) {
      } else if ((why = server_folder_problem(stored))) {
        shown = &folder;
      } else if (stg.num_servers >= kMaxServers) {
        why = "more than ten servers";
      }
      if (why) {
        skip_record("SERVER record", why, *shown);
      } else {
        server_name[stg.num_servers] = host;
        server_path[stg.num_servers] = stored;
        server_desc[stg.num_servers] = desc;
        ++stg.num_servers;
      }
    } else {
      // "BETA" lines and anything else.
      f.TXT_str_scan_eoln(nullptr);
    }
    if (f.cursor == before) break;  // never loop on bytes the scanners leave
  }
  return 1;
}

void serverlist_step() {
  if (stg.num_servers != -1 || !have_temp_folder()) return;
  if (g_list_gate.waiting()) return;
  const std::string local = serverlist_local_path();
  const int r = g_fetch(0, serverlist_host, "/serverlist.txt", local);
  if (r == 2) g_list_gate.failed();
  if (r != 1) return;
  g_list_gate.passed();
  if (!read_server_list(local)) return;
  // An empty list leaves index 0, so nothing ever indexes the tables at -1.
  stg.server_index = stg.num_servers > 0 ? favoured_server(stg.num_servers, g_rand()) : 0;
}

// ---- Directory list ----------------------------------------------------------

void dirlist_step() {
  if (stg.dir_status != 0 || stg.num_servers <= 0 || !have_temp_folder()) return;
  if (g_dir_gate.waiting()) return;
  if (stg.server_index < 0 || stg.server_index >= stg.num_servers) stg.server_index = 0;
  std::string zip = dirlist_zip_path();
  std::string folder = temp_path;
  set_dir_chars(zip);
  set_dir_chars(folder);
  const int r = g_fetch(1, server_name[stg.server_index],
                        server_path[stg.server_index] + "directory.txt.zip", zip);
  if (r == 0) return;
  // A failed transfer or an archive that does not unpack: another server
  // is drawn and asked only after the pause.
  auto failed = [] {
    stg.server_index = stg.num_servers == 1 ? 0 : g_rand() % stg.num_servers;
    g_dir_gate.failed();
  };
  if (r == 2) {
    failed();
    return;
  }
  // The archive may unpack only into the private temporary folder.
  const int c = zip_to_file(zip, folder, nullptr, 0, folder);
  if (c != 0) {
    MACIBM_ALERT(0, "DIR-scan: The installer cannot extract a file.", "Error:" + error_str(c),
                 "Compressed File:" + zip, "Destination Path:" + folder, kAlertMessage);
    failed();
  } else {
    g_dir_gate.passed();
    stg.dir_status = 1;
  }
  delete_file(zip);
}

void dirlist_read_step() {
  if (stg.dir_status != 1) return;
  std::string path = dirlist_text_path();
  set_dir_chars(path);
  stg.dir_status = read_directory(path, kDirScanLabel);
}
