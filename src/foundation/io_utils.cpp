// Result codes and texts, file and folder operations, folder listing and
// starting another program.
#include "foundation/io_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "foundation/io_err.h"
#include "foundation/io_errors.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/log.h"
#include "shell/qz_init.h"

// ---- Walking down a folder tree ------------------------------------------

std::vector<std::string> split_components(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

bool components_are_plain(const std::vector<std::string>& parts) {
  if (parts.empty()) return false;
  for (const std::string& p : parts)
    if (p.empty() || p == "." || p == "..") return false;
  return true;
}

std::string join_components(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

bool link_of_effective_user(uid_t owner) { return owner == geteuid(); }

bool link_of_effective_user_or_root(uid_t owner) { return owner == geteuid() || owner == 0; }

namespace {

// The resolution flags of openat2, as the kernel headers give them; kept
// here so that the build does not depend on headers newer than the kernel
// the program runs on.
struct resolve_how {
  uint64_t flags;
  uint64_t mode;
  uint64_t resolve;
};
constexpr uint64_t kResolveNoSymlinks = 0x04;
constexpr uint64_t kResolveBeneath = 0x08;
#ifdef SYS_openat2
constexpr long kSysOpenat2 = SYS_openat2;
#else
constexpr long kSysOpenat2 = 437;
#endif

std::atomic<bool> g_beneath_allowed{true};
// Set for the rest of the run once the kernel, or a filter in front of it
// (container runtimes answer EPERM for calls they do not know), refuses
// the call itself.
std::atomic<bool> g_beneath_refused{false};

bool beneath_usable() { return g_beneath_allowed && !g_beneath_refused; }

// openat2 with `resolve`; -1 with errno when it fails, and the call given
// up for the run when it is refused rather than failing on the path.
long openat2_call(int base_fd, const std::string& rel, int flags, uint64_t resolve) {
  resolve_how how{static_cast<uint64_t>(flags | O_CLOEXEC), 0, resolve};
  long fd = -1;
  // EAGAIN: a rename elsewhere raced the resolution; it is asked again.
  for (int tries = 0; tries < 3; ++tries) {
    fd = syscall(kSysOpenat2, base_fd, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) break;
  }
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG))
    g_beneath_refused = true;
  return fd;
}

// A folder on the way is held for search only: crossing it needs the
// right to search it, not to read it, as when the kernel resolves a path.
constexpr int kSearchFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The target of the link open (O_PATH) at `link_fd`. 0 or the error number.
int read_link_target(int link_fd, std::string* target) {
  char buf[PATH_MAX];
  const ssize_t n = readlinkat(link_fd, "", buf, sizeof buf);
  if (n < 0) return errno;
  if (n == 0 || static_cast<size_t>(n) >= sizeof buf) return n == 0 ? ENOENT : ENAMETOOLONG;
  target->assign(buf, static_cast<size_t>(n));
  return 0;
}

// What stands at `name` in the folder `dir_fd`, not followed: a descriptor
// of it (O_PATH) and its status. 0 or the error number.
int look_at(int dir_fd, const char* name, fd_owner& look, struct stat& st) {
  look.reset(openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (look.fd < 0) return errno;
  return fstat(look.fd, &st) == 0 ? 0 : errno;
}

// `name` in the folder shown as `folder` ("" when the walk was given no
// name for where it began).
std::string shown_below(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The components of `path` still to walk, the next one at the back;
// empty and "." components say nothing and are left out.
void push_components(const std::string& path, std::vector<std::string>& todo) {
  const std::vector<std::string> parts = split_components(path);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (!it->empty() && *it != ".") todo.push_back(*it);
}

// The one walker: every way of following links goes through it.
//
// A free walk goes down a path as the kernel resolves one (".." is the
// parent of the folder reached, an absolute link starts again at '/'),
// except that a link is followed only when `trust` accepts its owner: every
// link met, in the path itself or on the way of a target, is checked on the
// link itself, and its target read from that same link.
//
// A bounded walk goes down a path below a base folder and never above it:
// a link of anyone is followed while its target stays below (as the
// kernel's resolution beneath a folder does), and ".." never goes above
// the base. A link that leads out is followed only when `trust` accepts its
// owner, and only on the way: it then counts as the folder it leads to,
// walked freely, and ".." never leaves that folder either.
class link_walker {
 public:
  link_walker(link_trust_fn trust, int* hops, refused_link* refused)
      : trust_(trust), hops_(hops), refused_(refused) {}

  // Walks `path` from the folder `from_fd` (shown to the user as `shown`).
  // With `open_flags` < 0 the walk ends in a folder, held for search in
  // `out`; otherwise the last component is opened with `open_flags`.
  // *links (when given) counts the links met, followed or not.
  int free_walk(int from_fd, std::string shown, const std::string& path, int open_flags,
                fd_owner& out, int* links = nullptr);
  int bounded_walk(int base_fd, const std::string& shown, const std::string& path,
                   int open_flags, fd_owner& out);

 private:
  bool trusted(uid_t owner) const { return trust_ && trust_(owner); }
  int refuse(const std::string& path, uid_t owner, int err) {
    if (refused_) *refused_ = refused_link{path, owner};
    return err;
  }

  link_trust_fn trust_;
  int* hops_;
  refused_link* refused_;
};

int link_walker::free_walk(int from_fd, std::string shown, const std::string& path,
                           int open_flags, fd_owner& out, int* links) {
  fd_owner here;
  auto restart_at_root = [&] {
    here.reset(open("/", kSearchFolder));
    shown = "/";
    return here.fd >= 0 ? 0 : errno;
  };
  if (!path.empty() && path[0] == '/') {
    if (const int e = restart_at_root()) return e;
  } else {
    here.reset(fcntl(from_fd, F_DUPFD_CLOEXEC, 0));
    if (here.fd < 0) return errno;
  }
  std::vector<std::string> todo;
  push_components(path, todo);
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    const bool folder_wanted = !todo.empty() || open_flags < 0;
    if (name == "..") {
      fd_owner up(openat(here.fd, "..", kSearchFolder));
      if (up.fd < 0) return errno;
      here = std::move(up);
      const size_t slash = shown.rfind('/');
      if (slash != std::string::npos) shown.erase(slash == 0 ? 1 : slash);
      continue;
    }
    // Most names are what they seem: one call gets there.
    if (folder_wanted) {
      fd_owner next(open_child_folder(here.fd, name.c_str()));
      if (next.fd >= 0) {
        here = std::move(next);
        shown = shown_below(shown, name);
        continue;
      }
    } else {
      const int fd = openat(here.fd, name.c_str(), open_flags | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        out.reset(fd);
        return 0;
      }
    }
    // Only these say what stands at the name, which may change between the
    // attempt and the look at it, and the look decides; any other error is
    // the answer as it is.
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) return errno;
    fd_owner look;
    struct stat st;
    if (const int e = look_at(here.fd, name.c_str(), look, st)) return e;
    if (S_ISLNK(st.st_mode)) {
      if (links) ++*links;
      if (!trusted(st.st_uid)) return refuse(shown_below(shown, name), st.st_uid, EINVAL);
      if (++*hops_ > kMaxLinkHops) return ELOOP;
      std::string target;
      if (const int e = read_link_target(look.fd, &target)) return e;
      if (target[0] == '/')
        if (const int e = restart_at_root()) return e;
      push_components(target, todo);
      continue;
    }
    if (!folder_wanted) {
      // No link when looked at, after all: the name changed meanwhile, and
      // is opened once more as it is now, still never through a link.
      const int fd = openat(here.fd, name.c_str(), open_flags | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return errno;
      out.reset(fd);
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // A folder now, where the attempt met something else: the look itself
    // is the folder entered, so it is the very folder that was looked at
    // however often the name changes.
    here = std::move(look);
    shown = shown_below(shown, name);
  }
  if (open_flags < 0) {
    out = std::move(here);
    return 0;
  }
  // The path ended at a folder ("a/.." or a link to a folder).
  const int fd = openat(here.fd, ".", open_flags | O_CLOEXEC);
  if (fd < 0) return errno;
  out.reset(fd);
  return 0;
}

int link_walker::bounded_walk(int base_fd, const std::string& shown, const std::string& path,
                              int open_flags, fd_owner& out) {
  if (path.empty() || path[0] == '/') return EXDEV;
  struct entered {
    fd_owner fd;
    bool jump;  // entered through a link that leads out of the base
    std::string shown;
  };
  std::vector<entered> stack;  // the folders entered below the base
  auto here = [&] { return stack.empty() ? base_fd : stack.back().fd.fd; };
  auto here_shown = [&] { return stack.empty() ? shown : stack.back().shown; };
  // How many ".." the folder the walk stands in allows before it would
  // leave the base, or the folder a link out of it led to.
  auto room = [&] {
    size_t n = 0;
    for (auto it = stack.rbegin(); it != stack.rend() && !it->jump; ++it) ++n;
    return n;
  };
  auto stays_inside = [&](const std::string& target) {
    if (target[0] == '/') return false;
    size_t depth = room();
    for (const std::string& c : split_components(target)) {
      if (c.empty() || c == ".") continue;
      if (c != "..") {
        ++depth;
      } else if (depth-- == 0) {
        return false;
      }
    }
    return true;
  };
  std::vector<std::string> todo;
  push_components(path, todo);
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    if (name == "..") {
      if (stack.empty() || stack.back().jump) return EXDEV;
      stack.pop_back();
      continue;
    }
    fd_owner look;
    struct stat st;
    if (const int e = look_at(here(), name.c_str(), look, st)) return e;
    if (S_ISLNK(st.st_mode)) {
      if (++*hops_ > kMaxLinkHops) return ELOOP;
      std::string target;
      if (const int e = read_link_target(look.fd, &target)) return e;
      if (stays_inside(target)) {
        push_components(target, todo);
        continue;
      }
      const std::string link = shown_below(here_shown(), name);
      if (!trusted(st.st_uid)) return trust_ ? refuse(link, st.st_uid, EXDEV) : EXDEV;
      // Only a folder on the way is taken from outside; whatever the path
      // ends in must lie in the folders so reached.
      if (last && open_flags >= 0) return EXDEV;
      entered jump{fd_owner(), true, link};
      if (const int e = free_walk(here(), here_shown(), target, -1, jump.fd)) return e;
      stack.push_back(std::move(jump));
      continue;
    }
    if (last && open_flags >= 0) {
      // Not through the look, which cannot be reopened with other flags:
      // the name again, never following a link put there since.
      const int fd = openat(here(), name.c_str(), open_flags | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return errno;
      out.reset(fd);
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    stack.push_back(entered{std::move(look), false, shown_below(here_shown(), name)});
  }
  const int fd = open_flags < 0 ? fcntl(here(), F_DUPFD_CLOEXEC, 0)
                                : openat(here(), ".", open_flags | O_CLOEXEC);
  if (fd < 0) return errno;
  out.reset(fd);
  return 0;
}

}  // namespace

int follow_trusted_links(fd_owner& dir, std::string& name, link_trust_fn trust, bool* foreign,
                         refused_link* refused, const std::string& shown) {
  *foreign = false;
  int hops = 0;
  refused_link stop;
  link_walker walker(trust, &hops, &stop);
  std::string dir_shown = shown;
  for (;;) {
    fd_owner look;
    struct stat st;
    if (const int e = look_at(dir.fd, name.c_str(), look, st))
      return e == ENOENT ? 0 : e;  // nothing there yet: this is the place
    if (!S_ISLNK(st.st_mode)) return 0;
    if (!trust || !trust(st.st_uid)) {
      stop = refused_link{shown_below(dir_shown, name), st.st_uid};
    } else if (++hops > kMaxLinkHops) {
      return ELOOP;
    } else {
      std::string target;
      if (const int e = read_link_target(look.fd, &target)) return e;
      while (target.size() > 1 && target.back() == '/') target.pop_back();
      const size_t slash = target.rfind('/');
      const std::string folder =
          slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
      fd_owner next;
      const int e = walker.free_walk(dir.fd, dir_shown, folder, -1, next);
      if (e == 0) {
        dir = std::move(next);
        if (folder != ".") dir_shown = folder[0] == '/' ? folder : shown_below(dir_shown, folder);
        name = slash == std::string::npos ? target : target.substr(slash + 1);
        if (name.empty()) name = ".";
        continue;
      }
      if (e != EINVAL || stop.path.empty()) return e;
    }
    *foreign = true;
    if (refused) *refused = stop;
    return EINVAL;
  }
}

int open_trusted(int from_fd, const std::string& path, int flags, link_trust_fn trust,
                 fd_owner& out, refused_link* refused, const std::string& shown) {
  if (path.empty()) return ENOENT;
  // Most paths hold no link at all: one call gets there.
  if (beneath_usable()) {
    const long fd =
        openat2_call(from_fd, path, flags < 0 ? kSearchFolder : flags, kResolveNoSymlinks);
    if (fd >= 0) {
      out.reset(static_cast<int>(fd));
      return 0;
    }
  }
  int hops = 0;
  link_walker walker(trust, &hops, refused);
  return walker.free_walk(from_fd, shown, path, flags, out);
}

namespace {

// A walk that stands nowhere yet; what it is shown as stays.
void clear_walk(folder_walk& walk) {
  walk.at_fd.reset(-1);
  walk.depth = 0;
  walk.contain_fd.reset(-1);
  walk.contain_depth = 0;
  walk.hops = 0;
  walk.at_link = false;
  walk.refused = refused_link();
}

}  // namespace

int start_walk(int base_fd, folder_walk& walk) {
  clear_walk(walk);
  walk.at_fd.reset(fcntl(base_fd, F_DUPFD_CLOEXEC, 0));
  return walk.at_fd.fd < 0 ? (errno ? errno : EBADF) : 0;
}

int walk_down(folder_walk& walk, const std::vector<std::string>& parts, size_t count,
              link_trust_fn trust) {
  if (walk.at_fd.fd < 0) return EBADF;
  walk.at_link = false;
  link_walker walker(trust, &walk.hops, &walk.refused);
  while (walk.depth < count) {
    const std::string& name = parts[walk.depth];
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      return ENOENT;  // names a component below, never a way up or across
    fd_owner next(open_child_folder(walk.at_fd.fd, name.c_str()));
    if (next.fd >= 0) {
      walk.at_fd = std::move(next);
      ++walk.depth;
      continue;
    }
    // Not a plain folder: the walker looks, and follows a link there
    // through its target's way.
    std::string here = walk.shown;
    for (size_t i = 0; i < walk.depth; ++i) here = shown_below(here, parts[i]);
    int links = 0;
    const int err = walker.free_walk(walk.at_fd.fd, here, name, -1, next, &links);
    if (err != 0) {
      walk.at_link = links > 0;
      return err;
    }
    if (links > 0) {
      walk.contain_fd.reset(fcntl(next.fd, F_DUPFD_CLOEXEC, 0));
      if (walk.contain_fd.fd < 0) return errno;
      walk.contain_depth = walk.depth + 1;
    }
    walk.at_fd = std::move(next);
    ++walk.depth;
  }
  return 0;
}

int walk_below(int base_fd, const std::vector<std::string>& parts, size_t count,
               folder_walk& walk, link_trust_fn trust) {
  if (count > 0 && beneath_usable()) {
    const long fd = openat2_call(base_fd, join_components(parts, count), kSearchFolder,
                                 kResolveBeneath | kResolveNoSymlinks);
    if (fd >= 0) {
      clear_walk(walk);
      walk.at_fd.reset(static_cast<int>(fd));
      walk.depth = count;
      return 0;
    }
    // A link, or a failure on the way: the walk one name at a time decides,
    // and says which name is in the way.
  }
  int err = start_walk(base_fd, walk);
  if (err == 0) err = walk_down(walk, parts, count, trust);
  return err;
}

int open_folder_below(int base_fd, const std::vector<std::string>& parts, size_t count,
                      fd_owner& out, size_t* failed_at) {
  folder_walk walk;
  const int err = walk_below(base_fd, parts, count, walk);
  if (err != 0) {
    if (failed_at) *failed_at = walk.depth;
    return err;
  }
  out.reset(walk.at_fd.release());
  return 0;
}

int open_beneath(int base_fd, const std::string& rel, int flags, fd_owner& out,
                 link_trust_fn trust, refused_link* refused, const std::string& shown) {
  if (rel.empty() || rel[0] == '/') return EXDEV;
  if (beneath_usable()) {
    const long fd = openat2_call(base_fd, rel, flags, kResolveBeneath);
    if (fd >= 0) {
      out.reset(static_cast<int>(fd));
      return 0;
    }
    // Only a link that leads out may still be followed, as a folder of
    // the user's; anything else is the answer.
    if (!g_beneath_refused && !(errno == EXDEV && trust)) return errno;
  }
  int hops = 0;
  link_walker walker(trust, &hops, refused);
  return walker.bounded_walk(base_fd, shown, rel, flags, out);
}

int open_without_links(int base_fd, const std::string& rel, int flags, fd_owner& out) {
  if (!beneath_usable()) return ENOSYS;
  const long fd = openat2_call(base_fd, rel, flags, kResolveBeneath | kResolveNoSymlinks);
  if (fd < 0) return g_beneath_refused ? ENOSYS : errno;
  out.reset(static_cast<int>(fd));
  return 0;
}

int open_file_beneath(int base_fd, const std::string& rel, fd_owner& out, link_trust_fn trust,
                      refused_link* refused, const std::string& shown) {
  return open_beneath(base_fd, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY, out, trust, refused, shown);
}

bool set_resolve_beneath_allowed(bool allowed) { return g_beneath_allowed.exchange(allowed); }

int open_child_folder(int dir_fd, const char* name) {
  return openat(dir_fd, name, kSearchFolder | O_NOFOLLOW);
}

int folder_entry_names(int dir_fd, std::vector<std::string>* names, bool (*keep)(const char*)) {
  names->clear();
  const int own = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return errno;
  DIR* dir = fdopendir(own);
  if (!dir) {
    const int err = errno;
    close(own);
    return err;
  }
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (!e) {
      err = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!keep || keep(e->d_name)) names->emplace_back(e->d_name);
  }
  closedir(dir);
  if (err != 0) names->clear();
  return err;
}

namespace {

int remove_contents_below(int dir_fd, const std::string& prefix, const tree_removal& how,
                          bool check_only, std::string* at) {
  std::vector<std::string> names;
  if (const int err = folder_entry_names(dir_fd, &names)) {
    if (at) *at = prefix;
    return err;
  }
  for (const std::string& name : names) {
    const std::string rel = prefix + name;
    const fd_owner sub(open_child_folder(dir_fd, name.c_str()));
    if (sub.fd >= 0) {
      if (const int r = remove_contents_below(sub.fd, rel + "/", how, check_only, at)) return r;
      if (check_only) continue;
      if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        if (at) *at = rel + "/";
        return errno;
      }
      if (how.removed) how.removed(rel + "/");
      continue;
    }
    if (errno == ENOENT) continue;  // gone meanwhile
    if (errno != ENOTDIR && errno != ELOOP) {
      if (at) *at = rel;
      return errno;
    }
    if (how.may_remove && !how.may_remove(rel)) {
      if (at) *at = rel;
      return ENOTEMPTY;
    }
    if (check_only) continue;
    if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
      if (errno == ENOENT) continue;
      if (at) *at = rel;
      return errno;
    }
    if (how.removed) how.removed(rel);
  }
  return 0;
}

}  // namespace

