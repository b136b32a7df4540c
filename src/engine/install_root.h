// The installation folder of a run, and the one way into it.
//
// The folder is opened once, by the comparison of the list with the disk
// (or, where the comparison found none, by INSTALL right after it made
// it), reached from '/' one name at a time: a link in its own path is
// followed only when it belongs to the effective user or to root, each
// link on the way (and on its target's way) checked on the link itself; a
// link of anyone else stops the opening. Every step of the run
// that makes, writes, renames, removes or walks anything inside the folder
// acts through that descriptor: files and folders below it are reached one
// name at a time, never by a path, so a name that was looked at is the
// name acted on. A link on the way to a folder below is followed under the
// same rule (the user may have moved a folder to another disk and linked
// it back); a link of anyone else is never followed, and a step that needs
// it fails.
//
// The descriptor keeps acting on the folder that was opened even when the
// folder at its path changes; the run notices that and stops, so nothing
// is ever written into whatever took its place, and no success is reported
// for a folder the user does not see.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "foundation/fd_owner.h"
#include "foundation/io_walk.h"

class install_root {
 public:
  // Opens the folder `dest` (app_path before it), closing what was open:
  // reached from '/' one name at a time, following a link on the way only
  // when it belongs to the effective user or root (and every link on its
  // target's way as well). 0; kErrLinkRefused for a link that is not
  // followed (named in `link` when given); or the error number (2 when no
  // folder is there, 20 when something on the way is no folder, 40 when
  // the links on the way lead round in a loop).
  int open(const std::string& dest, refused_link* link = nullptr);
  void close();
  bool is_open() const { return fd_.fd >= 0; }
  // The folder, held for search (O_PATH).
  int fd() const { return fd_.fd; }
  // The folder as the engine's paths begin: '/'-separated, ending in '/'.
  const std::string& path() const { return path_; }
  // The folder as the user is shown it, and links below it are named:
  // path() without its trailing '/'.
  std::string shown() const { return path_.size() > 1 ? path_.substr(0, path_.size() - 1) : path_; }
  // True when `st` is the status of the folder that was opened.
  bool same_as(const struct stat& st) const { return st.st_dev == dev_ && st.st_ino == ino_; }
  // 0 while the folder at path() is the one that was opened; 116 (ESTALE)
  // when no folder stands there any more (2 or 20 when looking) or another
  // one does; any other failure to look as its error number.
  int check_in_place() const;
  // The folder itself was renamed; `path` is its new name.
  void moved_to(const std::string& path);

  // `path` as the engine spells a folder: app_path before it, ':' and '\'
  // turned into '/' (except at index 1, as the path notation has it; the
  // letter case is never looked up on the disk), ending in '/'.
  static std::string normalised(const std::string& path);
  // The components of `local` (a path beginning with this folder's path,
  // such as dest_dir_path and a listed path below it) below the folder;
  // false when it names nothing strictly below it by plain names.
  bool split(const std::string& local, std::vector<std::string>* parts) const {
    return split_below(path_, local, parts);
  }
  // The same below the folder `folder` (as normalised() gives it), on the
  // names alone.
  static bool split_below(const std::string& folder, const std::string& local,
                          std::vector<std::string>* parts);

  // Walks to the folder parts[0..count) below this one, following a link
  // only when its owner, and that of every link on its target's way, is
  // the effective user or root. As walk_below; a link that is not followed
  // is named in w.refused by its path as the user is shown it.
  int walk(const std::vector<std::string>& parts, size_t count, folder_walk& w) const;
  // Walks to the folder that holds the last component of `parts`, making
  // nothing. 0, or as walk; a link that is not followed on the way is
  // named in `link` (when given) with its owner.
  int walk_to_parent(const std::vector<std::string>& parts, folder_walk& w,
                     refused_link* link) const;
  // The folder that a link found at the end of walk `w` must stay inside
  // (the installation folder, or the one the last followed link led to).
  int containment_fd(const folder_walk& w) const;
  // The components from containment_fd(w) down to parts[0..w.depth).
  static std::vector<std::string> below_containment(const std::vector<std::string>& parts,
                                                    const folder_walk& w);
  // How the user is shown the folder containment_fd(w).
  std::string containment_shown(const std::vector<std::string>& parts,
                                const folder_walk& w) const;

