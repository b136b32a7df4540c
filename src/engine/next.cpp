#include "engine/next.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>

#include "engine/comparison.h"
#include "engine/extract.h"
#include "engine/install_root.h"
#include "engine/release_files.h"
#include "engine/utils.h"
#include "foundation/http.h"
#include "foundation/io_errors.h"
#include "foundation/io_utils.h"
#include "foundation/qz_string.h"
#include "foundation/xtim.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/log.h"

next_class next;

namespace {

// An answer that says the server has no such file, or none of the size the
// list gives: asking it again would only bring the same.
bool server_will_not_give(const net_failure& f) {
  if (f.kind == kNetTooLarge) return true;
  return f.kind == kNetHttpStatus && (f.status == 404 || f.status == 410);
}

int default_fetch(int slot, const std::string& server, const std::string& path,
                  const std::string& dest, long long max_bytes) {
  const int r = http.net_check(slot, server, path, dest, max_bytes);
  if (r == 2 && server_will_not_give(net_last_failure(slot))) return kNextFetchNotGiven;
  return r;
}

// What a server answered at a fault of a file, as the log tells it.
constexpr char kArchiveFailedText[] = "the archive failed its checks";
constexpr char kLinkFailedText[] = "the link in its archive led to other bytes than listed";
constexpr char kNotGivenText[] = "it would not give the file";

// What the server asked through download slot `slot` answered when it would
// not give the file ("HTTP status 404 Not Found").
std::string not_given_text(int slot) {
  const net_failure& why = net_last_failure(slot);
  return server_will_not_give(why) ? net_failure_cause(why) : std::string(kNotGivenText);
}

double default_clock() { return static_cast<double>(xtim_class::microsecs()) * 1e-6; }

int default_rand() { return rand(); }

next_fetch_fn g_fetch = default_fetch;
next_clock_fn g_clock = default_clock;
next_rand_fn g_rand = default_rand;

std::string stream_archive(int k) { return temp_path + static_cast<char>('0' + k) + ".zip"; }

// Sizes a list gives are rounded to kilobytes and may lag the files a
// little; beyond this, what a server sends is not the file the list means.
long long size_limit(float listed_kb) {
  const double kb = listed_kb > 0 ? static_cast<double>(listed_kb) : 0.0;
  return static_cast<long long>(2.0 * kb * 1024.0) + kListedSizeMargin;
}


// The fraction received of the transfer in download slot `slot`: -0.01
// while the length is not announced, 0 when the slot holds no request.
float fraction_received(int slot) {
  const down_class* d = http.slot[slot];
  if (!d) return 0.0f;
  if (d->content_length < 0) return -0.01f;
  if (d->content_length == 0) return 0.0f;
  // In double: bytes × 100 would overflow a 32-bit product past 21 MB.
  return static_cast<float>(static_cast<double>(d->bytes_written) /
                            static_cast<double>(d->content_length));
}

void log_action(const std::string& line) {
  if (stg.log_actions) {
    xer << line;
    xer.flush();
  }
}

int servers_listed() {
  const int n = stg.num_servers < kMaxServers ? stg.num_servers : kMaxServers;
  return n > 1 ? n : 1;
}

// The file waits out the back-off of `failures` failed downloads in a row
// before a stream may ask for it again.
void set_aside(int f, int failures) {
  next.retry.emplace(next_clock() + next_retry_backoff(failures, servers_listed()), f);
}

// After a stream finished a file: grow or shrink the number of streams.
void adapt_streams(int k) {
  const float elapsed = xtim.run_time - next.start_time;
  const float divisor = elapsed > 1.0f ? elapsed : 1.0f;
  const float rate = (next.kb_in_progress + next.kb_done_zip) / divisor;
  const int wanted = next_wanted_streams(rate, stg.stream_count);
  int active = 0;
  for (int i = 0; i < 4; ++i) active += next.stream_on[i] ? 1 : 0;
  if (wanted > active) {
    for (int i = 0; i < 4; ++i) {
      if (!next.stream_on[i]) {
        next.stream_on[i] = 1;
        next.stream_needs_file[i] = 1;
        break;
      }
    }
  }
  if (wanted >= active)
    next.stream_needs_file[k] = 1;
  else
    next.stream_on[k] = 0;
}

bool list_removes(const std::string& rel) {
  if (!next.removals_built) {
    next.removals.clear();
    for (size_t i = 0; i < release_files.size(); ++i) {
      if (!release_files[i].back().to_delete) continue;
      std::string r = release_files[i].back().path;
      trim_dest_folder(r);
      next.removals.emplace(r, static_cast<int>(i));
    }
    next.removals_built = true;
  }
  return next.removals.count(rel) != 0;
}

// A listed file was removed to make room for a folder or file of the same
// name: its own step has nothing left to do.
void removed_to_make_room(const std::string& rel) {
  const auto it = next.removals.find(rel);
  if (it == next.removals.end()) return;
  release_files[static_cast<size_t>(it->second)].back().to_delete = 0;
  ++next.files_deleted;
  record_deleted_folders(dest_dir_path + rel);
  next.removals.erase(it);
}

// `why` when it says something, else `otherwise`.
std::string failure_or(const std::string& why, const char* otherwise) {
  return why.empty() ? std::string(otherwise) : why;
}

std::string local_of(int f) { return local_path_of(release_files[static_cast<size_t>(f)].back().path); }

// Inserts `item` into `list`, kept in the order of the list's files.
template <class T>
void insert_in_list_order(std::vector<T>& list, T item) {
  const auto later = std::upper_bound(list.begin(), list.end(), item.file,
                                      [](int file, const T& other) { return file < other.file; });
  list.insert(later, std::move(item));
}

// True when the place of file f, the name `name` in the open folder
// `dir_fd` where the step acts, may be replaced (mode 0) or its file
// removed (mode 1) now, by the rule of comparison.h. A file kept, whether
// the user was asked or nobody could be, is recorded; a cancel ends the
// installation.
bool may_act_here(int f, int mode, int dir_fd, const std::string& name) {
  if (next.cancelled) return false;
  bool fresh = false;
  const act_verdict verdict = may_act_on(static_cast<size_t>(f), mode, dir_fd, name, &fresh);
  if (fresh && (verdict == kKeepChanged || verdict == kKeepUnasked))
    insert_in_list_order(next.kept, {f, local_of(f), verdict == kKeepChanged});
  if (verdict == kCancelled) {
    next.cancelled = true;
    stg.inst_error = 1;
  }
  return verdict == kActOn;
}

// A path the list removes may go to make room while its file holds what
// the comparison saw, or the user lets it go.
bool may_remove_listed(const std::string& rel, int dir_fd, const std::string& name) {
  const auto it = next.removals.find(rel);
  return it != next.removals.end() && may_act_here(it->second, 1, dir_fd, name);
}

bool user_cancelled() { return next.cancelled; }

extract_context scheduler_context() {
  extract_context ctx;
  ctx.list_removes = list_removes;
  ctx.may_remove = may_remove_listed;
  ctx.removed = removed_to_make_room;
  ctx.cancelled = user_cancelled;
  ctx.link_may_wait = true;
  return ctx;
}

// A file fetched, verified and in place: its failures are over.
void installed(int f) {
  file_version_struct& v = release_files[static_cast<size_t>(f)].back();
  next.kb_done_zip += v.zip_kb;
  v.up_to_date = 1;
  next.kb_done_disk += v.disk_kb;
  ++next.files_installed;
  next.failures.erase(f);
}

// A file whose unpacking ended `outcome`: in place, or what stands at its
// place kept. Either way its failures are over.
void finished(int f, int outcome) {
  if (outcome == kExtractInstalled) installed(f);
  if (outcome == kExtractKept) next.failures.erase(f);
}

// The check before file f's place is replaced, where the rename acts.
std::function<bool(int, const std::string&)> may_replace_file(int f) {
  return [f](int dir_fd, const std::string& name) { return may_act_here(f, 0, dir_fd, name); };
}

// The server index the shared draw and the server buttons name.
int shared_server() {
  return stg.server_index >= 0 && stg.server_index < kMaxServers ? stg.server_index : 0;
}

// The server a fetch of file f goes to: the drawn one at its first try;
// once it has failed, the server asked for it longest ago (one never asked
// first, in the list's order). So every server is asked in turn, one that
// is down too, and a server that cannot be reached never holds a file that
// another has.
int server_for(int f) {
  const auto it = next.failures.find(f);
  if (it == next.failures.end()) return shared_server();
  int best = 0;
  long long best_asked = -1;
  for (int s = 0; s < servers_listed(); ++s) {
    const auto a = it->second.asked.find(s);
    const long long asked = a == it->second.asked.end() ? 0 : a->second;
    if (best_asked < 0 || asked < best_asked) {
      best = s;
      best_asked = asked;
    }
  }
  return best;
}

std::string address_of(int f, int server) {
  return server_path[server] + release_files[static_cast<size_t>(f)].back().path + ".zip";
}

// True when no server gives the file whose faults `r` holds: once its
// faults have lasted kGiveUpSeconds, every server refused it anew. A
// refusal from before then may come from a mirror that has caught up
// since, and a server that could not be reached has not refused at all.
bool no_server_gives(const next_class::file_failures& r) {
  if (r.faults < kGiveUpFaults) return false;
  const double fresh_from = r.first_fault + kGiveUpSeconds;
  for (int s = 0; s < servers_listed(); ++s) {
    const auto it = r.refused.find(s);
    if (it == r.refused.end() || it->second.at < fresh_from) return false;
  }
  return true;
}

// The file is left out: asking for ever would never tell anyone. The
// installation ends with an error once every other file is finished.
void give_up(int f, const next_class::file_failures& r) {
  const file_version_struct& v = release_files[static_cast<size_t>(f)].back();
  next_class::given_up_struct g;
  g.file = f;
  g.path = v.path;
  g.local = local_of(f);
  for (const auto& [server, refusal] : r.refused) {
    if (!g.answers.empty()) g.answers += "; ";
    g.answers += server_name[server] + ": " + refusal.what;
    ++(refusal.checks ? g.checks_failed : g.not_given);
  }
  g.check_failure = r.check_failure;
  xer << "GAVE UP on " << g.path << ": every server refused it, " << r.faults << " times in "
      << static_cast<long long>(next_clock() - r.first_fault) << " s (" << g.answers << ").\n";
  xer.flush();
  // Kept in the list's order, whatever order the streams gave them up in,
  // so that the messages name the same file on every run.
  insert_in_list_order(next.given_up, std::move(g));
}

// For the alert once files were given up: how many other listed files are
// in place (installed by this run, or found up to date), or that none is.
// Every file still to install is finished by then; one the user kept as
// changed, or one for another system, is not in place.
std::string others_in_place() {
  size_t in_place = 0;
  for (size_t i = 0; i < release_files.size(); ++i)
    if (release_files[i].back().up_to_date) ++in_place;
  if (in_place == 0) return "no other file is in place";
  if (in_place == 1) return "1 other file is in place";
  return std::to_string(in_place) + " other files are in place";
}

// A failed download of file f from `server`: `fault` says what the server
// answered that shows it will not give the file intact, and is empty for a
// failure on the way; `check_failure`, for an archive that failed its
// checks, what failed. A server is drawn anew, and the file waits out its
// back-off (or is given up) while its stream takes another file.
void download_failed(int f, int server, const std::string& fault,
                     const std::string& check_failure = std::string()) {
  stg.down_failed = 1;
  next.failed_file = address_of(f, server);
  next.failed_index = f;
  next.failed_server = server;
  next.failed_given_up = false;
  ++next.failed_downloads;
  stg.server_index = next_pick_server(stg.num_servers, g_rand());
  next_class::file_failures& record = next.failures[f];
  ++record.in_a_row;
  record.asked[server] = ++next.asks;
  if (!fault.empty()) {
    const double now = next_clock();
    if (record.faults++ == 0) record.first_fault = now;
    const bool checks = !check_failure.empty();
    record.refused[server] = {fault, now, checks};
    if (checks) record.check_failure = check_failure;
    if (no_server_gives(record)) {
      next.failed_given_up = true;
      give_up(f, record);
      next.failures.erase(f);
      return;
    }
  }
  set_aside(f, record.in_a_row);
}

// Stream k is done with its file without finishing it: it takes another.
void leave_file(int k) {
  next.stream_file[k] = static_cast<int>(release_files.size());
  next.stream_needs_file[k] = 1;
}

// Hands stream k its next file: one whose back-off is over, else the next
// of the list; n when neither is there (every file handed out, or the rest
// still waiting).
void hand_out(int k, int n) {
  const auto due = next.retry.begin();
  if (due != next.retry.end() && due->first <= next_clock()) {
    next.stream_file[k] = due->second;
    next.retry.erase(due);
    return;
  }
  next.stream_file[k] = next.next_file;
  if (next.next_file < n) ++next.next_file;
}

// Checks the links that waited for their targets, once every other file is
// in place. A link may point at another waiting link, so the checks repeat
// while any link settles; a link still different then counts as a failed
// download of it and is fetched again.
void settle_waiting_links() {
  extract_context ctx = scheduler_context();
  for (bool settled = true; settled && !stg.inst_error;) {
    settled = false;
    for (size_t i = 0; i < next.waiting_links.size() && !stg.inst_error;) {
      const next_class::waiting_link_struct w = next.waiting_links[i];
      const file_version_struct& v = release_files[static_cast<size_t>(w.file)].back();
      ctx.may_replace = may_replace_file(w.file);
      const int r = settle_waiting_link(w.temp, local_of(w.file), v.sig_want, &ctx, false);
      if (r == kExtractLinkWaits) {
        ++i;
        continue;
      }
      next.waiting_links.erase(next.waiting_links.begin() + static_cast<long>(i));
      finished(w.file, r);
      if (r == kExtractInstalled) settled = true;
    }
  }
  if (stg.inst_error) return;
  const std::vector<next_class::waiting_link_struct> left = std::move(next.waiting_links);
  next.waiting_links.clear();
  for (const next_class::waiting_link_struct& w : left) {
    const file_version_struct& v = release_files[static_cast<size_t>(w.file)].back();
    ctx.rejection.clear();
    ctx.may_replace = may_replace_file(w.file);
    const int r = settle_waiting_link(w.temp, local_of(w.file), v.sig_want, &ctx, true);
    finished(w.file, r);
    // Fetched again once it has waited out its back-off.
    if (r == kExtractBadArchive)
      download_failed(w.file, w.server, kLinkFailedText, failure_or(ctx.rejection, kLinkFailedText));
  }
}

// Files behind links that lead round in a loop were never installed: the
// installation ends with an error, and one alert names the link where the
// loop of the first of them begins.
void report_loops() {
  std::vector<const compared_loop*> behind;
  for (const compared_loop& l : compared_loops()) {
    if (l.file >= release_files.size()) continue;
    const file_versions versions = release_files[l.file];
    const file_version_struct& v = versions.back();
    // A file the release removes is not there to remove.
    if (v.sig_want == "GONE" || !want_this_f(static_cast<int>(l.file),
                                             static_cast<int>(versions.size() - 1), v.kind_flag))
      continue;
    behind.push_back(&l);
  }
  if (behind.empty()) return;
  stg.inst_error = 1;
  const compared_loop& first = *behind.front();
  const std::string local = local_of(static_cast<int>(first.file));
  xer << "The installation ends with an error: the links that begin at "
      << printable_text(first.link) << " lead round in a loop, so " << printable_text(local)
      << next_and_more(behind.size()) << " could not be installed.\n";
  xer.flush();
  MACIBM_ALERT(0,
               "A link in the installation folder leads round in a loop: " +
                   printable_text(first.link),
               "I could not install the file '" + printable_text(local) + "' behind it" +
                   next_and_more(behind.size()) + ".",
               "Please remove only that link (not what it leads to), then run the installer "
               "again.",
               "The installation is not complete.", kAlertMessage);
}

// Files changed since the comparison that nobody could be asked about
// stayed as they are: the installation ends with an error, told in the log
// (nobody is there to see an alert), naming the first in the list.
void report_kept_unasked() {
  std::vector<const next_class::kept_struct*> unasked;
  for (const next_class::kept_struct& k : next.kept)
    if (!k.asked) unasked.push_back(&k);
  if (unasked.empty()) return;
  stg.inst_error = 1;
  const size_t count = unasked.size();
  xer << "The installation ends with an error: " << count << (count == 1 ? " file" : " files")
      << " changed since I compared " << (count == 1 ? "it" : "them")
      << ", and nobody could be asked; " << (count == 1 ? "it stays: " : "they stay, the first ")
      << unasked.front()->local << ".\n";
  xer.flush();
}

// Files the release removes that could not be removed are still there: the
// installation ends with an error, told in the log (a failed removal is
// never shown on its own), naming the first in the list and why.
void report_not_removed() {
  if (next.not_removed.empty()) return;
  stg.inst_error = 1;
  const next_class::not_removed_struct& first = next.not_removed.front();
  xer << "The installation ends with an error: I could not remove " << first.local
      << next_and_more(next.not_removed.size()) << ", which the release no longer uses: "
      << error_str(first.err) << ".\n";
  xer.flush();
}

// True while the folder at dest_dir_path is the one this run installed
// into; otherwise the installation ends with its error (one alert).
bool installation_in_place() {
  int err = 0;
  if (run_installation(&err)) return true;
  if (!installation_stopped()) {
    stg.inst_error = 1;
    MACIBM_ALERT(0, "The installer cannot open the installation folder.",
                 "Error: " + error_str(err), "Install Location: " + dest_dir_path,
                 "The installation is not complete.", kAlertMessage);
  }
  return false;
}

// Files given up were never installed, though every other file is
// finished: the installation ends with an error, and one alert names the
// first of them, why no server gave it, and what is in place.
void report_given_up() {
  if (next.given_up.empty()) return;
  stg.inst_error = 1;
  const size_t count = next.given_up.size();
  const next_class::given_up_struct& first = next.given_up.front();
  xer << "The installation ends with an error: no server gave "
      << (count == 1 ? "the file " : std::to_string(count) + " files, the first ") << first.path
      << ".\n";
  xer.flush();
  MACIBM_ALERT(0, "No server could give me the file '" + first.local + "'" +
                      next_and_more(count) + ".",
               "The installation is not complete: " + others_in_place() + ".",
               next_given_up_why(first),
               first.checks_failed == 0
                   ? "Please try again later."
                   : "Please try again later, or tell Customer Support if it stays so.",
               kAlertMessage);
}

// Every run that got to its files ends here: complete, ended with an
// error (before every file was finished or after), or cancelled. Whatever
// the ending, the folders that its own removals emptied go, while the
// installation folder is the one compared; only a complete run renames
// it. A run that is not complete is never reported so, and leaves no link
// waiting for a target. A cancel spends the comparison, as a failed
// INSTALL does: whatever stands at the destination is compared again
// before anything is written into it. Returns 1, the end.
int end_of_run() {
  next.drop_waiting_links();
  // Complete only while the folder is the one this run installed into,
  // before the end steps and after them (the clean-up, and the rename when
  // there is one): a folder moved away while emptied folders are removed,
  // and another put at its name, is never called complete.
  if (stg.inst_error || !installation_in_place()) {
    remove_emptied_folders();
    if (next.cancelled) spend_comparison();
    return 1;
  }
  end_of_installation();
  if (stg.inst_error || !installation_in_place()) return 1;
  next.all_done = 1;
  return 1;
}

// One step of stream k on file f; true when the file is finished.
bool stream_step(int k, int f) {
  file_version_struct& v = release_files[f].back();
  std::string rel = v.path;
  trim_dest_folder(rel);
  const std::string local = dest_dir_path + rel;
  // A transfer keeps the server it started with, whatever is drawn meanwhile.
  const int server = next.stream_server[k] >= 0 ? next.stream_server[k] : server_for(f);
  const std::string address = address_of(f, server);
  const std::string archive = stream_archive(k);

  next.stream_needs_file[k] = 0;
  crnt_file_path = address;
  get_file_with_path(crnt_file_name, address);

  // A list entry that names a folder, or whose file would be written or
  // deleted outside the installation folder, is refused: nothing is done
  // for it, and the installation ends with the message.
  const char last = v.path.empty() ? '/' : v.path.back();
  const bool acts = v.to_delete || v.to_download;
  if (last == ':' || last == '/' || last == '\\' || rel.empty() ||
      (acts && !path_below_dest(local))) {
    stg.inst_error = 1;
    xer << "REFUSED list entry \"" << printable_text(v.path)
        << "\": it names no file inside the installation folder.\n";
    xer.flush();
    MACIBM_ALERT(0, "I am working through the list and found a path that has no file!",
                 "This is impossible to download or delete!", "It is:", printable_text(v.path),
                 kAlertMessage);
    return true;
  }
  // Nothing is written through a link on the way, wherever it leads, so a
  // file below one is not even fetched; a link the list itself removes is
  // cleared when the file comes. (The unpacking walks the way again, never
  // through a link, whatever changed meanwhile.)
  if (v.to_download && !v.to_delete) {
    std::string link_rel;
    uid_t owner = 0;
    const std::string link = link_on_the_way(local, &link_rel, &owner);
    if (!link.empty() && !list_removes(link_rel)) {
      stg.inst_error = 1;
      linked_folder_alert(link, local, owner);
      return true;
    }
  }

  if (v.to_delete) {
    stg.file_action = 0;
    std::string link, link_rel;
    uid_t owner = 0;
    bool kept = false;
    const int r = remove_in_installation(
        local, &link, &link_rel, &owner,
        [f](int dir_fd, const std::string& name) { return may_act_here(f, 1, dir_fd, name); },
        &kept);
    if (!link.empty()) {
      // Nothing is deleted through a link that is not followed.
      if (!list_removes(link_rel)) {
        stg.inst_error = 1;
        linked_folder_alert(link, local, owner);
        return true;
      }
      log_action("now we want to nuke a file: " + local + " lies below the link " + link +
                 ", which the list removes: nothing to delete.\n");
      return true;
    }
    if (kept) {
      log_action("now we want to nuke a file: " + local +
                 " changed since I compared it, and it stays.\n");
      return true;
    }
    log_action("now we want to nuke a file: DELETING  file " + local + ", with result=" +
               std::to_string(r) + ".\n");
    show_del_err(r);
    if (r != 0 && r != ENOENT && r != ENOTDIR) {
      // It is still there: never counted, nor the installation complete.
      insert_in_list_order(next.not_removed, {f, local, r});
      return true;
    }
    // Gone already, whoever removed it, is nothing this run emptied: only
    // a removal of its own marks the folders for the clean-up.
    if (r == 0) {
      ++next.files_deleted;
      record_deleted_folders(local);
    }
    return true;
  }
  if (!v.to_download) {
    stg.file_action = v.up_to_date ? 2 : 3;
    return true;
  }

  stg.file_action = 1;
  const int answer = g_fetch(k + 2, server_name[server], address, archive, size_limit(v.zip_kb));
  if (answer == kNextFetchRunning) {
    next.stream_server[k] = server;
    const float fraction = fraction_received(k + 2);
    stg.file_ratio = fraction;
    next.kb_in_progress += fraction * v.zip_kb;
    return false;
  }
  next.stream_server[k] = -1;
  if (answer == kNextFetchDone) {
    stg.down_failed = 0;
    extract_context ctx = scheduler_context();
    ctx.may_replace = may_replace_file(f);
    const int outcome =
        extract_and_delete_file(archive, local, v.sig_want, &ctx, size_limit(v.disk_kb));
    if (outcome == kExtractBadArchive) {
      leave_file(k);
      download_failed(f, server, kArchiveFailedText, failure_or(ctx.rejection, kArchiveFailedText));
      return false;
    }
    finished(f, outcome);
    // A link waiting for its target keeps its failures until it is checked.
    if (outcome == kExtractLinkWaits) next.waiting_links.push_back({f, ctx.waiting_link, server});
    return true;
  }
  leave_file(k);
  download_failed(f, server, answer == kNextFetchNotGiven ? not_given_text(k + 2) : std::string());
  return false;
}

}  // namespace