int remove_folder_contents(int dir_fd, const tree_removal& how, bool check_only,
                           std::string* at) {
  return remove_contents_below(dir_fd, "", how, check_only, at);
}

// ---- Temporaries held by their run -----------------------------------------------

bool lock_unavailable(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

int hold_new_temporary(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Someone who opened the file in the moment after its creation holds
    // it; waiting for them could last for ever.
    if (errno == EWOULDBLOCK) return EAGAIN;
    // A file system without locks: the run goes on without holding it, and
    // a clean-up judges such a file by the run its name names.
    if (lock_unavailable(errno)) break;
    return errno;
  }
  // A clean-up that took the file before the lock did has removed it; it
  // held its lock while it did, so once ours is granted the count is final.
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  return st.st_nlink > 0 ? 0 : ESTALE;
}

namespace {
std::atomic<fresh_file_hook> g_fresh_file_hook{nullptr};
}  // namespace

fresh_file_hook set_fresh_file_hook(fresh_file_hook hook) {
  return g_fresh_file_hook.exchange(hook);
}

int make_held_file(int dir_fd, const char* name, int flags, mode_t mode, fd_owner* file) {
  fd_owner fd(openat(dir_fd, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.fd < 0) return errno;
  if (const fresh_file_hook hook = g_fresh_file_hook.load()) hook(dir_fd, name);
  const int err = hold_new_temporary(fd.fd);
  if (err == 0) {
    *file = std::move(fd);
    return 0;
  }
  // Removed only while the name still leads to this file: a clean-up may
  // have taken it already, and the name be another's now.
  struct stat made, named;
  if (err != ESTALE && fstat(fd.fd, &made) == 0 &&
      fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && made.st_dev == named.st_dev &&
      made.st_ino == named.st_ino)
    unlinkat(dir_fd, name, 0);
  return err;
}

unsigned long long own_pid_namespace() {
  static const unsigned long long id = [] {
    char buf[64];
    const ssize_t n = readlink("/proc/self/ns/pid", buf, sizeof buf - 1);
    if (n <= 0) return 0ULL;
    buf[n] = '\0';
    const char* open = std::strchr(buf, '[');
    return open ? std::strtoull(open + 1, nullptr, 10) : 0ULL;
  }();
  return id;
}

const std::string& own_boot_id() {
  static const std::string id = [] {
    std::string hex;
    const fd_owner fd(open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
    char buf[64];
    const ssize_t n = fd.fd < 0 ? -1 : read(fd.fd, buf, sizeof buf);
    for (ssize_t i = 0; i < n && buf[i] != '\n'; ++i) {
      const char c = buf[i];
      if (c == '-') continue;
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::string();
      hex += c;
    }
    return hex.size() == kBootIdLength ? hex : std::string();
  }();
  return id;
}

std::string new_temporary_name() {
  static std::atomic<unsigned> serial{0};
  std::string name = kUnzipTempPrefix + std::to_string(getpid()) + "-" + std::to_string(++serial);
  if (const unsigned long long ns = own_pid_namespace()) {
    name += "-" + std::to_string(ns);
    if (!own_boot_id().empty()) name += "-" + own_boot_id();
  }
  return name + kUnzipTempSuffix;
}

int make_temporary_file(int dir_fd, std::string* name, fd_owner* file) {
  int err = EEXIST;
  for (int tries = 0; tries < kTemporaryTries && (err == EEXIST || err == ESTALE || err == EAGAIN);
       ++tries) {
    *name = new_temporary_name();
    // Held from its creation, so that no clean-up of another run takes it.
    err = make_held_file(dir_fd, name->c_str(), O_RDWR, 0666, file);
    if (err == 0) return 0;
  }
  name->clear();
  return err;
}

int make_temporary_link(int dir_fd, const std::string& target, std::string* name) {
  int err = EEXIST;
  for (int tries = 0; tries < kTemporaryTries && err == EEXIST; ++tries) {
    *name = new_temporary_name();
    err = symlinkat(target.c_str(), dir_fd, name->c_str()) == 0 ? 0 : errno;
  }
  if (err != 0) name->clear();
  return err;
}

int remove_unheld_file(int dir_fd, const std::string& name, run_ended_fn ended) {
  struct stat named;
  if (fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  auto still_there = [&](const struct stat& held) {
    struct stat now;
    return fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == held.st_dev && now.st_ino == held.st_ino;
  };
  if (S_ISLNK(named.st_mode)) {
    // A link cannot be locked: only a run known to have ended lets it go.
    if (!ended || !ended(name, named)) return EAGAIN;
    if (!still_there(named)) return EAGAIN;
    return unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
  }
  const fd_owner fd(
      openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) return errno == ELOOP ? EAGAIN : errno;
  struct stat held;
  if (fstat(fd.fd, &held) != 0) return errno;
  if (!S_ISREG(held.st_mode)) return EINVAL;
  if (flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return EAGAIN;
    if (!lock_unavailable(err)) return err;
    if (!ended || !ended(name, held)) return EAGAIN;
  }
  if (!still_there(held)) return EAGAIN;
  return unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
}

// ---- Files and folders -------------------------------------------------------

namespace {

std::string normalised(std::string path) {
  set_dir_chars(path);
  return path;
}

// Normalises `path` in place for an operation that answers with a code: a
// path longer than the program's paths can be is ENAMETOOLONG, not the end
// of the program. 0 or ENAMETOOLONG.
int normalise(std::string& path) {
  if (path.size() >= static_cast<size_t>(kPathBufSize)) return ENAMETOOLONG;
  set_dir_chars(path);
  return 0;
}

void cut_one_slash(std::string& path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
}

}  // namespace

int make_folder(const std::string& path, unsigned mode) {
  std::string p = path;
  if (normalise(p) != 0) {
    IO_ERR_HERE();
    return ENAMETOOLONG;
  }
  cut_one_slash(p);
  if (mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    IO_ERR_HERE();
    return err;
  }
  return 0;
}

bool file_exists(std::string path) {
  const std::string p = normalised(app_path + path);
  // Without waiting: a named pipe at the path must not block the caller.
  const int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool readable = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  close(fd);
  return readable;
}

bool dir_exists(std::string path) {
  std::string p = normalised(app_path + path);
  cut_one_slash(p);
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int delete_file(std::string path) {
  std::string p = app_path + path;
  if (normalise(p) != 0) {
    IO_ERR_HERE();
    return ENAMETOOLONG;
  }
  if (p.empty()) return ENOENT;
  if (p.back() == '/') {
    p.pop_back();
    if (rmdir(p.c_str()) != 0) {
      const int err = errno;
      IO_ERR_HERE();
      return err;
    }
    return 0;
  }
  if (unlink(p.c_str()) != 0) {
    const int err = errno;
    IO_ERR_HERE();
    return err;
  }
  return 0;
}

int rename_file(const std::string& base, const std::string& from, const std::string& to) {
  std::string a = base + from;
  std::string b = base + to;
  if (normalise(a) != 0 || normalise(b) != 0) {
    IO_ERR_HERE();
    return ENAMETOOLONG;
  }
  if (rename(a.c_str(), b.c_str()) != 0) {
    const int err = errno;
    IO_ERR_HERE();
    return err;
  }
  return 0;
}

// ---- Folder listing ----------------------------------------------------------

namespace {

constexpr int kListMax = 2999;

struct ext_type {
  const char ext[5];
  int type;
};
const ext_type kExtTypes[] = {
    {".BMP", 2},  {".PNG", 2},  {".MDL", 3},  {".PFL", 4},  {".WPN", 5},  {".WAV", 6},
    {".OBJ", 7},  {".RCD", 8},  {".SIT", 9},  {".SMO", 10}, {".TXT", 11}, {".RTE", 12},
    {".TRA", 14}, {".CAR", 15}, {".SPA", 16}, {".REG", 17},
};

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

}  // namespace

int opensave_takeit(int index, int filter) {
  const std::string& name = g_file[index];
  const std::string& path = g_path_rel[index];

  if (name.size() >= 4) {
    char last4[5];
    for (int i = 0; i < 4; ++i) last4[i] = upper_ascii(name[name.size() - 4 + static_cast<size_t>(i)]);
    last4[4] = '\0';
    for (const ext_type& e : kExtTypes)
      if (std::strcmp(last4, e.ext) == 0) g_file_type[index] = e.type;
  }

  if (filter == 13) {
    // Image listings leave out the interface panels and the numbered
    // variants of an image ("name-1.png" to "name-4.png").
    std::string panels = "Resources:bitmaps:console:-PANELS-:";
    for (char& c : panels)
      if (c == ':') c = '/';
    const size_t k = panels.size() - 3;
    if (path.size() >= k && equal_nocase(path.c_str(), panels.c_str(), k)) return 0;
    if (path.size() >= 6) {
      const char* tail = path.c_str() + path.size() - 6;
      for (const char* v : {"-1.", "-2.", "-3.", "-4."})
        if (equal_nocase(tail, v, 3)) return 0;
    }
  }

  if (name.empty() || name[0] == '.') return 0;
  const int type = g_file_type[index];
  if (type == 1 || type == filter || filter == 0) return 1;
  return filter == 13 && type == 2 ? 1 : 0;
}

int opensave_getitems(int filter) {
  set_dir_chars(wrk_path);
  const std::string folder = app_path + wrk_path;
  if (!folder.empty() && !is_path_sep(folder.back())) {
    MACIBM_ALERT(0, "Working path does not appear to be a directory!",
                 "This is not consistent with my labelling practices!",
                 "I need to end all paths with the directory indicator!", folder, kAlertFatal);
    return 0;
  }

  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;

  int n = 0;
  while (n < kListMax) {
    const struct dirent* ent = readdir(dir);
    if (!ent) break;
    g_file[n] = ent->d_name;
    g_path_rel[n] = wrk_path + ent->d_name;
    // A name that would make a path longer than the program's paths can be
    // is left out rather than allowed to stop the program.
    struct stat st;
    if (app_path.size() + g_path_rel[n].size() + 1 >= static_cast<size_t>(kPathBufSize) ||
        stat((app_path + g_path_rel[n]).c_str(), &st) != 0) {
      g_file[n].clear();
      continue;
    }
    g_file_type[n] = S_ISDIR(st.st_mode) ? 1 : 0;
    if (S_ISDIR(st.st_mode)) g_path_rel[n] += '/';
    if (opensave_takeit(n, filter)) {
      ++n;
    } else {
      g_file[n].clear();
    }
  }
  closedir(dir);

  // Stable sort by name, bytes compared as unsigned values.
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [](int a, int b) { return g_file[a].compare(g_file[b]) < 0; });
  std::vector<std::string> files(static_cast<size_t>(n)), paths(static_cast<size_t>(n));
  std::vector<int> types(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    files[static_cast<size_t>(i)] = std::move(g_file[order[static_cast<size_t>(i)]]);
    paths[static_cast<size_t>(i)] = std::move(g_path_rel[order[static_cast<size_t>(i)]]);
    types[static_cast<size_t>(i)] = g_file_type[order[static_cast<size_t>(i)]];
  }
  for (int i = 0; i < n; ++i) {
    g_file[i] = std::move(files[static_cast<size_t>(i)]);
    g_path_rel[i] = std::move(paths[static_cast<size_t>(i)]);
    g_file_type[i] = types[static_cast<size_t>(i)];
  }
  return n;
}

// ---- Starting another program ------------------------------------------------

namespace {

// Closes every descriptor from 3 up, so the started program inherits
// neither the log nor any socket or window connection of this one.
void close_inherited_fds(int keep) {
#ifdef SYS_close_range
  if (keep < 0) {
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
  } else {
    syscall(SYS_close_range, 3u, static_cast<unsigned>(keep) - 1u, 0u);
    if (syscall(SYS_close_range, static_cast<unsigned>(keep) + 1u, ~0u, 0u) == 0) return;
  }
#endif
  const long max = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd)
    if (fd != keep) close(fd);
}

}  // namespace

int launch_app(const std::string& app, const std::string& arg) {
  std::string path = app;
  if (normalise(path) != 0 || app_path.size() + path.size() >= static_cast<size_t>(kPathBufSize))
    return ENAMETOOLONG;
  if (!path.empty() && is_path_sep(path.back())) path.pop_back();
  path = app_path + path;

  xer << "Launching: " << path << " with " << arg << "\n";
  xer.flush();  // nothing buffered may be written twice by the child

  // The child reports a failed exec through this pipe; a successful exec
  // closes it without a word.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;

  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    return err;
  }
  if (pid == 0) {
    close(report[0]);
    close_inherited_fds(report[1]);
    const char* argv[4] = {path.c_str(), nullptr, nullptr, nullptr};
    if (!arg.empty()) {
      argv[1] = "-path";
      argv[2] = arg.c_str();
    }
    execv(path.c_str(), const_cast<char* const*>(argv));
    const int err = errno;
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(err ? err : 1);
  }

  close(report[1]);
  int child_err = 0;
  ssize_t got;
  do {
    got = read(report[0], &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_err)) {
    waitpid(pid, nullptr, 0);
    xer << "Launching failed: " << error_str(child_err) << "\n";
    xer.flush();
    return child_err ? child_err : ENOEXEC;
  }

  MACIBM_finishup(1);
  std::exit(1);
}
