// Walking down a folder tree: the one link walker, the walks and openings
// built on it, and the kernel's resolution beneath a folder where it serves.
#include "foundation/io_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/io_errors.h"
#include "foundation/io_utils.h"
#include "foundation/qz_string.h"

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

int read_link_target(int dir_fd, const char* name, std::string* target) {
  char buf[PATH_MAX];
  const ssize_t n = readlinkat(dir_fd, name, buf, sizeof buf);
  if (n < 0) return errno;
  if (n == 0 || static_cast<size_t>(n) >= sizeof buf) return n == 0 ? ENOENT : ENAMETOOLONG;
  target->assign(buf, static_cast<size_t>(n));
  return 0;
}

std::string link_owner_shown(uid_t owner) {
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(owner, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return "the user " + printable_text(found->pw_name) + " (id " + std::to_string(owner) + ")";
  return "the user id " + std::to_string(owner);
}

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
  link_walker(link_trust_fn trust, int* hops, refused_link* refused,
              dangling_link* dangling = nullptr)
      : trust_(trust), hops_(hops), refused_(refused), dangling_(dangling) {}

  // Walks `path` from the folder `from_fd` (shown to the user as `shown`).
  // With `open_flags` < 0 the walk ends in a folder, held for search in
  // `out`; otherwise the last component is opened with `open_flags`. With
  // `place`, the last component is not opened: a link there is followed,
  // and the first name that is no link (or names nothing yet) goes to
  // *place, the folder it stands in to `out`.
  // *links (when given) counts the links met, followed or not. A missing
  // name on the way of a followed link's target names that link in
  // *dangling_ (when the walker was given one).
  int free_walk(int from_fd, std::string shown, const std::string& path, int open_flags,
                fd_owner& out, int* links = nullptr, std::string* place = nullptr);
  int bounded_walk(int base_fd, const std::string& shown, const std::string& path,
                   int open_flags, fd_owner& out);

 private:
  bool trusted(uid_t owner) const { return trust_ && trust_(owner); }
  int refuse(const std::string& path, uid_t owner) {
    if (refused_) *refused_ = refused_link{path, owner};
    return kErrLinkRefused;
  }

  link_trust_fn trust_;
  int* hops_;
  refused_link* refused_;
  dangling_link* dangling_;
};

int link_walker::free_walk(int from_fd, std::string shown, const std::string& path,
                           int open_flags, fd_owner& out, int* links, std::string* place) {
  fd_owner here;
  auto restart_at_root = [&] {
    here.reset(open("/", kSearchFolder));
    shown = "/";
    return here.fd >= 0 ? 0 : errno;
  };
  if (!path.empty() && path[0] == '/') {
    if (const int e = restart_at_root()) return e;
  } else {
    // The current folder has no descriptor to copy: it is opened instead.
    here.reset(from_fd == AT_FDCWD ? open(".", kSearchFolder)
                                   : fcntl(from_fd, F_DUPFD_CLOEXEC, 0));
    if (here.fd < 0) return errno;
  }
  std::vector<std::string> todo;
  push_components(path, todo);
  // The links followed whose targets are still being walked, the
  // innermost last: the components of a target lie in todo from `base` up.
  struct following {
    size_t base;
    dangling_link link;
  };
  std::vector<following> followed;
  auto leads_nowhere = [&] {
    if (dangling_ && !followed.empty()) *dangling_ = followed.back().link;
  };
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    while (!followed.empty() && todo.size() < followed.back().base) followed.pop_back();
    const bool folder_wanted = !todo.empty() || open_flags < 0;
    if (name == "..") {
      fd_owner up(openat(here.fd, "..", kSearchFolder));
      if (up.fd < 0) return errno;
      here = std::move(up);
      const size_t slash = shown.rfind('/');
      if (slash != std::string::npos) shown.erase(slash == 0 ? 1 : slash);
      continue;
    }
    const bool at_place = place && todo.empty();
    // Most names are what they seem: one call gets there.
    if (at_place) {
      // Only a look tells whether a link stands at the place.
    } else if (folder_wanted) {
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
    if (!at_place && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) return errno;
    fd_owner look;
    struct stat st;
    const int looked = look_at(here.fd, name.c_str(), look, st);
    if (at_place && (looked == ENOENT || (looked == 0 && !S_ISLNK(st.st_mode)))) {
      // The place: nothing there yet, or something that is no link.
      if (looked == ENOENT) leads_nowhere();
      out = std::move(here);
      *place = name;
      return 0;
    }
    if (looked == ENOENT) leads_nowhere();
    if (looked != 0) return looked;
    if (S_ISLNK(st.st_mode)) {
      if (links) ++*links;
      if (!trusted(st.st_uid)) return refuse(shown_below(shown, name), st.st_uid);
      if (++*hops_ > kMaxLinkHops) return ELOOP;
      std::string target;
      if (const int e = read_link_target(look.fd, "", &target)) return e;
      followed.push_back(following{todo.size(), {shown_below(shown, name), target}});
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
  if (place) return EISDIR;  // the path ends in a folder, not a name in one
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
      if (const int e = read_link_target(look.fd, "", &target)) return e;
      if (stays_inside(target)) {
        push_components(target, todo);
        continue;
      }
      const std::string link = shown_below(here_shown(), name);
      // A refused link is told as every walk tells one; without trust the
      // link merely leads out, as the kernel's resolution beneath says.
      if (!trusted(st.st_uid)) return trust_ ? refuse(link, st.st_uid) : EXDEV;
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

int open_trusted_place(int from_fd, const std::string& path, link_trust_fn trust, fd_owner& dir,
                       std::string& name, refused_link* refused, const std::string& shown,
                       dangling_link* dangling) {
  if (path.empty()) return ENOENT;
  int hops = 0;
  link_walker walker(trust, &hops, refused, dangling);
  return walker.free_walk(from_fd, shown, path, -1, dir, nullptr, &name);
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
  walk.loop_link.clear();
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
      // The links that begin at this name go round in a loop: it is the
      // one on the walk's own way, the one the user can tell apart.
      if (err == ELOOP && walk.at_link) walk.loop_link = shown_below(here, name);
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