next_fetch_fn set_next_fetch(next_fetch_fn fn) {
  return std::exchange(g_fetch, fn ? fn : default_fetch);
}

next_clock_fn set_next_clock(next_clock_fn fn) {
  return std::exchange(g_clock, fn ? fn : default_clock);
}

double next_clock() { return g_clock(); }

next_rand_fn set_next_rand(next_rand_fn fn) {
  return std::exchange(g_rand, fn ? fn : default_rand);
}

int next_wanted_streams(float rate, int stream_count) {
  // A count out of 0..4 (there are four streams) is held inside it: a
  // negative one would switch every stream off as each finished a file.
  if (stream_count > 4) return 4;
  if (stream_count > 0) return stream_count;
  if (rate <= 50) return 2;
  if (rate <= 100) return 4;
  if (rate <= 150) return 6;
  if (rate <= 200) return 8;
  return 9;
}

int next_pick_server(int num_servers, int rand_value) {
  if (num_servers < 1) return 0;
  const double r = static_cast<double>(rand_value) * std::ldexp(1.0, -31);
  const double x = r > 0 ? std::pow(r, static_cast<double>(1.3f)) : 0.0;
  int v = static_cast<int>(num_servers * x);
  if (v < 0) v = 0;
  if (v > num_servers - 1) v = num_servers - 1;
  return v;
}

