#include "installer/fetch.h"
#include "foundation/site.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/next.h"
#include "engine/utils.h"
#include "foundation/http.h"
#include "foundation/io_errors.h"
#include "foundation/io_utils.h"
#include "foundation/io_zip.h"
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
// Bytes of a refused line that the log shows.
constexpr size_t kShownBytes = 100;

int default_fetch(int slot, const std::string& server, const std::string& dir,
                  const std::string& dest, long long max_body) {
  return http.net_check(slot, server, dir, dest, max_body);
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

int g_trouble = kFetchFine;
fetch_failure g_list_failure;
fetch_failure g_dir_failure;
// Where the directory list was last asked for: the host and the path.
std::string g_dir_host, g_dir_file;
// The user has been told once that a directory list could not be used;
// the lists fetched again after it are only logged, until one is read.
bool g_list_alerted = false;
bool g_temp_reported = false;

// The fetches write only into this run's private temporary folder. Without
// one the user is told once, naming where it could not be made.
bool have_temp_folder() {
  if (!temp_path.empty()) return true;
  if (!g_temp_reported) {
    g_temp_reported = true;
    g_trouble = kNoTempFolder;
    xer << "No private temporary folder: nothing is fetched\n";
    MACIBM_ALERT(0, "I cannot make a private temporary folder for the files I download!",
                 "It could not be made in " + temp_bases_text() + ".",
                 "Make that folder writable, or set TMPDIR to a folder that is, and start me "
                 "again.",
                 "Until then I cannot download anything.", kAlertMessage);
  }
  return false;
}

// A failed fetch of a list from `host`, `file`, told in `f`: why the
// download client gave up on `slot` (an answer over its limit included), or
// `unusable` when the answer came whole but cannot be used.
void note_failure(fetch_failure& f, int slot, const std::string& host, const std::string& file,
                  const std::string& unusable) {
  net_failure why = net_last_failure(slot);
  if (why.host != printable_text(host) || why.file != printable_text(file)) {
    // The record is of another transfer (a fetch through the test seam).
    why = net_failure();
    why.host = printable_text(host);
  }
  if (!unusable.empty()) {
    why.kind = kNetUnusable;
    why.detail = unusable;
  } else if (why.kind == kNetNoFailure) {
    why.kind = kNetUnusable;
    why.detail = "the transfer failed";
  }
  f.text = net_failure_text(why);
  ++f.count;
  xer << "Failed fetch: " << f.text << "\n";
  xer.flush();
}

void skip_record(const char* what, const char* why, const std::string& text) {
  xer << "Server list: " << what << " skipped, " << why << ": \""
      << printable_start(text.data(), text.size(), kShownBytes) << "\"\n";
}

// What the archive unpacks to, as far as its table can be read: a table
// that cannot be read is left to the unpacker, which reports it.
long long unpacked_size(const std::string& zip) {
  long long total = 0;
  zip_unpacked_bytes(zip, kMaxDirUnpackedBytes, &total);
  return total;
}

// A failed directory-list fetch: another server is drawn, asked after the
// pause.
void draw_another_server() {
  stg.server_index = stg.num_servers == 1 ? 0 : g_rand() % stg.num_servers;
  g_dir_gate.failed();
}

// A directory list arrived but cannot be used: the first time in a row the
// user is told with `lines`, later only the log hears of it (`log_line`,
// when the reader has not logged it already); the list is fetched again.
void list_unusable(const std::string (&lines)[4], const std::string& log_line,
                   const std::string& why) {
  note_failure(g_dir_failure, 1, g_dir_host, g_dir_file, why);
  g_trouble = kListUnusable;
  if (!g_list_alerted) {
    g_list_alerted = true;
    MACIBM_ALERT(0, lines[0], lines[1], lines[2], lines[3], kAlertMessage);
  } else if (!log_line.empty()) {
    xer << log_line << "\n";
    xer.flush();
  }
  draw_another_server();
}

}  // namespace

