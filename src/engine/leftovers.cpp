#include "engine/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "engine/extract.h"
#include "engine/install_root.h"
#include "engine/release_files.h"
#include "foundation/fd_owner.h"
#include "foundation/io_errors.h"
#include "foundation/io_temporaries.h"
#include "foundation/io_utils.h"
#include "foundation/io_walk.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/log.h"

const char kRunFolderPrefix[] = "velkaro-";
const char kRunMarker[] = "run:pid";

namespace {

constexpr unsigned long long kMaxPid =
    static_cast<unsigned long long>(std::numeric_limits<pid_t>::max());
constexpr unsigned long long kMaxNamespace = std::numeric_limits<unsigned long long>::max();

// s[from, to) as a number written the way std::to_string writes one: digits
// only, no leading zero (a lone "0" is fine), at most `max`.
bool plain_decimal(const std::string& s, size_t from, size_t to, unsigned long long max,
                   unsigned long long* out) {
  if (from >= to || to > s.size()) return false;
  if (s[from] == '0' && to - from > 1) return false;
  unsigned long long v = 0;
  for (size_t i = from; i < to; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const auto digit = static_cast<unsigned long long>(s[i] - '0');
    // Checked before it is taken in, or a number past 2^64 wraps round.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *out = v;
  return true;
}

// s[from, to) is `length` lowercase hex digits, as own_boot_id (length
// kBootIdLength) and own_machine_id (kMachineIdLength) give them.
bool hex_id_at(const std::string& s, size_t from, size_t to, size_t length) {
  return to - from == length && is_lower_hex(s.data() + from, length);
}

// Opens, for search, the folder that holds the folder `path` (one trailing
// '/' or more ignored), and names the folder in it in *leaf: what is done
// to it is done by that name in that folder, never through a link at it.
// 0, EINVAL for a path whose last name is none, or the error number.
int open_holder(std::string path, fd_owner& up, std::string* leaf) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf->empty() || *leaf == "." || *leaf == "..") return EINVAL;
  up.reset(open(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(),
                O_PATH | O_DIRECTORY | O_CLOEXEC));
  return up.fd < 0 ? errno : 0;
}

// A quick first test: folders may hold thousands of the release's files,
// and only names that begin as a temporary's can are looked at more closely.
bool may_be_temporary(const char* name) {
  return name[0] == kPartTempPrefix[0] || name[0] == kUnzipTempPrefix[0];
}

// Removes the temporary files that no run holds any more directly in the
// open folder `dir_fd` (`rel` below `dest`, "" for `dest` itself), except
// those named in `keep`.
int sweep_folder(int dir_fd, const std::string& dest, const std::string& rel,
                 const std::set<std::string>& keep) {
  int removed = 0;
  std::vector<std::string> names;
  if (const int err = folder_entry_names(dir_fd, &names, may_be_temporary)) {
    xer << "Cannot look for what ended runs left in " << dest << rel << ": " << error_str(err)
        << "\n";
    return 0;
  }
  for (const std::string& name : names) {
    const pid_t pid = temporary_file_owner(name);
    if (pid == 0 || keep.count(rel + name)) continue;
    if (remove_unheld_file(dir_fd, name, temporary_run_ended) == 0) {
      ++removed;
      // Nothing holds it: the run that made it has ended.
      xer << "Removed " << dest << rel << name << ", left by the ended run " << pid << "\n";
    }
  }
  return removed;
}

// The markers this process holds, open for as long as it runs: their
// locks say that their folders are in use.
std::vector<int>& held_markers() {
  static std::vector<int> fds;
  return fds;
}