double next_retry_backoff(int failures, int servers) {
  if (servers < 1) servers = 1;
  return next_backoff_seconds(failures < 1 ? 0 : (failures + servers - 1) / servers);
}

std::string next_given_up_why(const next_class::given_up_struct& g) {
  if (g.checks_failed == 0) return "The servers may still be receiving this release.";
  if (g.not_given == 0)
    return "Its archive failed my checks on every server: " + g.check_failure + ".";
  return "The servers that have it sent an archive that failed my checks (" + g.check_failure +
         "), and the others would not give it.";
}

bool next_stream_free() {
  for (int k = 0; k < 4; ++k)
    if (next.stream_on[k] && next.stream_needs_file[k]) return true;
  return false;
}

next_retry_state next_failed_retry() {
  const int f = next.failed_index;
  if (next.failed_given_up) return kRetryGivenUp;
  for (int k = 0; k < 4; ++k) {
    if (next.stream_on[k] && next.stream_file[k] == f && next.stream_server[k] >= 0)
      return next.stream_server[k] == next.failed_server ? kRetryAskingSame : kRetryAskingOther;
  }
  return servers_listed() > 1 ? kRetryWaitingOther : kRetryWaitingSame;
}

double next_backoff_seconds(int failures) {
  if (failures < 1) return 0;
  double wait = 1.0;
  for (int i = 3; i < failures && wait < 30.0; i += 3) wait *= 2.0;
  return wait < 30.0 ? wait : 30.0;
}

