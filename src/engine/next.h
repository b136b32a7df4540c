// The download scheduler: up to four streams, each working on one listed
// file at a time. grab_files makes one pass over the streams and returns at
// once; the installer screen calls it over and over while installing and
// draws the progress from `next` and the stg fields the pass sets.
#pragma once
#include <map>
#include <string>
#include <vector>

class next_class {
 public:
  // Removes the streams' temporary archives and the links still waiting,
  // ends transfers still running in download slots 2 to 5, and puts the
  // streams and counters back to the start: two streams on and wanting a
  // file. all_done is left alone, and so is the installation folder that
  // the comparison opened.
  void reset_all_streams();
  // Removes the links still waiting for their targets.
  void drop_waiting_links();

  int next_file = 0;  // index in release_files of the next file to hand out
  int all_done = 0;   // set when no stream has a file left; the screen clears it
  int stream_on[4] = {0, 0, 0, 0};
  int stream_needs_file[4] = {0, 0, 0, 0};
  int stream_file[4] = {0, 0, 0, 0};  // release_files index; n or more = nothing
  float start_time = 0;               // run_time at the last reset
  float kb_in_progress = 0;           // received of the running transfers
  float kb_done_zip = 0;              // archives fetched and installed
  float kb_done_disk = 0;             // bytes installed (progress bar)

  // A file whose download failed leaves its stream and waits out its
  // back-off here, by the clock reading (seconds) from which it may be
  // asked for again; meanwhile its stream takes other files.
  std::multimap<double, int> retry;
  // Per file still to install, the one record of its failures: its failed
  // downloads in a row (they set its back-off), the servers asked for it,
  // and its faults, whatever their kind: answers that show a server will
  // not give it intact (404 or 410, an answer over the file's limit, an
  // archive that fails its checks, a waiting link whose target does not
  // match). Failures of the network itself are no faults.
  struct refusal_struct {
    std::string what;      // what the server answered, as the log tells it
    double at = 0;         // next_clock() when it answered so
    bool checks = false;   // its archive failed the checks (else: it would not give it)
  };
  struct file_failures {
    int in_a_row = 0;
    int faults = 0;
    double first_fault = 0;  // next_clock() at the first fault
    // Server index -> its latest refusal.
    std::map<int, refusal_struct> refused;
    // Server index -> when it was last asked for the file, as a count of
    // the asks of all files (never asked: absent). A file asked for again
    // goes to the server asked longest ago.
    std::map<int, long long> asked;
    // What failed in the first archive that failed its checks.
    std::string check_failure;
  };
  std::map<int, file_failures> failures;
  long long asks = 0;  // failed asks counted for `asked`
  // The files given up (see kGiveUpSeconds), in the order of the list,
  // whatever order they were given up in. The others are still installed;
  // then the installation ends with an error, never complete.
  struct given_up_struct {
    int file = -1;        // index in release_files
    std::string path;     // as listed
    std::string local;    // where it would have gone
    std::string answers;  // per server, what it answered: "host: what; host: what"
    // How many servers refused it at the end because its archive failed
    // the checks, and how many because they would not give it.
    int checks_failed = 0;
    int not_given = 0;
    std::string check_failure;  // what failed, when an archive failed its checks
  };
  std::vector<given_up_struct> given_up;
  // The archive address of the latest failed download, for the lines that
  // tell of it (another stream may meanwhile fetch another file); the
  // listed file's index and the server that failed it.
  std::string failed_file;
  int failed_index = -1;
  int failed_server = -1;
  bool failed_given_up = false;  // that failure gave the file up
  // The server each stream's running transfer goes to, chosen when it
  // starts; -1 while none runs.
  int stream_server[4] = {-1, -1, -1, -1};
  // Since the last reset: failed downloads (transfer or archive), files
  // installed (verified) and files deleted.
  int failed_downloads = 0;
  int files_installed = 0;
  int files_deleted = 0;

  // Files that changed since the comparison, met when they were about to
  // be replaced or removed (the file's own step, or making room for
  // another), in the order of the list: the user was asked and kept them,
  // or nobody could be asked and they stayed (`asked` false: the
  // installation then ends with an error, never complete).
  struct kept_struct {
    int file = -1;       // index in release_files
    std::string local;   // its local path
    bool asked = true;
  };
  std::vector<kept_struct> kept;
  // The user cancelled the installation at such a question.
  bool cancelled = false;
  // Files the release removes whose removal failed, in the order of the
  // list, with the error number: they are still there, and the
  // installation ends with an error, never complete.
  struct not_removed_struct {
    int file = -1;
    std::string local;
    int err = 0;
  };
  std::vector<not_removed_struct> not_removed;

  // The files the list removes (and the user let go), by path below the
  // installation folder, to their index: built when first asked after a
  // reset, since the marks are set after it; a file removed to make room
  // leaves it.
  std::map<std::string, int> removals;
  bool removals_built = false;

  // Links unpacked under a temporary name beside their place because their
  // target did not match yet: checked once every other file is finished.
  // A check that still fails is a fault of the server the link came from.
  struct waiting_link_struct {
    int file;
    std::string temp;
    int server;
  };
  std::vector<waiting_link_struct> waiting_links;
};

extern next_class next;

