#include "engine/install_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/log.h"

std::string install_root::normalised(const std::string& path) {
  std::string p = app_path + path;
  for (size_t i = 0; i < p.size(); ++i)
    if (i != 1 && (p[i] == ':' || p[i] == '\\')) p[i] = '/';
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

int install_root::open(const std::string& dest) {
  close();
  const std::string p = normalised(dest);
  if (p.size() < 2) return EINVAL;
  fd_owner fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0) return errno;
  struct stat st;
  if (fstat(fd.fd, &st) != 0) return errno;
  fd_ = std::move(fd);
  path_ = p;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return 0;
}

void install_root::close() {
  fd_.reset(-1);
  path_.clear();
  dev_ = 0;
  ino_ = 0;
}

int install_root::check_in_place() const {
  if (!is_open()) return EBADF;
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) return errno == ENOENT ? ESTALE : errno;
  return same_as(st) ? 0 : ESTALE;
}

void install_root::moved_to(const std::string& path) { path_ = normalised(path); }

bool install_root::split_below(const std::string& folder, const std::string& local,
                               std::vector<std::string>* parts) {
  if (folder.size() < 2) return false;
  std::string p = normalised(local);
  p.pop_back();  // the '/' normalised() added, or the one of a folder path
  if (p.size() <= folder.size() || p.compare(0, folder.size(), folder) != 0) return false;
  *parts = split_components(p.substr(folder.size()));
  return components_are_plain(*parts);
}

int install_root::walk(const std::vector<std::string>& parts, size_t count,
                       folder_walk& w) const {
  if (!is_open()) return EBADF;
  return walk_below(fd_.fd, parts, count, w, link_of_effective_user_or_root);
}

int install_root::walk_to_parent(const std::vector<std::string>& parts, folder_walk& w,
                                 foreign_link* link) const {
  if (parts.empty()) return EINVAL;
  const int err = walk(parts, parts.size() - 1, w);
  if (err == EINVAL && w.at_link && link) {
    link->path = path_ + join_components(parts, w.depth + 1);
    link->owner = w.link_owner;
  }
  return err;
}

int install_root::contain_fd(const folder_walk& w) const {
  return w.contain.fd >= 0 ? w.contain.fd : fd_.fd;
}

std::vector<std::string> install_root::below_contain(const std::vector<std::string>& parts,
                                                     const folder_walk& w) {
  const size_t from = w.contain.fd >= 0 ? w.contain_depth : 0;
  return std::vector<std::string>(parts.begin() + static_cast<long>(from),
                                  parts.begin() + static_cast<long>(w.depth));
}

int install_root::open_for_reading(const std::string& rel, fd_owner& out) const {
  if (!is_open() || rel.empty()) return EBADF;
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  // Most files are real files below real folders: then one call gets there
  // (or finds that nothing is there).
  fd_owner direct;
  const int first = open_without_links(fd_.fd, rel, kFlags, direct);
  if (first == 0 || first == ENOENT) {
    out = std::move(direct);
    return first;
  }
  const std::vector<std::string> parts = split_components(rel);
  if (!components_are_plain(parts)) return EINVAL;
  folder_walk w;
  const int err = walk_to_parent(parts, w, nullptr);
  if (err == EINVAL && w.at_link) return ENOENT;  // nothing is read through another's link
  if (err != 0) return err;
  const std::string& leaf = parts.back();
  const int fd = openat(w.at.fd, leaf.c_str(), kFlags | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    out.reset(fd);
    return 0;
  }
  if (errno != ELOOP) return errno;
  struct stat st;
  if (fstatat(w.at.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode) && link_of_effective_user_or_root(st.st_uid)) {
    const int followed = openat(w.at.fd, leaf.c_str(), kFlags | O_CLOEXEC);
    if (followed < 0) return errno == ENOENT ? ENOLINK : errno;
    out.reset(followed);
    return 0;
  }
  std::vector<std::string> below = below_contain(parts, w);
  below.push_back(leaf);
  const int r = open_beneath(contain_fd(w), join_components(below, below.size()), kFlags, out);
  return r == ENOENT && S_ISLNK(st.st_mode) ? ENOLINK : r;
}

int install_root::stat_entry(const std::vector<std::string>& parts, struct stat* st) const {
  folder_walk w;
  if (const int err = walk_to_parent(parts, w, nullptr)) return err;
  return fstatat(w.at.fd, parts.back().c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// ---- The run's installation ----------------------------------------------------

namespace {

install_root g_run;
bool g_told_moved = false;

}  // namespace

install_root* run_installation(int* err) {
  const std::string want = install_root::normalised(dest_dir_path);
  if (!g_run.is_open() || g_run.path() != want) {
    g_told_moved = false;
    if (const int r = g_run.open(dest_dir_path)) {
      if (err) *err = r;
      return nullptr;
    }
  }
  if (g_run.check_in_place() == 0) return &g_run;
  if (err) *err = ESTALE;
  stg.inst_error = 1;
  if (!g_told_moved) {
    g_told_moved = true;
    xer << "STOPPED: the installation folder " << g_run.path()
        << " is no longer the folder this run opened; nothing more is written.\n";
    xer.flush();
    MACIBM_ALERT(0, "The installation folder was moved or replaced while I was installing!",
                 "Install Location: " + g_run.path(),
                 "I stopped, and I wrote nothing into what stands there now.",
                 "The installation is not complete: please run the installer again.",
                 kAlertMessage);
  }
  return nullptr;
}

bool installation_stopped() { return g_told_moved; }

install_root* opened_installation() { return g_run.is_open() ? &g_run : nullptr; }

void forget_installation() {
  g_run.close();
  g_told_moved = false;
}