std::string next_and_more(size_t files) {
  return files > 1 ? " (and " + std::to_string(files - 1) + " more)" : std::string();
}

void next_class::reset_all_streams() {
  const int n = static_cast<int>(release_files.size());
  for (int k = 0; k < 4; ++k) {
    // End a transfer still running for this stream, so that a later request
    // on its download slot never receives the old transfer's answer.
    const bool busy = http.end_transfer(k + 2);
    if ((stream_on[k] && stream_file[k] < n) || busy) delete_file(stream_archive(k));
  }
  drop_waiting_links();
  retry.clear();
  failures.clear();
  given_up.clear();
  failed_file.clear();
  failed_index = -1;
  failed_server = -1;
  failed_given_up = false;
  asks = 0;
  removals.clear();
  removals_built = false;
  forget_changed_answers();
  kept.clear();
  not_removed.clear();
  cancelled = false;
  next_file = 0;
  for (int k = 0; k < 4; ++k) {
    stream_on[k] = k < 2 ? 1 : 0;
    stream_needs_file[k] = k < 2 ? 1 : 0;
    stream_file[k] = 0;
    stream_server[k] = -1;
  }
  start_time = xtim.run_time;
  kb_in_progress = 0;
  kb_done_zip = 0;
  kb_done_disk = 0;
  failed_downloads = 0;
  files_installed = 0;
  files_deleted = 0;
}