  // Opens for reading the file at `rel` ('/'-separated, plain names; a
  // file, or a link to one). A link at the end is followed as its owner
  // wants when the walk trusts its owner (each link on its target's way
  // checked as a walk checks it), else only while it stays inside the
  // folder it lies in. 0; 2 (ENOENT) when nothing is there, or when a link
  // that is not followed is on the way; 67 (ENOLINK) for a link whose
  // target is missing; 40 (ELOOP) when links on the way or at the end lead
  // round in a loop (the link where the loop begins named in `loop`, when
  // given, by its whole path); or the error number.
  int open_for_reading(const std::string& rel, fd_owner& out, std::string* loop = nullptr) const;
  // Status (not following a link at the end) of what stands at `parts`.
  // 0, or as walk.
  int stat_entry(const std::vector<std::string>& parts, struct stat* st) const;

 private:
  fd_owner fd_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// ---- The run's installation ----------------------------------------------------
//
// The folder is opened once, by the comparison of the list with the disk,
// and that one opening serves the whole installation: the clean-up of
// ended runs' temporaries, the folders, every file step and the rename.
// Where the comparison found no folder, INSTALL makes it and opens it as
// the comparison would, and the folder it made is the one installed.
// Nothing else opens the installation: a
// step with no comparison behind it, or with one made for another
// destination, gets no folder. From INSTALL on, each step first asks
// whether the folder at dest_dir_path is still the one compared; when it
// is not, the run stops and nothing more is written. An INSTALL that
// fails spends the comparison: what stands at the destination afterwards
// is compared anew before anything is written into it.

// Opens dest_dir_path for the comparison, forgetting what was open. 0;
// 2 (ENOENT) when no folder stands there (nothing is installed yet, and
// make_installation makes it); otherwise the error number, and nothing
// can be installed there until another comparison (a link that is not
// followed then named in `link` when given).
int compare_installation(refused_link* link = nullptr);
// True while a comparison of dest_dir_path holds and the run was not
// stopped: INSTALL may then go on without comparing again.
bool installation_compared();
// The installation folder of this run: the one the comparison opened,
// while the folder at dest_dir_path is still that one. Null when there is
// none, the error number in *err when given: 9 (EBADF) when no comparison
// holds for dest_dir_path; 2 when the comparison found no folder (and
// INSTALL has not made it); the comparison's error when it could not open
// it; 116 (ESTALE) once the run was stopped. When the folder at
// dest_dir_path is no longer the one compared, or cannot be looked at, the
// installation is stopped here (stg.inst_error set, one alert), and
// nothing more is written.
install_root* run_installation(int* err = nullptr);
// What make_installation reports when it cannot give the folder.
struct make_installation_failure {
  int err = 0;
  std::string folder;  // the folder that could not be made or entered
  refused_link link;   // a link that is not followed on its way (err kErrLinkRefused)
  bool told = false;   // an alert of its own was raised (a stop, or no comparison)
  std::string reason;  // with `told`: why, in the user's words
};
// The installation folder at INSTALL: the one compared, still in place;
// or, where the comparison found no folder, the folder made now with the
// folders above it that are missing (each reached from '/' as the
// comparison reaches it), then opened as the comparison opens it; when
// that opening fails (a link at the name that leads nowhere, a file
// there), its error. A folder that came there since the comparison
// is not the one compared: the run stops as in run_installation. With no
// comparison of dest_dir_path, nothing is made (EBADF, told). Null with
// *failure filled otherwise.
install_root* make_installation(make_installation_failure* failure);
// An INSTALL failed before its files were decided: the comparison no
// longer holds. Whatever comes to the destination next (the drive a
// dangling link leads to, a folder put where a file stood) is compared
// before anything is written into it.
void spend_comparison();
// True once the run was stopped because the folder at dest_dir_path is no
// longer the one it opened, or could not be looked at (until a new
// comparison or forget_installation).
bool installation_stopped();
// The folder this run opened, whether it is still in place or not: this
// run's own temporaries in it are removed through it. Null when none is
// open.
install_root* opened_installation();
// Closes the run's installation folder and forgets the comparison: for
// tests.
void forget_installation();
