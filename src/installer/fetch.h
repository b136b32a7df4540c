// The installer's two fetches, each a step of the per-frame installer
// function: the server list (download slot 0), which names the release and
// up to ten update servers, and the zipped directory list (slot 1) from the
// chosen server. Nothing fetched ever ends the program by itself, except a
// list that names a format newer than this installer reads (new_format):
// anything else that cannot be used is a failed fetch, asked for again
// after a pause, and a bad record is skipped.
#pragma once
#include <string>

// The maker's web server that serves "/serverlist.txt": the build setting
// VELKARO_WEB_HOST.
extern std::string serverlist_host;

// Text of the server list's version and keyword lines.
constexpr int kServerListVersion = 820;

// What is taken from the net, at most: the download client's body limit of
// each transfer, which ends a larger answer at its header (or at the byte
// past the limit) as a failed fetch.
constexpr long long kMaxServerListBytes = 1LL << 20;     // the server list
constexpr long long kMaxDirArchiveBytes = 64LL << 20;    // "directory.txt.zip"
constexpr long long kMaxDirUnpackedBytes = 256LL << 20;  // what it unpacks to
// Characters of a server's description that its button shows.
constexpr size_t kMaxServerDesc = 64;

// ---- Frame steps, in the order the installer screen calls them -----------
// While stg.num_servers is -1: polls the server list's transfer; once it is
// in, reads it and chooses a server. After a failed transfer, or a list
// that cannot be read, the next one starts after a pause (1 s, doubled after
// every three failures in a row, at most 30 s); the same holds for the
// directory list.
void serverlist_step();
// While stg.dir_status is 0 and there are servers: polls the directory
// list's transfer; a failure draws another server, a complete archive is
// unpacked (dir_status 1) and deleted, unless its table says it unpacks to
// more than kMaxDirUnpackedBytes.
void dirlist_step();
// When stg.dir_status is 1: reads the unpacked list and compares it with
// the destination (dir_status 3). A missing or damaged list is a failed
// fetch (dir_status 0 again); a list with a path too long for this
// destination is held (dir_status 2) until another destination is chosen;
// a newer format ends the program (dir_status 2); so is one that cannot be
// compared with the destination, which cannot be opened (the user is told
// why).
void dirlist_read_step();
// Another destination was chosen while nothing installs: a list read for
// the old one, or held because a path was too long there or the folder
// could not be opened, is read again
// (dir_status 1) in this frame.
void dirlist_destination_changed();

// What keeps the installer from a usable directory list, for the screen.
enum fetch_trouble {
  kFetchFine = 0,      // nothing (yet)
  kNoTempFolder,       // no private temporary folder: nothing is fetched
  kListUnusable,       // the last list that arrived could not be used
  kListTooLongHere,    // the list names a path too long for this destination
  kDestUnusable,       // the destination cannot be opened to compare the list with it
  kListFetchFailed,    // the last fetch of the list failed (dirlist_failure says why)
};
int current_fetch_trouble();

// Why the last fetch of a list failed, as the user is told it: the host
// asked, the proxy when one is set, and the cause (net_failure_text); ""
// before the first failure and again once the list is in. `count` counts
// the failures of the run, so that a caller can tell each new one.
struct fetch_failure {
  std::string text;
  int count = 0;
};
const fetch_failure& serverlist_failure();
const fetch_failure& dirlist_failure();
// The folders under which the private temporary folder was tried, for
// messages: "/tmp", or "/a/tmp nor in /tmp".
std::string temp_bases_text();

// ---- Pieces --------------------------------------------------------------
// Reads the server list at `path` into install_name and the server tables
// (num_servers). 1 when read. 0 when it cannot be used: missing, larger
// than kMaxServerListBytes, or not a version-820 server list; only a list
// whose header names a version above 820 goes to new_format (the program
// ends), anything else is logged and num_servers stays as it was. Records
// that cannot be used are logged and skipped.
int read_server_list(const std::string& path);
// The server index for a draw `r` of rand() among `n` servers, favouring
// the first ones: n * (r / 2^31)^1.3, within 0..n-1 (-1 for n 0).
int favoured_server(int n, int r);
// Why a record's part cannot be used; nullptr when it can.
const char* server_host_problem(const std::string& host);
const char* server_folder_problem(const std::string& folder);
const char* release_name_problem(const std::string& name);
// Where the fetched files go, below temp_path.
std::string serverlist_local_path();
std::string dirlist_zip_path();
std::string dirlist_text_path();
// Label of the directory scan's progress panel.
extern const char kDirScanLabel[];

// ---- Test seams --------------------------------------------------------
// The transfer routine, http.net_check by default; `max_body` is the most
// bytes the answer may have.
using net_fetch_fn = int (*)(int slot, const std::string& server, const std::string& dir,
                             const std::string& dest, long long max_body);
net_fetch_fn set_net_fetch(net_fetch_fn fetch);
// The clock of the retry pauses, in seconds (monotonic by default).
// Setting it also forgets the failures counted so far (fetch_forget).
using fetch_clock_fn = double (*)();
fetch_clock_fn set_fetch_clock(fetch_clock_fn clock);
// Forgets failures, pauses, alerts given and the trouble shown.
void fetch_forget();
// The random draw, rand() by default (never seeded).
using rand_source_fn = int (*)();
rand_source_fn set_rand_source(rand_source_fn source);