// The run that the marker text names (kRunMarker has its form); false for
// anything else.
bool marker_origin(const std::string& text, run_origin* origin) {
  std::vector<std::pair<size_t, size_t>> lines;
  for (size_t from = 0; from < text.size();) {
    const size_t end = text.find('\n', from);
    if (end == std::string::npos || lines.size() == 4) return false;
    lines.emplace_back(from, end);
    from = end + 1;
  }
  if (lines.size() < 2) return false;
  run_origin o;
  unsigned long long pid = 0;
  if (!plain_decimal(text, lines[0].first, lines[0].second, kMaxPid, &pid) || pid == 0)
    return false;
  o.pid = static_cast<pid_t>(pid);
  const auto [ns_from, ns_to] = lines[1];
  if (ns_from != ns_to) {
    static const char kOpen[] = "pid:[";
    const size_t open = sizeof kOpen - 1;
    if (ns_to - ns_from < open + 2 || text.compare(ns_from, open, kOpen) != 0 ||
        text[ns_to - 1] != ']' ||
        !plain_decimal(text, ns_from + open, ns_to - 1, kMaxNamespace, &o.ns) || o.ns == 0)
      return false;
  }
  if (lines.size() >= 3) {
    if (o.ns == 0 || !hex_id_at(text, lines[2].first, lines[2].second, kBootIdLength))
      return false;
    o.boot = text.substr(lines[2].first, kBootIdLength);
  }
  if (lines.size() == 4) {
    if (!hex_id_at(text, lines[3].first, lines[3].second, kMachineIdLength)) return false;
    o.machine = text.substr(lines[3].first, kMachineIdLength);
  }
  *origin = o;
  return true;
}