net_fetch_fn set_net_fetch(net_fetch_fn fetch) {
  return std::exchange(g_fetch, fetch ? fetch : default_fetch);
}

void fetch_forget() {
  g_list_gate = retry_gate();
  g_dir_gate = retry_gate();
  g_trouble = kFetchFine;
  g_list_failure = fetch_failure();
  g_dir_failure = fetch_failure();
  g_list_alerted = false;
  g_temp_reported = false;
}

fetch_clock_fn set_fetch_clock(fetch_clock_fn clock) {
  const fetch_clock_fn previous = std::exchange(g_clock, clock ? clock : default_clock);
  fetch_forget();
  return previous;
}

rand_source_fn set_rand_source(rand_source_fn source) {
  return std::exchange(g_rand, source ? source : default_rand);
}

int current_fetch_trouble() { return g_trouble; }
const fetch_failure& serverlist_failure() { return g_list_failure; }
const fetch_failure& dirlist_failure() { return g_dir_failure; }

std::string temp_bases_text() {
  std::string text;
  for (const std::string& base : run_temp_bases()) text += (text.empty() ? "" : " nor in ") + base;
  return text;
}

std::string serverlist_local_path() { return temp_path + "serverlist.txt"; }
std::string dirlist_zip_path() { return temp_path + "directory.txt.zip"; }
std::string dirlist_text_path() { return temp_path + "directory.txt"; }

// ---- Record checks -----------------------------------------------------------

const char* server_host_problem(const std::string& host) {
  if (host.empty()) return "no host name";
  if (host.size() > kMaxHostName) return "the host name is too long";
  if (!plain_host_name(host))
    return "the host name holds something other than letters, digits, '.', '-' and '_'";
  return nullptr;
}