// One pass over the streams. Returns 0 while files remain; 1 when the
// installation ends: after a local failure (stg.inst_error set; next.all_done
// is left alone and nothing is renamed), or the user's cancel at a question
// about a file that changed since the comparison (next.cancelled,
// stg.inst_error, and the comparison spent: nothing more is done or asked);
// or when every listed file was handed out and finished: then the links
// that waited for their targets are checked (one that still differs is
// fetched again), and once none is left it removes emptied folders, may
// rename the installation folder, and sets next.all_done only when the
// folder is still the one installed into, before those end steps and after
// them, and they did not stop the run (stg.inst_error). Every ending, with
// an error or cancelled too, removes the folders that this run's own
// removals emptied (remove_emptied_folders); only a complete run renames.
// A file is replaced or removed only while it holds what the comparison
// saw there (may_act_on, comparison.h); otherwise it is asked about as any
// changed file is. The installation instead ends with stg.inst_error,
// before the rename, when files were given up (one message alert names the
// first of them in the list, how many there were, how many other files are
// in place, or that none is, and why, next_given_up_why), when files lie
// behind links that lead round in a loop (one alert names the link), or
// when files changed since the comparison stayed because nobody could be
// asked, or when files the release removes could not be removed (both told
// in the log: the first in the list, how many more, and why).
int grab_files();

// ---- Rules of the scheduler, exposed for tests and the driver ----------

// Streams wanted at a transfer rate (kilobytes per second): 2 up to 50, 4 up
// to 100, 6 up to 150, 8 up to 200, 9 above; a stream_count of 1 to 4 wins,
// one above 4 counts as 4, and one below 1 lets the rate choose.
int next_wanted_streams(float rate, int stream_count);
// The server drawn after a failure from a rand() value: small indices are
// favoured; always within 0..num_servers-1 (0 when num_servers < 1).
int next_pick_server(int num_servers, int rand_value);
// Seconds a stream waits after `failures` failed downloads in a row: 1 s,
// doubled after every three failures, at most 30 s.
double next_backoff_seconds(int failures);
// A file is given up only when no server gives it: after the first
// kGiveUpSeconds of its faults, every server of the list has refused it
// anew (so a mirror still catching up is waited for, and a refusal from
// before it caught up does not count), and it had at least kGiveUpFaults
// faults. Failures of the network itself never count: such a server is
// still asked, in turn with the others, for as long as it takes. The first
// try of a file goes to the drawn server; a file asked for again goes to
// the server asked for it longest ago, so every server is asked in turn.
constexpr int kGiveUpFaults = 3;
constexpr double kGiveUpSeconds = 60.0;
// The back-off of a file after `failures` failed downloads in a row from
// `servers` servers asked in turn: next_backoff_seconds of the rounds of
// the list begun, so a round over many servers is not drawn out.
double next_retry_backoff(int failures, int servers);
// Why a file was given up, in words for the alert and the driver: for a
// file the servers would not give, "The servers may still be receiving
// this release."; for one whose archive failed the checks, what failed.
std::string next_given_up_why(const next_class::given_up_struct& g);
// True when a stream is on and wants a file: the next pass hands it a file
// whose back-off is over, else the next of the list. While none is free, a
// back-off that has ended gives a pass nothing to do; only a transfer that
// ends frees a stream.
bool next_stream_free();
// What happens next to the file whose download failed last
// (next.failed_index), for the lines that tell of it.
enum next_retry_state {
  kRetryAskingOther,   // a stream asks another server for it now
  kRetryAskingSame,    // a stream asks the same server again now
  kRetryWaitingOther,  // it waits out its back-off; another server is asked next
  kRetryWaitingSame,   // it waits out its back-off; the only server is asked again
  kRetryGivenUp,       // no server gives it: it is left out
};
next_retry_state next_failed_retry();
// How many more files there are beside the one a message names (the first
// given up in the list, the first behind a loop, the first kept), in words:
// "" for one file, " (and 2 more)" for three.
std::string next_and_more(size_t files);
// A file's archive, and what it unpacks to, may be at most twice the size
// the list gives plus this many bytes; anything larger is the server's
// fault, and the transfer or the unpacking stops at the limit.
constexpr long long kListedSizeMargin = 1LL << 20;

// ---- Seams -------------------------------------------------------------

// What a fetch answers.
enum next_fetch_answer {
  kNextFetchRunning = 0,   // the transfer goes on
  kNextFetchDone = 1,      // the archive is in `dest`
  kNextFetchFailed = 2,    // failed on the way (refused, timed out, reset, cut short, a
                           // server's trouble): worth asking again, however often
  kNextFetchNotGiven = 3,  // the server will not give the file: 404 or 410, or an answer
                           // larger than `max_bytes`
};
// Fetches `path` from `server` into `dest` through download slot `slot`,
// taking at most `max_bytes`; answers a next_fetch_answer. The program uses
// http.net_check and the slot's failure record (net_last_failure), which
// also tells what a server that did not give the file answered.
using next_fetch_fn = int (*)(int slot, const std::string& server, const std::string& path,
                              const std::string& dest, long long max_bytes);
next_fetch_fn set_next_fetch(next_fetch_fn fn);  // null restores the default
// The clock of the back-off, in seconds (monotonic by default).
using next_clock_fn = double (*)();
next_clock_fn set_next_clock(next_clock_fn fn);
double next_clock();
// The random draw of the server switch (rand() by default).
using next_rand_fn = int (*)();
next_rand_fn set_next_rand(next_rand_fn fn);
