#include "engine/install_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/extract.h"
#include "foundation/io_errors.h"
#include "foundation/io_walk.h"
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

int install_root::open(const std::string& dest, refused_link* link) {
  close();
  const std::string p = normalised(dest);
  if (p.size() < 2) return EINVAL;
  fd_owner fd;
  refused_link refused;
  const int err = open_trusted(AT_FDCWD, p, -1, link_of_effective_user_or_root, fd, &refused);
  if (err != 0) {
    if (err == kErrLinkRefused && link) *link = refused;
    return err;
  }
  // Held for search only, the folder opens even where it may not be
  // searched; nothing in it could be reached then, and that is told now.
  if (const fd_owner inside(openat(fd.fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)); inside.fd < 0)
    return errno;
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
  // A look only: whatever the path leads to now, through any link, is what
  // the user sees there; nothing is written through it.
  struct stat st;
  if (stat(path_.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? ESTALE : errno;
  return same_as(st) ? 0 : ESTALE;
}

void install_root::moved_to(const std::string& path) { path_ = normalised(path); }

bool install_root::split_below(const std::string& folder, const std::string& local,
                               std::vector<std::string>* parts) {
  if (folder.size() < 2) return false;
  std::string p = normalised(local);
  if (p.empty()) return false;
  p.pop_back();  // the '/' normalised() added, or the one of a folder path
  if (p.size() <= folder.size() || p.compare(0, folder.size(), folder) != 0) return false;
  *parts = split_components(p.substr(folder.size()));
  return components_are_plain(*parts);
}

int install_root::walk(const std::vector<std::string>& parts, size_t count,
                       folder_walk& w) const {
  if (!is_open()) return EBADF;
  w.shown = shown();
  return walk_below(fd_.fd, parts, count, w, link_of_effective_user_or_root);
}

int install_root::walk_to_parent(const std::vector<std::string>& parts, folder_walk& w,
                                 refused_link* link) const {
  if (parts.empty()) return EINVAL;
  const int err = walk(parts, parts.size() - 1, w);
  if (err == kErrLinkRefused && link) *link = w.refused;
  return err;
}

int install_root::containment_fd(const folder_walk& w) const {
  return w.contain_fd.fd >= 0 ? w.contain_fd.fd : fd_.fd;
}

std::vector<std::string> install_root::below_containment(const std::vector<std::string>& parts,
                                                         const folder_walk& w) {
  const size_t from = w.contain_fd.fd >= 0 ? w.contain_depth : 0;
  return std::vector<std::string>(parts.begin() + static_cast<long>(from),
                                  parts.begin() + static_cast<long>(w.depth));
}

std::string install_root::containment_shown(const std::vector<std::string>& parts,
                                            const folder_walk& w) const {
  const size_t depth = w.contain_fd.fd >= 0 ? w.contain_depth : 0;
  return depth == 0 ? shown() : path_ + join_components(parts, depth);
}

int install_root::open_for_reading(const std::string& rel, fd_owner& out,
                                   std::string* loop) const {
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
  if (err == kErrLinkRefused) return ENOENT;  // nothing is read through another's link
  if (err == ELOOP && loop) *loop = w.loop_link;
  if (err != 0) return err;
  const std::string& leaf = parts.back();
  // A loop that begins at the file's own name: that link is named.
  auto at_leaf = [&](int r) {
    if (r == ELOOP && loop) *loop = path_ + rel;
    return r;
  };
  const int fd = openat(w.at_fd.fd, leaf.c_str(), kFlags | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    out.reset(fd);
    return 0;
  }
  if (errno != ELOOP) return errno;
  struct stat st;
  if (fstatat(w.at_fd.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode) && link_of_effective_user_or_root(st.st_uid)) {
    // Followed as its owner wants, every link on its way checked.
    const int r = open_trusted(w.at_fd.fd, leaf, kFlags, link_of_effective_user_or_root, out);
    if (r == kErrLinkRefused) return ENOENT;  // another's link on its way: nothing read through it
    return r == ENOENT ? ENOLINK : at_leaf(r);
  }
  std::vector<std::string> below = below_containment(parts, w);
  below.push_back(leaf);
  const int r = open_beneath(containment_fd(w), join_components(below, below.size()), kFlags, out);
  return r == ENOENT && S_ISLNK(st.st_mode) ? ENOLINK : at_leaf(r);
}

int install_root::stat_entry(const std::vector<std::string>& parts, struct stat* st) const {
  folder_walk w;
  if (const int err = walk_to_parent(parts, w, nullptr)) return err;
  return fstatat(w.at_fd.fd, parts.back().c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// ---- The run's installation ----------------------------------------------------

namespace {

install_root g_run;

// What the comparison found at the destination.
enum compared_state {
  kNotCompared,     // no comparison holds: none was made, or an INSTALL that
                    // failed spent it; nothing is installed until the next one
  kComparedFolder,  // the folder, held in g_run
  kComparedNone,    // no folder there: make_installation makes it
  kComparedFailed,  // it could not be opened: nothing is installed there
};
compared_state g_state = kNotCompared;
std::string g_compared_path;  // the destination compared, as normalised() spells it
int g_compare_err = 0;
bool g_stopped = false;

// True when the comparison holds for the destination `want` (as
// normalised() spells it); the rename keeps the compared folder's path up
// to date.
bool compared_here(const std::string& want) {
  if (g_state == kNotCompared) return false;
  return (g_state == kComparedFolder ? g_run.path() : g_compared_path) == want;
}

// The stop's cause in the user's words, for the screen that stays idle.
std::string stop_reason(int err, const std::string& where) {
  if (err == ESTALE) return "the installation folder " + where + " is not the one I compared";
  return "I cannot look at the installation folder " + where + " any more (" + error_str(err) +
         ")";
}

// Stops the run for good: the folder at the destination is not the one
// compared (ESTALE), or cannot be looked at.
void stop_installation(int err, const std::string& where) {
  stg.inst_error = 1;
  if (g_stopped) return;
  g_stopped = true;
  if (err == ESTALE) {
    xer << "STOPPED: the installation folder " << where
        << " is no longer the folder this run compared; nothing more is written.\n";
    xer.flush();
    MACIBM_ALERT(0, "The installation folder was moved or replaced while I was installing!",
                 "Install Location: " + where,
                 "I stopped, and I wrote nothing into what stands there now.",
                 "The installation is not complete: please run the installer again.",
                 kAlertMessage);
    return;
  }
  xer << "STOPPED: the installation folder " << where
      << " cannot be looked at: " << error_str(err) << "; nothing more is written.\n";
  xer.flush();
  MACIBM_ALERT(0, "I cannot look at the installation folder any more, so I stopped installing.",
               "Error: " + error_str(err), "Install Location: " + where,
               "The installation is not complete: please run the installer again.",
               kAlertMessage);
}

// Makes the folder at the absolute, '/'-ending `dest` and the folders above
// it that are missing, each reached from '/' as install_root::open reaches
// it. 0 (*made set when the folder itself was made here), or the error
// number with the folder that could not be made or entered.
int make_folder_and_above(const std::string& dest, bool* made,
                          make_installation_failure* failure) {
  *made = false;
  // A doubled separator names no folder of its own.
  std::vector<std::string> parts;
  for (std::string& part : split_components(dest.substr(1, dest.size() - 2)))
    if (!part.empty()) parts.push_back(std::move(part));
  if (!components_are_plain(parts)) return EINVAL;
  for (size_t i = 1; i <= parts.size(); ++i) {
    const std::string above = "/" + join_components(parts, i - 1);
    failure->folder = "/" + join_components(parts, i);
    fd_owner dir;
    refused_link refused;
    const int err = open_trusted(AT_FDCWD, above, -1, link_of_effective_user_or_root, dir, &refused);
    if (err == kErrLinkRefused) failure->link = refused;
    if (err != 0) return err;
    if (mkdirat(dir.fd, parts[i - 1].c_str(), 0755) == 0) {
      *made = i == parts.size();
    } else if (errno != EEXIST) {
      return errno;
    }
  }
  failure->folder.clear();
  return 0;
}

}  // namespace

namespace {

// The one opening of the installation: dest_dir_path into g_run, and what
// stands there noted for the steps that follow. The comparison opens it so,
// and INSTALL the folder it made where the comparison found none. 0 or the
// error number as install_root::open gives it.
int open_destination(refused_link* link) {
  g_run.close();
  g_compared_path = install_root::normalised(dest_dir_path);
  const int err = g_run.open(dest_dir_path, link);
  if (err == 0) {
    g_state = kComparedFolder;
  } else if (err == ENOENT || err == ENOTDIR) {
    g_state = kComparedNone;  // no folder can stand there
  } else {
    g_state = kComparedFailed;
    g_compare_err = err;
  }
  return err;
}

}  // namespace

int compare_installation(refused_link* link) {
  forget_installation();
  const int err = open_destination(link);
  // No folder there: nothing is installed yet.
  return err == ENOTDIR ? ENOENT : err;
}

bool installation_compared() {
  return !g_stopped && compared_here(install_root::normalised(dest_dir_path));
}

install_root* run_installation(int* err) {
  int unused = 0;
  if (!err) err = &unused;
  if (!compared_here(install_root::normalised(dest_dir_path))) {
    *err = EBADF;
    return nullptr;
  }
  switch (g_state) {
    case kComparedNone:
      *err = ENOENT;
      return nullptr;
    case kComparedFailed:
      *err = g_compare_err;
      return nullptr;
    default:
      break;
  }
  if (g_stopped) {
    *err = ESTALE;
    return nullptr;
  }
  const int r = g_run.check_in_place();
  if (r == 0) return &g_run;
  *err = r;
  stop_installation(r, g_run.path());
  return nullptr;
}

namespace {

install_root* take_compared_folder(const std::string& want, make_installation_failure* failure) {
  const std::string shown = want.substr(0, want.size() - 1);
  failure->folder = shown;
  auto told = [&](int err, const std::string& reason) {
    failure->err = err;
    failure->told = true;
    failure->reason = reason;
    return nullptr;
  };
  auto stopped = [&](int err) { return told(err, stop_reason(err, shown)); };
  if (!compared_here(want)) {
    // Only what a comparison saw is written: the screen compares again
    // before it asks for the folder.
    xer << "Not installing into " << shown << ": it was not compared with the list.\n";
    xer.flush();
    MACIBM_ALERT(0, "I must compare the installation folder with the list before I install.",
                 "Install Location: " + shown, "Nothing was written.",
                 "Please press INSTALL again.", kAlertMessage);
    return told(EBADF, "the installation folder " + shown + " was not compared with the list");
  }
  if (g_state == kComparedFailed) {
    failure->err = g_compare_err;
    return nullptr;
  }
  if (g_state == kComparedFolder) {
    int err = 0;
    if (install_root* root = run_installation(&err)) return root;
    return stopped(err);
  }
  // The comparison found no folder: it is made now, opened as the
  // comparison opens it, and installed only when it was made here.
  if (want.size() < 2 || want[0] != '/') {
    failure->err = EINVAL;
    failure->folder = want;
    return nullptr;
  }
  bool made = false;
  if ((failure->err = make_folder_and_above(want, &made, failure)) != 0) return nullptr;
  failure->folder = shown;
  refused_link link;
  if ((failure->err = open_destination(&link)) != 0) {
    if (failure->err == kErrLinkRefused) failure->link = link;
    return nullptr;
  }
  if (!made) {
    // Something came to the destination after the comparison found
    // nothing there: its files were never compared, so none is touched.
    g_run.close();
    stop_installation(ESTALE, want);
    return stopped(ESTALE);
  }
  failure->folder.clear();
  return &g_run;
}

}  // namespace

install_root* make_installation(make_installation_failure* failure) {
  *failure = make_installation_failure();
  return take_compared_folder(install_root::normalised(dest_dir_path), failure);
}

void spend_comparison() { g_state = kNotCompared; }

bool installation_stopped() { return g_stopped; }

install_root* opened_installation() { return g_run.is_open() ? &g_run : nullptr; }

void forget_installation() {
  g_run.close();
  g_state = kNotCompared;
  g_compared_path.clear();
  g_compare_err = 0;
  g_stopped = false;
}