const char* server_folder_problem(const std::string& folder) {
  if (folder.empty() || !is_path_sep(folder[0])) return "the folder does not begin with '/'";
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
    if (is_path_sep(c)) return "the release name holds a folder separator";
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
  if (!f.start) {
    xer << "The server list " << path << " cannot be opened\n";
    return 0;
  }
  const long long size = f.end - f.start;
  if (size > kMaxServerListBytes) {
    xer << "The server list is larger than " << (kMaxServerListBytes >> 20)
        << " MiB: not read\n";
    return 0;
  }
  if (f.check_file(kFileText, kVersions, "SERVERS", nullptr) != kServerListVersion) {
    // Only a list made for a newer installer ends this one; an empty or cut
    // answer, or a page from a proxy or a captive portal, is a failed fetch.
    if (f.names_newer_version(kServerListVersion)) {
      new_format(path);
      return 0;
    }
    xer << "The server list is not one this installer reads (" << size << " bytes, beginning \""
        << printable_start(reinterpret_cast<const char*>(f.start), static_cast<size_t>(size),
                           kShownBytes)
        << "\"): it is asked for again\n";
    xer.flush();
    return 0;
  }
  stg.num_servers = 0;
  int beyond_ten = 0;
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
      if (stg.num_servers >= kMaxServers) {
        ++beyond_ten;
        continue;
      }
      if (!whole || !has_desc) {
        why = "the record ends early";
      } else if ((why = server_host_problem(host))) {
      } else if ((why = server_folder_problem(stored))) {
        shown = &folder;
      }
      if (why) {
        skip_record("SERVER record", why, *shown);
      } else {
        // The button shows no more; a longer line would only cost frames.
        if (desc.size() > kMaxServerDesc) desc.resize(kMaxServerDesc);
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
  if (beyond_ten > 0)
    xer << "Server list: " << beyond_ten << " SERVER record(s) after the tenth skipped\n";
  return 1;
}

void serverlist_step() {
  if (stg.num_servers != -1 || !have_temp_folder()) return;
  if (g_list_gate.waiting()) return;
  const std::string local = serverlist_local_path();
  const std::string file = "/serverlist.txt";
  std::string unusable;
  int r = g_fetch(0, serverlist_host, file, local, kMaxServerListBytes);
  if (r == 1 && !read_server_list(local)) {
    r = 2;
    unusable = "the answer is not a server list";
  }
  if (r == 2) {
    g_list_gate.failed();
    note_failure(g_list_failure, 0, serverlist_host, file, unusable);
  }
  if (r != 1) return;
  g_list_gate.passed();
  g_list_failure.text.clear();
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
  std::string text = dirlist_text_path();
  set_dir_chars(zip);
  set_dir_chars(folder);
  set_dir_chars(text);
  const std::string host = server_name[stg.server_index];
  g_dir_host = host;
  g_dir_file = server_path[stg.server_index] + "directory.txt.zip";
  const int r = g_fetch(1, host, g_dir_file, zip, kMaxDirArchiveBytes);
  if (r == 0) return;
  // A failed or oversized transfer: another server is drawn and asked only
  // after the pause.
  if (r == 2) {
    note_failure(g_dir_failure, 1, g_dir_host, g_dir_file, std::string());
    g_trouble = kListFetchFailed;
    draw_another_server();
    return;
  }
  if (unpacked_size(zip) > kMaxDirUnpackedBytes) {
    const std::string too_large =
        "the archive unpacks to more than " + std::to_string(kMaxDirUnpackedBytes >> 20) + " MiB";
    xer << "The directory list's archive from " << host << ": " << too_large << ": not used\n";
    xer.flush();
    delete_file(zip);
    note_failure(g_dir_failure, 1, g_dir_host, g_dir_file, too_large);
    g_trouble = kListFetchFailed;
    draw_another_server();
    return;
  }
  // A list left by an earlier archive is never taken for this one's.
  delete_file(text);
  // The archive may unpack only into the private temporary folder.
  const int c = zip_to_file(zip, folder, nullptr, 0, folder);
  if (c != 0) {
    list_unusable({"DIR-scan: The installer cannot extract a file.", "Error:" + error_str(c),
                   "Compressed File:" + zip, "Destination Path:" + folder},
                  "The directory list's archive from " + host +
                      " cannot be unpacked: " + error_str(c),
                  "the archive cannot be unpacked: " + error_str(c));
  } else {
    stg.dir_status = 1;
  }
  delete_file(zip);
}

void dirlist_read_step() {
  if (stg.dir_status != 1) return;
  std::string path = dirlist_text_path();
  set_dir_chars(path);
  dir_refusal refusal;
  stg.dir_status = read_directory(path, kDirScanLabel, &refusal);
  if (stg.dir_status == 3) {
    g_dir_gate.passed();
    g_list_alerted = false;
    g_trouble = kFetchFine;
    g_dir_failure.text.clear();
    return;
  }
  switch (refusal.why) {
    case kDirRefusedFormat:
      return;  // new_format has ended the program
    case kDirRefusedTooLongHere:
      // The list is sound; it is read again when another destination is
      // chosen.
      g_trouble = kListTooLongHere;
      MACIBM_ALERT(0, "The list of Velkaro files names a path too long for this destination!",
                   "Destination: " + dest_dir_path,
                   "Please choose a destination with a shorter path with the DESTINATION button.",
                   refusal.lines[3], kAlertMessage);
      return;
    case kDirRefusedFolder:
      // The list is sound; it is compared again when another destination
      // is chosen. The user has been told why, or is told now.
      g_trouble = kDestUnusable;
      if (!refusal.lines[0].empty())
        MACIBM_ALERT(0, refusal.lines[0], refusal.lines[1], refusal.lines[2], refusal.lines[3],
                     kAlertMessage);
      return;
    default:
      stg.dir_status = 0;
      list_unusable(refusal.lines, std::string(),
                    refusal.why == kDirRefusedMissing ? "the archive holds no directory list"
                                                      : "the directory list in it is damaged");
  }
}

void dirlist_destination_changed() {
  if (stg.dir_status == 3 ||
      (stg.dir_status == 2 && (g_trouble == kListTooLongHere || g_trouble == kDestUnusable)))
    stg.dir_status = 1;
}
