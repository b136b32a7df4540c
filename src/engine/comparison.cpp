// What the comparison saw, and the rule by which a file is replaced or
// removed only while it still holds that (see comparison.h).
//
// [SECTION] Records: what is kept of a file, and when
// [SECTION] Looking at a place
// [SECTION] The comparison's notes
// [SECTION] The check where a step acts
// [SECTION] The answers
#include "engine/comparison.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <map>
#include <utility>

#include "engine/install_root.h"
#include "engine/release_files.h"
#include "engine/utils.h"
#include "foundation/fd_owner.h"
#include "foundation/io_walk.h"
#include "foundation/md5.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/log.h"

namespace {

// ---- [SECTION] Records: what is kept of a file, and when ---------------------

std::atomic<const comparison_clock_seam*> g_clock_seam{nullptr};

// A status as the rule reads it: through the seam that may show it as a
// file system of coarser times would.
void stamped(struct stat* st) {
  const comparison_clock_seam* seam = g_clock_seam.load();
  if (seam && seam->stamped) seam->stamped(st);
}

int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What the comparison kept of a file it found: enough to tell, without
// reading it whole, that it is still the file it hashed.
struct seen_record {
  uint32_t file;
  uint64_t dev, ino;
  int64_t size, mtime_ns, ctime_ns;

  bool matches(const struct stat& st) const {
    return dev == st.st_dev && ino == st.st_ino && size == st.st_size &&
           mtime_ns == nanoseconds(st.st_mtim) && ctime_ns == nanoseconds(st.st_ctim);
  }
  static seen_record of(size_t file, const struct stat& st) {
    return {static_cast<uint32_t>(file), st.st_dev, st.st_ino, st.st_size,
            nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
  }
};

// Kept for the files found on disk alone, in lists sorted by file index,
// one for each thread that hashed (each took its files in list order): a
// first installation, with a million files and none on disk, costs
// nothing, and nothing is copied or merged after the hashing.
std::vector<std::vector<seen_record>> g_seen;
// The loops each thread met, merged in list order at the end.
std::vector<std::vector<compared_loop>> g_thread_loops;
std::vector<compared_loop> g_loops;

const seen_record* seen_of(size_t file) {
  for (const std::vector<seen_record>& run : g_seen) {
    const auto it = std::lower_bound(run.begin(), run.end(), file,
                                     [](const seen_record& r, size_t f) { return r.file < f; });
    if (it != run.end() && it->file == file) return &*it;
  }
  return nullptr;
}

constexpr int64_t kFineTickNs = 100 * 1000 * 1000;
constexpr int64_t kWholeSecondsTickNs = 2LL * 1000 * 1000 * 1000;

// ---- [SECTION] Looking at a place --------------------------------------------

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// What an opening found (`err`, `fd`), as the comparison tells it: its MD5
// (`look.st` and `look.record` set, its status read after `taken`); "NONE"
// when nothing is at its path (or a folder, or it lies behind a link that
// is not followed); kSigLoop behind links that lead round in a loop
// (`look.loop` is then the caller's); kSigUnreadable when something there
// cannot be read.
void tell(int err, const fd_owner& fd, int64_t taken, place_look& look) {
  if (err == ENOENT || err == ENOTDIR) {
    look.sig = "NONE";
    return;
  }
  if (err == ELOOP) {
    look.sig = kSigLoop;  // no file can stand there
    return;
  }
  if (err == 0 && calc_fd_md5(fd.fd, look.sig, &look.st) == 0) {
    stamped(&look.st);
    look.record = record_can_tell(look.st, taken);
    return;
  }
  // A folder is no file: the release's file takes its place only when the
  // list removes everything in it, which the installation checks.
  struct stat st;
  if (err == 0 && fstat(fd.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    look.sig = "NONE";
    return;
  }
  // Something that is there but cannot be read (a link whose target is
  // missing among them) is not an absent file: it may be the user's own,
  // so it must never be overwritten unasked.
  look.sig = kSigUnreadable;
}

// Opens for reading what the link `name` in `dir_fd` leads to, as the
// comparison reads a link at a file's place: the user's own link (or
// root's) as its owner wants, every link on its way checked; another's only
// while it stays inside the folder it lies in. 0, or as
// install_root::open_for_reading answers.
int open_through_link(int dir_fd, const std::string& name, fd_owner& out) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISLNK(st.st_mode)) return ELOOP;
  if (link_of_effective_user_or_root(st.st_uid)) {
    const int r = open_trusted(dir_fd, name, kReadFlags, link_of_effective_user_or_root, out);
    if (r == kErrLinkRefused) return ENOENT;  // nothing is read through another's link
    return r == ENOENT ? ENOLINK : r;
  }
  const int r = open_beneath(dir_fd, name, kReadFlags, out);
  return r == ENOENT ? ENOLINK : r;
}

// ---- [SECTION] The answers ------------------------------------------------

// The answers about files that changed since the comparison, for the whole
// of one installation: per file (each is asked about once), and for whole
// folders.
std::map<size_t, act_verdict> g_verdicts;
changed_folder_answers g_folders;

}  // namespace

// ---- [SECTION] Records ---------------------------------------------------------

int64_t comparison_tick_ns(const struct stat& st) {
  return st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0 ? kWholeSecondsTickNs : kFineTickNs;
}