// The run that the marker in the open private folder `dir_fd` names, when
// the marker is a regular file of this user in its form; its descriptor
// then goes to `marker`.
bool marker_owner(int dir_fd, fd_owner& marker, run_origin* origin) {
  fd_owner fd(openat(dir_fd, kRunMarker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return false;
  struct stat st;
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size > 256)
    return false;
  char buf[257];
  const ssize_t n = pread(fd.fd, buf, sizeof buf - 1, 0);
  if (n <= 0 || !marker_origin(std::string(buf, static_cast<size_t>(n)), origin)) return false;
  marker.reset(fd.release());
  return true;
}

bool is_run_folder_name(const std::string& name) {
  const size_t pre = std::strlen(kRunFolderPrefix);
  if (name.size() != pre + kRunFolderRandom || name.compare(0, pre, kRunFolderPrefix) != 0)
    return false;
  for (size_t i = pre; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

bool temporary_file_origin(const std::string& name, run_origin* origin) {
  struct pattern {
    const char* prefix;
    const char* suffix;
    size_t max_fields;  // PID, SERIAL, and the namespace, boot id and machine of the newer forms
  };
  const pattern patterns[] = {{kPartTempPrefix, "", 2}, {kUnzipTempPrefix, kUnzipTempSuffix, 5}};
  for (const pattern& p : patterns) {
    const size_t pre = std::strlen(p.prefix), suf = std::strlen(p.suffix);
    if (name.size() <= pre + suf || name.compare(0, pre, p.prefix) != 0 ||
        name.compare(name.size() - suf, suf, p.suffix) != 0)
      continue;
    // The fields between prefix and suffix, split at each '-'.
    const size_t end = name.size() - suf;
    std::pair<size_t, size_t> fields[5];
    size_t count = 0;
    for (size_t from = pre;;) {
      if (count == p.max_fields) {
        count = 0;  // too many
        break;
      }
      const size_t to = std::min(name.find('-', from), end);
      fields[count++] = {from, to};
      if (to == end) break;
      from = to + 1;
    }
    if (count < 2) continue;
    run_origin o;
    unsigned long long pid = 0, serial = 0;
    if (!plain_decimal(name, fields[0].first, fields[0].second, kMaxPid, &pid) || pid == 0 ||
        !plain_decimal(name, fields[1].first, fields[1].second, UINT_MAX, &serial))
      continue;
    const bool bad_namespace =
        count >= 3 &&
        (!plain_decimal(name, fields[2].first, fields[2].second, kMaxNamespace, &o.ns) ||
         o.ns == 0);
    if (bad_namespace) continue;
    if (count >= 4) {
      if (!hex_id_at(name, fields[3].first, fields[3].second, kBootIdLength)) continue;
      o.boot = name.substr(fields[3].first, kBootIdLength);
    }
    if (count == 5) {
      if (!hex_id_at(name, fields[4].first, fields[4].second, kMachineIdLength)) continue;
      o.machine = name.substr(fields[4].first, kMachineIdLength);
    }
    o.pid = static_cast<pid_t>(pid);
    *origin = std::move(o);
    return true;
  }
  return false;
}

pid_t temporary_file_owner(const std::string& name) {
  run_origin origin;
  return temporary_file_origin(name, &origin) ? origin.pid : 0;
}

namespace {

// When the machine last started, in seconds since the epoch; 0 unknown.
long long boot_time() {
  static const long long at = [] {
    FILE* f = std::fopen("/proc/stat", "re");
    if (!f) return 0LL;
    char line[256];
    long long t = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "btime %lld", &t) == 1) break;
    std::fclose(f);
    return t;
  }();
  return at;
}

// When the process `pid` of this pid namespace started, in seconds since
// the epoch; -1 when there is no such process, 0 when it cannot be told.
long long process_start(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return errno == ENOENT ? -1 : 0;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The fields after the command name, which may hold any character and
  // ends at the last ')'; the start time is the 22nd field of the line.
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  unsigned long long ticks = 0;
  int field = 2;
  for (const char* q = p + 1; *q; ++q) {
    if (*q != ' ') continue;
    if (++field == 22) {
      ticks = std::strtoull(q + 1, nullptr, 10);
      break;
    }
  }
  const long hz = sysconf(_SC_CLK_TCK);
  if (field != 22 || hz <= 0 || boot_time() == 0) return 0;
  return boot_time() + static_cast<long long>(ticks / static_cast<unsigned long long>(hz));
}

}  // namespace

bool run_has_ended(const run_origin& origin, const struct stat& st) {
  // Another machine's run is judged by no one here.
  if (!origin.machine.empty() && origin.machine != own_machine_id()) return false;
  if (!origin.boot.empty()) {
    // A run of this machine before it last started has ended; without the
    // machine's identity, it cannot be told from another machine's.
    if (origin.boot != own_boot_id()) return !origin.machine.empty();
  } else if (boot_time() != 0 && st.st_ctim.tv_sec < boot_time()) {
    // The older forms: nothing runs across a restart of the machine.
    return true;
  }
  // A process id means something only in the namespace it was given in.
  const pid_t pid = origin.pid;
  if (pid <= 0 || origin.ns == 0 || origin.ns != own_pid_namespace()) return false;
  if (pid == getpid()) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  // The number may have been given again: a process that started after the
  // run last changed its temporary is not that run.
  const long long started = process_start(pid);
  if (started < 0) return true;
  return started > 0 && started > static_cast<long long>(st.st_ctim.tv_sec) + 1;
}

bool temporary_run_ended(const std::string& name, const struct stat& st) {
  run_origin origin;
  return temporary_file_origin(name, &origin) && run_has_ended(origin, st);
}

namespace {

// Sweeps folders below one installation folder, each reached from it as
// every step of a run reaches it (a link of another user is never gone
// through), never above it.
class temporaries_sweep {
 public:
  temporaries_sweep(const install_root& root, const std::set<std::string>& keep)
      : root_(root), keep_(keep) {
    if (root_.is_open()) removed_ = sweep_folder(root_.fd(), root_.path(), "", keep_);
  }
  // Sweeps the folder `rel` ('/'-separated) below the installation folder.
  void folder(const std::string& rel) {
    if (!root_.is_open()) return;
    const std::vector<std::string> parts = split_components(rel);
    folder_walk w;
    if (components_are_plain(parts) && root_.walk(parts, parts.size(), w) == 0)
      removed_ += sweep_folder(w.at_fd.fd, root_.path(), rel + "/", keep_);
  }
  int removed() const { return removed_; }

 private:
  const install_root& root_;
  const std::set<std::string>& keep_;
  int removed_ = 0;
};

}  // namespace

int remove_dead_temporaries_of_release(const install_root& root) {
  // A listed file whose name looks like a temporary is the release's own.
  std::set<std::string> listed;
  for (const auto& versions : release_files) {
    if (versions.empty()) continue;
    const std::string& path = versions.back().path;
    const size_t top = path.find('/'), slash = path.rfind('/');
    if (top != std::string::npos && may_be_temporary(path.c_str() + slash + 1) &&
        temporary_file_owner(path.substr(slash + 1)))
      listed.insert(path.substr(top + 1));
  }
  temporaries_sweep sweep(root, listed);
  // Each folder that holds a listed file once, swept as the list names it:
  // temporaries are made only beside a file. What is remembered of a folder
  // is a hash, so a list of a million folders costs little memory; a
  // folder that shares one with another is merely not swept this time. A
  // list names the files of one folder together, so comparing with the
  // last folder spares most of the lookups.
  std::unordered_set<size_t> seen;
  std::string_view last;
  for (const auto& versions : release_files) {
    if (versions.empty()) continue;
    const std::string& path = versions.back().path;
    const size_t top = path.find('/'), slash = path.rfind('/');
    if (top == std::string::npos || slash <= top) continue;
    const std::string_view folder(path.data() + top + 1, slash - top - 1);
    if (folder == last) continue;
    last = folder;
    if (seen.insert(std::hash<std::string_view>()(folder)).second) sweep.folder(std::string(folder));
  }
  return sweep.removed();
}

int write_run_marker(const std::string& folder) {
  // Opened by its name in the folder that holds it: with the trailing '/'
  // the kernel would follow a link at that name, O_NOFOLLOW or not.
  fd_owner up;
  std::string leaf;
  if (const int err = open_holder(folder, up, &leaf)) return err;
  const fd_owner dir(open_child_folder(up.fd, leaf.c_str()));
  if (dir.fd < 0) return errno;
  fd_owner fd;
  if (const int err = make_held_file(dir.fd, kRunMarker, O_WRONLY, 0600, &fd)) {
    if (err != EAGAIN) return err;
    // Someone else opened the marker and holds it, most likely another run's
    // clean-up that is taking the folder: this one is left to it (or goes
    // now, when empty and still the folder made), and another is made.
    struct stat made, named;
    if (fstat(dir.fd, &made) == 0 &&
        fstatat(up.fd, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_dev == named.st_dev && made.st_ino == named.st_ino)
      unlinkat(up.fd, leaf.c_str(), AT_REMOVEDIR);
    return ESTALE;
  }
  std::string text = std::to_string(getpid()) + "\n";
  if (const unsigned long long ns = own_pid_namespace()) {
    text += "pid:[" + std::to_string(ns) + "]\n";
    if (!own_boot_id().empty()) {
      text += own_boot_id() + "\n";
      if (!own_machine_id().empty()) text += own_machine_id() + "\n";
    }
  } else {
    text += "\n";
  }
  if (write(fd.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    const int err = errno ? errno : EIO;
    unlinkat(dir.fd, kRunMarker, 0);
    return err;
  }
  held_markers().push_back(fd.release());
  return 0;
}

int remove_stale_run_folders(const std::string& base) {
  const fd_owner base_fd(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base_fd.fd < 0) return 0;
  const std::string shown = base.empty() || base.back() == '/' ? base : base + "/";
  int removed = 0;
  std::vector<std::string> names;
  if (folder_entry_names(base_fd.fd, &names) != 0) return 0;
  for (const std::string& name : names) {
    if (!is_run_folder_name(name)) continue;
    const fd_owner folder(open_child_folder(base_fd.fd, name.c_str()));
    if (folder.fd < 0) continue;
    struct stat st;
    if (fstat(folder.fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 07777) != 0700)
      continue;
    // Only a folder whose marker no run holds: its run has ended, in
    // whatever pid namespace it ran. The lock is kept while it goes.
    fd_owner marker;
    run_origin origin;
    if (!marker_owner(folder.fd, marker, &origin)) continue;
    const pid_t pid = origin.pid;
    if (flock(marker.fd, LOCK_EX | LOCK_NB) != 0) {
      // Where the file system has no locks, only a run known to have ended
      // lets its folder go.
      struct stat mst;
      if (!lock_unavailable(errno) || fstat(marker.fd, &mst) != 0 || !run_has_ended(origin, mst))
        continue;
    }
    remove_folder_contents(folder.fd, tree_removal(), false);
    if (unlinkat(base_fd.fd, name.c_str(), AT_REMOVEDIR) == 0) {
      ++removed;
      xer << "Removed the temporary folder " << shown << name << " of the ended run " << pid
          << "\n";
    }
  }
  return removed;
}

int remove_tree(const std::string& path) {
  // The folder is opened, emptied and removed in the folder that holds it,
  // never through a link at its name.
  fd_owner up;
  std::string leaf;
  if (const int err = open_holder(path, up, &leaf)) return err;
  const fd_owner fd(open_child_folder(up.fd, leaf.c_str()));
  if (fd.fd < 0) return errno;
  const int err = remove_folder_contents(fd.fd, tree_removal(), false);
  if (err != 0) return err;
  return unlinkat(up.fd, leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}
