// headless-install: one installation with the program's own code and no
// window, for the end-to-end tests and the benchmarks. The directory list
// is fetched, unpacked and read by the installer's own steps (dirlist_step
// and dirlist_read_step, with their size limits and retry pauses); then the
// folders are made, every file decided, and the download scheduler run to
// its end, as the INSTALL button does. There is no server list: the
// servers come from the command line.
//
// Exit status 0 when the installation completed without error, 1 when it
// did not (an error, a cancel, a time-out, or a folder that could not be
// made), 2 on bad arguments. Every failed fetch is one line on standard
// error; when files were given up, the last line there names the first of
// them in the list, how many more there were, why (the servers' lag, or what failed the checks
// of its archive) and what each server answered for it. The last line on
// standard output is
//   files F downloaded_kb D installed_kb I deleted X failed_downloads R seconds S
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/next.h"
#include "engine/release_files.h"
#include "engine/utils.h"
#include "foundation/TovlSocket.h"
#include "foundation/http.h"
#include "foundation/io_errors.h"
#include "foundation/xtim.h"
#include "installer/dest.h"
#include "installer/fetch.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/log.h"

namespace {

const char kUsage[] =
    "usage: headless-install --server NAME PATH [--server NAME PATH ...] --release NAME\n"
    "       --dest DIR/ [--proxy HOST:PORT] [--os N] [--streams N]\n"
    "       [--changed overwrite|keep|cancel] [--rename 0|1] [--log FILE] [--timeout S]\n"
    "\n"
    "  --server NAME PATH   repeatable, at most 10: a host and its folder, starting and\n"
    "                       ending in '/' (the release name and '/' are appended, as\n"
    "                       the server list does), in server-list order\n"
    "  --release NAME       the release name\n"
    "  --dest DIR/          the installation folder (absolute)\n"
    "  --proxy HOST:PORT    every request goes through it\n"
    "  --os N               operating-system code, 0 to 6 (default 3)\n"
    "  --streams N          download streams: 0 adaptive (default), else 1 to 4\n"
    "  --changed ANSWER     the answer to every question about a file changed\n"
    "                       locally (default keep)\n"
    "  --rename 0|1         1: give the finished folder the release's name (default 0)\n"
    "  --log FILE           the log, with one line per action\n"
    "  --timeout S          give up after S seconds (default: never); a file that no\n"
    "                       server gives is given up only after a minute or more, so\n"
    "                       a shorter time-out ends the run before that can happen\n"
    "  --help               this text\n";

// The answer to every modified-file question.
std::string g_changed = "keep";

int question_button(float, float, float, const std::string& label) {
  if (g_changed == "overwrite")
    return label == "OVERWRITE THE OLD FILE" || label == "DELETE THE OLD FILE";
  if (g_changed == "cancel") return label == "CANCEL THE WHOLE INSTALLATION!";
  return label == "KEEP THE OLD FILE";
}
void question_frame() {}
const question_seam_struct kQuestionSeam = {question_button, question_frame};

// Alerts go to standard error; a fatal one ends the run with status 1.
void console_alert(const alert_record& r) {
  std::fprintf(stderr, "ALERT (%d): %s | %s | %s | %s\n", r.kind, r.lines[0].c_str(),
               r.lines[1].c_str(), r.lines[2].c_str(), r.lines[3].c_str());
  if (r.kind == kAlertFatal) std::_Exit(1);
}

double wall() { return static_cast<double>(xtim_class::microsecs()) * 1e-6; }

// What a pass can change: the bytes received over all download slots,
// which slots hold a transfer, and where the list and the scheduler stand.
// A pass that changed none of it lets the driver rest instead of spinning.
using activity = std::array<long long, 24>;
activity activity_now() {
  activity a{};
  size_t i = 0;
  for (const down_class* d : http.slot) {
    a[i++] = d ? d->bytes_written + static_cast<long long>(d->received.size()) : -1;
  }
  a[i++] = stg.dir_status;
  a[i++] = next.next_file;
  a[i++] = next.files_installed;
  a[i++] = next.files_deleted;
  a[i++] = next.failed_downloads;
  a[i++] = static_cast<long long>(next.retry.size());
  a[i++] = static_cast<long long>(next.waiting_links.size());
  for (int k = 0; k < 4; ++k)
    a[i++] = next.stream_file[k] * 4LL + next.stream_on[k] * 2 + next.stream_needs_file[k];
  return a;
}

// The longest rest between passes: the download client's own time-outs,
// and the list's pause after a failure, are noticed this late at most.
constexpr double kMaxRest = 0.05;

// After a pass that changed nothing: sleeps until a transfer's connection
// can go on, or until `wake` (the clock of wall(); the end of the nearest
// back-off), at most kMaxRest, instead of spinning.
void rest_until(double wake) {
  pollfd fds[6];
  int n = 0;
  for (const down_class* d : http.slot) {
    if (!d || !d->socket || d->socket->fd < 0) continue;
    fds[n].fd = d->socket->fd;
    fds[n].events = static_cast<short>(POLLIN | (d->request.empty() ? 0 : POLLOUT));
    fds[n].revents = 0;
    ++n;
  }
  double wait = wake - wall();
  if (wait > kMaxRest) wait = kMaxRest;
  if (wait <= 0) return;
  poll(n ? fds : nullptr, static_cast<nfds_t>(n), static_cast<int>(std::ceil(wait * 1000)));
}

// When the scheduler next has something to do without the network: the
// end of the nearest back-off, while a stream is free to take the file.
// A back-off that has ended while every stream holds a transfer is no
// reason to wake: only the network can free a stream, and the sockets
// wake the rest for that.
double next_wake() {
  const double soon = wall() + kMaxRest;
  if (next.retry.empty() || !next_stream_free()) return soon;
  const double due = next.retry.begin()->first;
  return due < soon ? due : soon;
}

int usage(const char* why) {
  std::fprintf(stderr, "headless-install: %s\n%s", why, kUsage);
  return 2;
}

bool to_int(const char* s, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Each failed fetch, one line on standard error; the last one is kept for
// the line of a time-out.
class failure_reporter {
 public:
  // A new failure of the directory list since the last call.
  void list() {
    const fetch_failure& f = dirlist_failure();
    if (f.count == list_seen_) return;
    list_seen_ = f.count;
    tell("the directory list", f.text);
  }
  // New failures of the download streams' transfers (slots 2 to 5).
  void downloads() {
    for (int s = 2; s < 6; ++s) {
      const net_failure& f = net_last_failure(s);
      if (f.kind == kNetNoFailure || f.serial <= serial_seen_[s]) continue;
      serial_seen_[s] = f.serial;
      tell(f.file, net_failure_text(f));
    }
  }
  const std::string& last() const { return last_; }

 private:
  void tell(const std::string& what, const std::string& why) {
    last_ = what + ": " + why;
    std::fprintf(stderr, "headless-install: failed fetch of %s\n", last_.c_str());
  }
  int list_seen_ = 0;
  unsigned long serial_seen_[6] = {0, 0, 0, 0, 0, 0};
  std::string last_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string proxy, release, dest, log_path;
  std::string names[kMaxServers], folders[kMaxServers];
  int servers = 0, os = 3, streams = 0, rename = 0;
  double timeout = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has1 = i + 1 < argc, has2 = i + 2 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--proxy" && has1) {
      proxy = argv[++i];
    } else if (a == "--server" && has2) {
      if (servers == kMaxServers) return usage("at most 10 servers");
      names[servers] = argv[++i];
      folders[servers] = argv[++i];
      if (folders[servers].empty() || folders[servers][0] != '/' || folders[servers].back() != '/')
        return usage("a server path starts and ends with '/'");
      ++servers;
    } else if (a == "--release" && has1) {
      release = argv[++i];
    } else if (a == "--dest" && has1) {
      dest = argv[++i];
    } else if (a == "--os" && has1) {
      if (!to_int(argv[++i], 0, 6, &os)) return usage("bad --os");
    } else if (a == "--streams" && has1) {
      if (!to_int(argv[++i], 0, 4, &streams)) return usage("bad --streams");
    } else if (a == "--changed" && has1) {
      g_changed = argv[++i];
      if (g_changed != "overwrite" && g_changed != "keep" && g_changed != "cancel")
        return usage("bad --changed");
    } else if (a == "--rename" && has1) {
      if (!to_int(argv[++i], 0, 1, &rename)) return usage("bad --rename");
    } else if (a == "--log" && has1) {
      log_path = argv[++i];
    } else if (a == "--timeout" && has1) {
      timeout = std::atof(argv[++i]);
    } else {
      return usage(("unknown or incomplete argument " + a).c_str());
    }
  }
  if (servers == 0) return usage("no --server");
  if (release.empty()) return usage("no --release");
  if (dest.empty() || dest[0] != '/') return usage("--dest must be an absolute folder");
  if (dest.back() != '/') dest += '/';
  std::string proxy_host, proxy_port;
  int proxy_port_int = 0;
  if (!proxy.empty()) {
    const size_t colon = proxy.rfind(':');
    if (colon == std::string::npos || colon == 0 ||
        !to_int(proxy.c_str() + colon + 1, 1, kMaxPort, &proxy_port_int))
      return usage("bad --proxy");
    proxy_host = proxy.substr(0, colon);
    proxy_port = proxy.substr(colon + 1);
  }