void next_class::drop_waiting_links() {
  for (const waiting_link_struct& w : waiting_links) discard_waiting_link(w.temp);
  waiting_links.clear();
}

int grab_files() {
  exact_case_scope exact_case;
  const int n = static_cast<int>(release_files.size());
  next.kb_in_progress = 0;
  for (int k = 0; k < 4; ++k) {
    // After a cancel nothing more is done, nor asked.
    if (!next.stream_on[k] || next.cancelled) continue;
    if (next.stream_needs_file[k]) hand_out(k, n);
    if (next.stream_file[k] < n && stream_step(k, next.stream_file[k])) adapt_streams(k);
  }
  if (stg.inst_error) return end_of_run();
  bool holding = false, working = false;
  for (int k = 0; k < 4; ++k) {
    if (!next.stream_on[k]) continue;
    if (next.stream_file[k] < n) holding = true;
    if (next.stream_file[k] < n || next.stream_needs_file[k]) working = true;
  }
  if (holding) return 0;
  // Every file is in place but for links that waited for their targets.
  if (next.next_file >= n && next.retry.empty() &&
      !next.waiting_links.empty()) {
    settle_waiting_links();
    if (stg.inst_error) return end_of_run();
  }
  // Done only once every listed file was handed out and finished.
  if (next.next_file < n || !next.retry.empty()) {
    if (!working) {
      // Files remain and no stream would take one: switch one back on.
      next.stream_on[0] = 1;
      next.stream_needs_file[0] = 1;
    }
    return 0;
  }
  report_loops();
  report_kept_unasked();
  report_not_removed();
  report_given_up();
  return end_of_run();
}