bool record_can_tell(const struct stat& st, int64_t taken_ns) {
  return nanoseconds(st.st_ctim) <= taken_ns - comparison_tick_ns(st);
}

int64_t comparison_now_ns() {
  const comparison_clock_seam* seam = g_clock_seam.load();
  if (seam && seam->now_ns) return seam->now_ns();
  // The coarse clock is the one file systems stamp times from, and it never
  // runs ahead of them.
  timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return nanoseconds(now);
}

const comparison_clock_seam* set_comparison_clock(const comparison_clock_seam* seam) {
  return g_clock_seam.exchange(seam);
}

// ---- [SECTION] Looking at a place --------------------------------------------

place_look look_at_place(const install_root& root, const std::string& listed_path) {
  place_look look;
  if (!root.is_open()) return look;
  const std::string rel = listed_rel_path(listed_path);
  fd_owner fd;
  std::string loop;
  // Read before the status: a write after this moment, in the same tick as
  // the file's last one, could leave its times as they are.
  const int64_t taken = comparison_now_ns();
  const int err = root.open_for_reading(rel, fd, &loop);
  tell(err, fd, taken, look);
  if (look.sig == kSigLoop) look.loop = loop.empty() ? root.path() + rel : loop;
  return look;
}

// ---- [SECTION] The comparison's notes ------------------------------------------

void comparison_begin(unsigned threads, size_t files, bool root) {
  forget_comparison();
  g_seen.resize(threads);
  g_thread_loops.resize(threads);
  // Room for a thread's share and some more, so that its list seldom
  // moves: pages never written take no memory.
  if (root && threads > 0) {
    for (std::vector<seen_record>& run : g_seen) run.reserve(files / threads + files / 8 + 16);
  }
}

void comparison_note(unsigned thread, size_t file, const place_look& look) {
  if (look.record) g_seen[thread].push_back(seen_record::of(file, look.st));
  if (!look.loop.empty()) g_thread_loops[thread].push_back({file, look.loop});
}

void comparison_end() {
  for (std::vector<compared_loop>& loops : g_thread_loops)
    std::move(loops.begin(), loops.end(), std::back_inserter(g_loops));
  g_thread_loops.clear();
  std::sort(g_loops.begin(), g_loops.end(),
            [](const compared_loop& a, const compared_loop& b) { return a.file < b.file; });
}

void forget_comparison() {
  g_seen.clear();
  g_thread_loops.clear();
  g_loops.clear();
}

const std::vector<compared_loop>& compared_loops() { return g_loops; }

// ---- [SECTION] The check where a step acts ---------------------------------------

bool changed_since_comparison(size_t file, int dir_fd, const std::string& name) {
  if (file >= release_files.size()) return false;
  const file_versions versions = release_files[file];
  const file_version_struct& v = versions.back();
  // The name itself, in the folder the step acts in: a link there is what
  // the step replaces or removes, and it is told by what it leads to, as
  // the comparison told it.
  fd_owner fd(openat(dir_fd, name.c_str(), kReadFlags | O_NOFOLLOW | O_CLOEXEC));
  int err = fd.fd >= 0 ? 0 : errno;
  if (err == ELOOP) err = open_through_link(dir_fd, name, fd);
  if (err == 0) {
    const seen_record* seen = seen_of(file);
    struct stat st;
    if (seen && fstat(fd.fd, &st) == 0) {
      stamped(&st);
      if (seen->matches(st)) return false;
    }
  }
  // Its times or place changed, or it was never seen: its bytes decide.
  place_look now;
  tell(err, fd, 0, now);
  // Nothing there now, or what was compared: nothing of the user's is lost.
  if (now.sig == "NONE" || v.sig_have == now.sig) return false;
  return !holds_a_listed_version(versions, now.sig);
}

// ---- [SECTION] The answers ---------------------------------------------------------

act_verdict may_act_on(size_t file, int mode, int dir_fd, const std::string& name, bool* fresh) {
  if (fresh) *fresh = false;
  const auto known = g_verdicts.find(file);
  if (known != g_verdicts.end()) return known->second;
  if (!changed_since_comparison(file, dir_fd, name)) return kActOn;
  if (fresh) *fresh = true;
  const std::string local = local_path_of(release_files[file].back().path);
  const char* what = mode ? "remove" : "replace";
  act_verdict verdict = kKeepUnasked;
  if (!question_can_be_asked()) {
    xer << "KEPT " << local << ": it changed since I compared it, and nobody could be asked "
        << "whether to " << what << " it.\n";
  } else {
    const int act = answer_changed_file(local, mode ? 1 : 0, g_folders,
                                        "Changed since the comparison: " + printable_text(local) +
                                            "\n");
    verdict = act > 0 ? kActOn : act == 0 ? kKeepChanged : kCancelled;
    if (verdict == kKeepChanged)
      xer << "KEPT " << local << ": it changed since I compared it, and the answer was to keep "
          << "it; I did not " << what << " it.\n";
    if (verdict == kCancelled)
      xer << "CANCELLED at the question about " << local << ", which changed since I compared it.\n";
  }
  xer.flush();
  g_verdicts[file] = verdict;
  return verdict;
}

void forget_changed_answers() {
  g_verdicts.clear();
  g_folders = changed_folder_answers();
}