  set_alert_hook(console_alert);
  set_question_seam(&kQuestionSeam);
  if (!log_path.empty()) xer.open(log_path, std::ios::out | std::ios::trunc);
  app_path.clear();
  get_OS_abs_path(3, temp_path);  // this run's private folder
  if (temp_path.empty()) {
    std::fprintf(stderr, "headless-install: no private temporary folder\n");
    return 1;
  }
  http.proxy_host = proxy_host;
  http.proxy_port = proxy_port;
  http.proxy_port_int = proxy_port_int;
  dest_dir_path = dest;
  install_name = release;
  installer_defaults();
  stg.download_os = os;
  stg.stream_count = streams;
  stg.rename_folder = rename;
  stg.log_actions = log_path.empty() ? 0 : 1;
  stg.num_servers = servers;
  for (int i = 0; i < servers; ++i) {
    server_name[i] = names[i];
    server_path[i] = folders[i] + release + "/";
  }

  const double t0 = wall();
  bool timed_out = false;
  auto out_of_time = [&]() {
    if (timeout > 0 && wall() - t0 > timeout) timed_out = true;
    return timed_out;
  };
  failure_reporter failures;

  // The directory list, as the installer screen fetches and reads it: a
  // failure draws another server, asked after the pause. It ends at a list
  // read and compared (3) or at one that cannot be used here (2: a newer
  // format, or a path too long for this destination).
  while (stg.dir_status != 3 && stg.dir_status != 2 && !app_done && !out_of_time()) {
    xtim.run_time = static_cast<float>(wall() - t0);
    const activity before = activity_now();
    dirlist_step();
    dirlist_read_step();
    failures.list();
    if (activity_now() == before) rest_until(wall() + kMaxRest);
  }

  int status = 1;
  bool cancelled = false;
  int files = 0, deleted = 0, failed = 0;
  float zip_kb = 0, disk_kb = 0;
  std::vector<next_class::given_up_struct> given_up;
  std::vector<next_class::kept_struct> kept;  // changed since the comparison, and kept
  std::vector<next_class::not_removed_struct> not_removed;
  make_dirs_result made;
  if (stg.dir_status == 3) {
    next.reset_all_streams();
    made = make_dirs();
    if (made.err != 0) {
      // As on the screen: nothing is decided or fetched.
    } else if (choose_files() == 0) {
      cancelled = true;
    } else {
      stg.inst_phase = 1;
      for (;;) {
        xtim.run_time = static_cast<float>(wall() - t0);
        const activity before = activity_now();
        const int end = grab_files();
        failures.downloads();
        if (end != 0 || out_of_time()) break;
        if (activity_now() == before) rest_until(next_wake());
      }
      stg.inst_phase = 2;
      if (!timed_out && next.all_done && stg.inst_error == 0) status = 0;
      files = next.files_installed;
      deleted = next.files_deleted;
      failed = next.failed_downloads;
      zip_kb = next.kb_done_zip;
      disk_kb = next.kb_done_disk;
      given_up = next.given_up;
      kept = next.kept;
      not_removed = next.not_removed;
      cancelled = next.cancelled;
      next.reset_all_streams();
    }
  } else if (!timed_out && current_fetch_trouble() != kDestUnusable) {
    // (A destination that cannot be compared has been told by its alert:
    // the list itself is sound.)
    std::fprintf(stderr, "headless-install: the directory list cannot be used here\n");
  }
  if (made.err != 0)
    std::fprintf(stderr, "headless-install: the installation did not start: %s\n",
                 made.reason.c_str());
  if (timed_out) {
    if (failures.last().empty())
      std::fprintf(stderr, "headless-install: timed out\n");
    else
      std::fprintf(stderr, "headless-install: timed out; the last failed fetch was of %s\n",
                   failures.last().c_str());
  }
  if (!kept.empty())
    std::fprintf(stderr, "headless-install: kept %s%s: changed since the comparison\n",
                 kept.front().local.c_str(), next_and_more(kept.size()).c_str());
  if (!not_removed.empty())
    std::fprintf(stderr, "headless-install: could not remove %s%s: %s\n",
                 not_removed.front().local.c_str(), next_and_more(not_removed.size()).c_str(),
                 error_str(not_removed.front().err).c_str());
  if (cancelled) std::fprintf(stderr, "headless-install: cancelled\n");
  if (!given_up.empty())
    std::fprintf(stderr, "headless-install: gave up on %s%s: no server gave it. %s (%s)\n",
                 given_up.front().path.c_str(), next_and_more(given_up.size()).c_str(),
                 next_given_up_why(given_up.front()).c_str(), given_up.front().answers.c_str());
  xer.flush();
  std::printf("files %d downloaded_kb %.0f installed_kb %.0f deleted %d failed_downloads %d seconds %.2f\n",
              files, zip_kb, disk_kb, deleted, failed + dirlist_failure().count, wall() - t0);
  std::fflush(stdout);
  return status;
}
