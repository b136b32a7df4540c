#include "engine/extract.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "engine/install_root.h"
#include "engine/release_files.h"
#include "engine/utils.h"
#include "foundation/fd_owner.h"
#include "foundation/io_errors.h"
#include "foundation/io_utils.h"
#include "foundation/io_walk.h"
#include "foundation/io_zip.h"
#include "foundation/md5.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/log.h"

const char kPartTempPrefix[] = ".velkaro-part-";

namespace {

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Separators turned into '/' (except at index 1, as the path notation has
// it) without the letter-case lookup on the disk: paths built from the list
// are used exactly as listed.
std::string plain_separators(std::string path) {
  for (size_t i = 0; i < path.size(); ++i)
    if (i != 1 && (path[i] == ':' || path[i] == '\\')) path[i] = '/';
  return path;
}

// Where a path of the engine lies in the run's installation folder.
struct place_below {
  install_root* root = nullptr;
  std::vector<std::string> parts;  // the components below the folder
  std::string rel;                 // those components joined by '/'
  std::string shown() const { return root->path() + rel; }
};

// Why the run's installation folder cannot be had for a step.
enum root_problem { kRootFine, kRootNotBelow, kRootUnopened, kRootMoved };

// Finds `local` in the run's installation folder. When the folder is no
// longer the one this run opened, the run has been stopped with its own
// alert already.
root_problem find_place(const std::string& local, place_below* at, int* err) {
  *err = 0;
  at->root = run_installation(err);
  if (!at->root) return installation_stopped() ? kRootMoved : kRootUnopened;
  if (!at->root->split(local, &at->parts)) {
    *err = EINVAL;
    return kRootNotBelow;
  }
  at->rel = join_components(at->parts, at->parts.size());
  return kRootFine;
}

void log_action(const std::string& line) {
  if (stg.log_actions) {
    xer << line;
    xer.flush();
  }
}

// What the archive holds, before anything is written.
enum archive_check { kArchiveFits, kArchiveDamaged, kArchiveOtherEntries };

archive_check inspect_archive(const std::string& zip, const std::string& name,
                              std::string* why) {
  std::vector<std::string> entries;
  const int err = zip_entry_names(zip, &entries);
  if (err == kErrZipOpen) {
    *why = "the archive is damaged: it cannot be opened";
    return kArchiveDamaged;
  }
  archive_check result = kArchiveFits;
  int real_entries = 0;
  for (const std::string& entry : entries) {
    // The tree a Mac adds beside the file is no entry of the release, and
    // may come before it.
    if (zip_mac_tree_entry(entry)) continue;
    // The named entry must come first: it is the one that is unpacked.
    if (real_entries++ != 0 || entry != name) {
      *why = "the archive holds the entry \"" + printable_text(entry) + "\" where \"" +
             printable_text(name) + "\" alone was expected";
      result = kArchiveOtherEntries;
    }
  }
  if (err != 0) {
    *why = "the archive's table of entries is damaged (" + std::to_string(err) + ")";
    return kArchiveDamaged;
  }
  if (result == kArchiveFits && real_entries != 1) {
    *why = "the archive holds " + std::to_string(real_entries) + " entries where one was expected";
    result = kArchiveOtherEntries;
  }
  return result;
}

// Results of the unpacking that say the archive is at fault, not the disk.
// EINVAL is the unpacker's refusal of an entry: a name or type it will not
// write, or a link whose target is absolute or leaves the installation
// folder; EFBIG an entry larger than the list allows. The way to the file
// was made first (no link on it that the run does not trust), so the
// refusal is about what the server sent, and another server may send it
// right.
bool archive_fault(int r) {
  return r == kErrZipOpen || r == kErrZipShort || r == EINVAL || r == EFBIG || r < 0;
}

// What the check of an unpacked temporary found.
enum signature_check {
  kSignatureMatches,
  kSignatureDiffers,   // not the content the list signs (or a link's target not there yet)
  kSignatureLocalFail  // the disk, or a link of the disk, kept it from being checked
};

// Checks the unpacked temporary `name`, in the folder that walk `w`
// reached, against `sig_want`: a file by the bytes open at `file_fd`, a
// link by what it points at. A link's target is reached as the folders of
// the installation are walked: it must stay inside the folder that
// contains the link, and a link of the user's or root's on its way counts
// as the folder it leads to (so a release link may lead through a folder
// the user moved elsewhere and linked back). `sig_have` receives what was
// found ("NONE" when nothing could be read). A local failure gives its
// error number in *err and, for a link of another user on the way, that
// link in `link`.
signature_check check_signature(const place_below& at, const folder_walk& w, int file_fd,
                                const std::string& name, const std::string& sig_want,
                                std::string* sig_have, int* err, refused_link* link) {
  *sig_have = "NONE";
  *err = 0;
  if (file_fd >= 0) {
    // The very bytes just written: failing to read them is the disk's fault.
    if (const int r = calc_fd_md5(file_fd, *sig_have)) {
      *err = r;
      return kSignatureLocalFail;
    }
    return *sig_have == sig_want ? kSignatureMatches : kSignatureDiffers;
  }
  std::vector<std::string> rel = install_root::below_containment(at.parts, w);
  rel.push_back(name);
  fd_owner target;
  refused_link refused;
  const int r = open_file_beneath(at.root->containment_fd(w), join_components(rel, rel.size()),
                                  target, link_of_effective_user_or_root, &refused,
                                  at.root->containment_shown(at.parts, w));
  if (r != 0) {
    if (r == kErrLinkRefused) {
      *link = refused;
      *err = r;
      return kSignatureLocalFail;
    }
    // Nothing (yet) where it points, or a way that leads out of the folder
    // or round in circles: the link is not what the list signs, for now.
    if (r == ENOENT || r == ENOTDIR || r == ELOOP || r == EXDEV) return kSignatureDiffers;
    *err = r;
    return kSignatureLocalFail;
  }
  if (calc_fd_md5(target.fd, *sig_have) != 0) return kSignatureDiffers;  // a folder, say
  return *sig_have == sig_want ? kSignatureMatches : kSignatureDiffers;
}

std::string mismatch_text(const std::string& what, const std::string& sig_want,
                          const std::string& sig_have) {
  return what + " does not match the signature (wanted " + printable_text(sig_want) + ", got " +
         printable_text(sig_have) + ")";
}


// Why a step gave up on a place that something else keeps changing while
// the step runs (answered with kErrKeepsChanging, told by this text).
std::string keeps_changing(const std::string& place) {
  return "what stands at " + place + " or on its way kept changing while I installed it";
}

// Walks from the installation folder to the folder that holds `at`'s last
// component (into `w`), making every folder that is missing. A file or link
// where a folder must be is removed first when the list removes it; one
// that stays is an error: a link that is not followed is named in `link`,
// anything else in `why`.
int make_way(const place_below& at, extract_context* ctx, folder_walk& w, std::string* why,
             refused_link* link) {
  const size_t count = at.parts.size() - 1;
  // Links are looked at one by one: a link that the list removes is
  // removed, whoever made it, rather than followed. A link is named by its
  // whole path.
  w.shown = at.root->shown();
  int err = walk_below(at.root->fd(), at.parts, count, w);
  auto removed_by_list = [&](const std::string& rel) {
    return ctx && ctx->list_removes && ctx->list_removes(rel);
  };
  // Each round mends or crosses one component; a way that keeps changing
  // under the walk is given up.
  for (size_t round = 0; round <= 3 * count + 2; ++round) {
    if (err == 0) return 0;
    const std::string& name = at.parts[w.depth];
    const std::string rel = join_components(at.parts, w.depth + 1);
    const std::string path = at.root->path() + rel;
    if (err == kErrLinkRefused && w.at_link && !removed_by_list(rel) &&
        link_of_effective_user_or_root(w.refused.owner)) {
      // The user's own link to a folder: crossed, then looked at again.
      err = walk_down(w, at.parts, w.depth + 1, link_of_effective_user_or_root);
      if (err == 0) err = walk_down(w, at.parts, count);
      continue;
    }
    if (err == ELOOP && w.at_link) {
      *why = "the links that begin at " + (w.loop_link.empty() ? path : w.loop_link) +
             " lead round in a loop";
      return err;
    }
    if (err == ENOENT && !w.at_link) {
      if (mkdirat(w.at_fd.fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
        const int e = errno;
        *why = "the folder " + path + " cannot be made";
        return e;
      }
    } else if (err == kErrLinkRefused || err == ENOTDIR || (w.at_link && err == ENOENT)) {
      // Something that is no folder, another user's link, or a link that
      // leads to no folder.
      if (!removed_by_list(rel)) {
        if (err == kErrLinkRefused) {
          // That link, or one on its target's way.
          link->path = w.refused.path.empty() ? path : w.refused.path;
          link->owner = w.refused.owner;
          return err;
        }
        *why = w.at_link
                   ? "the folder " + path + " is a link to a folder that is not there"
                   : "the file " + path + " stands where a folder must be, and the list keeps it";
        return err;
      }
      if (ctx->may_remove && !ctx->may_remove(rel, w.at_fd.fd, name)) {
        *why = "the file " + path + ", which changed since I compared it, stands where a folder " +
               "must be, and it is kept";
        return EEXIST;
      }
      if (unlinkat(w.at_fd.fd, name.c_str(), 0) != 0) {
        const int e = errno;
        *why = "the file " + path + ", which the list removes, cannot be removed";
        return e;
      }
      log_action("making room: DELETING  file " + path + ", with result=0.\n");
      if (ctx->removed) ctx->removed(rel);
    } else {
      *why = "the folder " + path + " cannot be entered";
      return err;
    }
    err = walk_down(w, at.parts, count);
  }
  *why = keeps_changing(at.shown());
  return kErrKeepsChanging;
}

// Renames the verified temporary `temp_name` in the open folder `dir_fd`
// over `at`'s last component. A folder standing there is removed first when
// the list removes everything in it (never one of the folders that make the
// installation); otherwise nothing of it is touched and the answer is
// ENOTEMPTY. A link there is replaced, as a file is, and what it leads to
// is left alone. A name that keeps turning into a folder while it is
// cleared gives kErrKeepsChanging; any other failure its own error number,
// with `why`.
int put_in_place(int dir_fd, const std::string& temp_name, const place_below& at,
                 const extract_context* ctx, std::string* why) {
  const std::string& leaf = at.parts.back();
  const std::string target = at.shown();
  tree_removal listed;
  listed.may_remove = [&](const std::string& r, int in_fd, const std::string& name) {
    const std::string rel = at.rel + "/" + r;
    return ctx && ctx->list_removes && ctx->list_removes(rel) &&
           (!ctx->may_remove || ctx->may_remove(rel, in_fd, name));
  };
  listed.removed = [&](const std::string& r) {
    log_action("making room: DELETING  file " + target + "/" + r + ", with result=0.\n");
    if (r.back() != '/' && ctx && ctx->removed) ctx->removed(at.rel + "/" + r);
  };
  // What stands there may change between the look and the rename; a folder
  // that comes meanwhile is looked at again, a few times.
  for (int round = 0; round < 5; ++round) {
    const fd_owner there(open_child_folder(dir_fd, leaf.c_str()));
    if (there.fd >= 0) {
      if (at.parts.size() == 1 && is_install_folder_name(leaf)) {
        *why = "the folder " + target + " stands where the file goes, and it is one of the " +
               "folders that make the installation";
        return ENOTEMPTY;
      }
      std::string stays;
      for (const bool check_only : {true, false}) {
        const int r = remove_folder_contents(there.fd, listed, check_only, &stays);
        if (r == ENOTEMPTY && check_only) {
          *why = "the folder " + target + " stands where the file goes, and " + target + "/" +
                 stays + " in it is not removed by the list";
          return ENOTEMPTY;
        }
        if (r != 0) {
          *why = "the folder " + target + " stands where the file goes, and " + target + "/" +
                 stays + " in it cannot be removed";
          return r;
        }
      }
      if (unlinkat(dir_fd, leaf.c_str(), AT_REMOVEDIR) != 0) {
        const int e = errno;
        if (e == ENOTDIR) continue;  // no folder at the name any more: it was swapped
        *why = "the folder " + target + " cannot be removed";
        return e;
      }
      log_action("making room: DELETING  file " + target + "/, with result=0.\n");
    }
    if (renameat(dir_fd, temp_name.c_str(), dir_fd, leaf.c_str()) == 0) return 0;
    const int e = errno;
    if (e != EISDIR && e != ENOTEMPTY && e != EEXIST) {
      *why = "the verified file cannot be renamed to " + target;
      return e;
    }
  }
  // The name kept turning from a folder into something else and back.
  *why = keeps_changing(target);
  return kErrKeepsChanging;
}

// Writes of a file that the file system reports only when it is flushed
// (network file systems report a full disk or quota then): closing a
// second descriptor of it flushes it and tells, with no cost on a local
// disk, while the first keeps it open and held.
int flush_written(int fd) {
  const int second = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (second < 0) return errno;
  errno = 0;
  return close(second) == 0 ? 0 : (errno ? errno : EIO);
}

// A failure that ends the installation: logged, told to the user (unless
// the run was already stopped with an alert of its own).
void local_failure(const std::string& zip, const std::string& local, int r,
                   const std::string& why, const refused_link& link, bool told = false) {
  stg.inst_error = 1;
  if (!why.empty()) {
    xer << "REFUSED to install " << local << ": " << why << ".\n";
    xer.flush();
  }
  if (told) return;
  if (!link.path.empty())
    linked_folder_alert(link.path, local, link.owner);
  else
    MACIBM_ALERT(0, "The installer cannot extract a file.", "Error: " + error_str(r),
                 "Compressed File: " + zip, "Destination: " + local, kAlertMessage);
}

bool user_cancelled(const extract_context* ctx) { return ctx && ctx->cancelled && ctx->cancelled(); }

void rejected(const std::string& zip, const std::string& local, const std::string& why) {
  xer << "REJECTED download for " << local << ": " << why << ". Archive: " << zip << ".\n";
  xer.flush();
}

// The home folders of every user in the password database, and HOME.
std::vector<std::string> password_homes() {
  std::vector<std::string> homes;
  if (const char* home = std::getenv("HOME"))
    if (*home) homes.emplace_back(home);
  setpwent();
  while (const passwd* pw = getpwent())
    if (pw->pw_dir && pw->pw_dir[0]) homes.emplace_back(pw->pw_dir);
  endpwent();
  return homes;
}

home_folders_fn g_home_folders = password_homes;

}  // namespace

bool path_below_dest(const std::string& local) {
  // Decided on the names alone, whatever is on the disk or whether the
  // folder is open.
  std::vector<std::string> parts;
  return install_root::split_below(install_root::normalised(dest_dir_path), local, &parts);
}

std::string link_on_the_way(const std::string& local, std::string* rel, uid_t* owner) {
  place_below at;
  int err = 0;
  if (find_place(local, &at, &err) != kRootFine) return "";
  folder_walk w;
  refused_link link;
  if (at.root->walk_to_parent(at.parts, w, &link) != kErrLinkRefused) return "";
  if (rel) *rel = join_components(at.parts, w.depth + 1);
  if (owner) *owner = link.owner;
  return link.path;
}

int remove_in_installation(const std::string& local, std::string* link_path,
                           std::string* link_rel, uid_t* owner,
                           const std::function<bool(int dir_fd, const std::string& name)>& may_remove,
                           bool* kept) {
  if (kept) *kept = false;
  place_below at;
  int err = 0;
  if (find_place(local, &at, &err) != kRootFine) return err ? err : EINVAL;
  folder_walk w;
  refused_link link;
  if (const int r = at.root->walk_to_parent(at.parts, w, &link)) {
    if (!link.path.empty()) {
      if (link_path) *link_path = link.path;
      if (link_rel) *link_rel = join_components(at.parts, w.depth + 1);
      if (owner) *owner = link.owner;
    }
    return r;
  }
  // Looked at in the very folder the removal then acts in.
  if (may_remove && !may_remove(w.at_fd.fd, at.parts.back())) {
    if (kept) *kept = true;
    return 0;
  }
  return unlinkat(w.at_fd.fd, at.parts.back().c_str(), 0) == 0 ? 0 : errno;
}

void discard_waiting_link(const std::string& temp) {
  // Through the folder this run opened, wherever it stands now: the link is
  // this run's own.
  install_root* root = opened_installation();
  std::vector<std::string> parts;
  folder_walk w;
  if (!root || !root->split(temp, &parts) || root->walk_to_parent(parts, w, nullptr) != 0) return;
  struct stat st;
  const char* name = parts.back().c_str();
  if (fstatat(w.at_fd.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    unlinkat(w.at_fd.fd, name, 0);
}

void linked_folder_alert(const std::string& link, const std::string& listed, uid_t owner) {
  const std::string dest = without_trailing_slash(install_root::normalised(dest_dir_path));
  const std::string needed = without_trailing_slash(listed);
  // Where the link stands: the alert is raised for a file in the
  // installation, or for the installation folder itself (or a folder above
  // it that is made for it).
  const bool inside = starts_with(needed, dest + "/");
  const bool itself = !inside && link == dest;
  // Where the link leads, as it says itself: read from the link (a look
  // for the user's sake only; nothing is done through it).
  std::string target;
  read_link_target(AT_FDCWD, link.c_str(), &target);
  std::string where = "The folder " + printable_text(link);
  if (inside && !starts_with(link, dest + "/"))
    where += ", reached through a link of yours in the installation,";
  where += " is a symbolic link of " + link_owner_shown(owner);
  if (!target.empty()) where += " that leads to '" + printable_text(target) + "'";
  xer << "REFUSED " << printable_text(needed) << ": " << where << ".\n";
  xer.flush();

  std::string advice;
  if (inside) {
    // The user's layout stays: only that link is in the way.
    advice = "Please remove only that link, not what it leads to (I then make the folder in its "
             "place), or choose another destination.";
  } else {
    // The folder the destination is really in, reached without the link.
    std::string instead;
    if (!target.empty() && (itself || starts_with(dest, link + "/"))) {
      const std::filesystem::path to = std::filesystem::path(link).parent_path() / target;
      instead = without_trailing_slash(to.lexically_normal().string());
      if (instead == "/") instead.clear();
      instead += dest.substr(link.size());
    }
    advice = instead.empty()
                 ? "Please choose the folder it leads to as the destination, or remove only the "
                   "link (not what it leads to)."
                 : "Please choose the folder it leads to, " + printable_text(instead) +
                       ", as the destination, or remove only the link (not what it leads to).";
  }
  const char* first =
      inside   ? "A link of another user stands inside the installation folder, so I cannot "
                 "install this file!"
      : itself ? "The installation folder itself is a link of another user, so I cannot install "
                 "into it!"
               : "A folder on the way to the installation folder is a link of another user, so I "
                 "cannot install into it!";
  MACIBM_ALERT(0, first, where + ", and I never write through another user's link.", advice,
               inside ? "It is needed for: " + printable_text(needed)
                      : "Install Location: " + printable_text(dest),
               kAlertMessage);
}

int extract_and_delete_file(const std::string& zip, std::string local,
                            const std::string& sig_want, extract_context* ctx,
                            long long max_bytes) {
  // The name is compared with the archive's entry as the list spells it.
  local = plain_separators(local);
  std::string folder, name;
  get_path_with_path(folder, local);
  name = local.substr(folder.size());

  int outcome = kExtractInstalled;
  int r = 0;
  std::string why;
  refused_link link;
  place_below at;
  bool told = false;
  const root_problem problem = name.empty() ? kRootNotBelow : find_place(local, &at, &r);
  if (problem == kRootNotBelow) {
    why = "the destination is not inside the installation folder";
    r = EINVAL;
    outcome = kExtractLocalFail;
  } else if (problem != kRootFine) {
    why = problem == kRootMoved ? "the installation folder is no longer the one this run opened"
                                : "the installation folder cannot be opened";
    told = problem == kRootMoved;
    outcome = kExtractLocalFail;
  } else if (inspect_archive(zip, name, &why) != kArchiveFits) {
    outcome = kExtractBadArchive;
  } else {
    folder_walk w;
    r = make_way(at, ctx, w, &why, &link);
    unpacked_temporary temp;
    if (r == 0) {
      r = zip_first_entry_to_temporary(
          zip, w.at_fd.fd, install_root::below_containment(at.parts, w), max_bytes, &temp);
    }
    std::string sig_have;
    signature_check check = kSignatureDiffers;
    if (r != 0) {
      if (link.path.empty() && why.empty() && archive_fault(r)) {
        why = !temp.refusal.empty()
                  ? temp.refusal
                  : "the archive is damaged or holds an entry that is refused (" + error_str(r) + ")";
        outcome = kExtractBadArchive;
      } else {
        outcome = kExtractLocalFail;
      }
    } else if ((check = check_signature(at, w, temp.file.fd, temp.name, sig_want, &sig_have, &r,
                                        &link)) == kSignatureMatches) {
      if (temp.file.fd >= 0 && (r = flush_written(temp.file.fd)) != 0) {
        why = "the file could not be written out whole";
      } else if (ctx && ctx->may_replace && !ctx->may_replace(w.at_fd.fd, at.parts.back())) {
        // What stands there changed since the comparison, and stays.
        outcome = kExtractKept;
      } else {
        r = put_in_place(w.at_fd.fd, temp.name, at, ctx, &why);
      }
      if (r != 0 || outcome == kExtractKept) {
        unlinkat(w.at_fd.fd, temp.name.c_str(), 0);
        if (r != 0) outcome = kExtractLocalFail;
      }
    } else if (check == kSignatureLocalFail) {
      why = temp.link ? "the link's target cannot be checked" : "the unpacked file cannot be read";
      unlinkat(w.at_fd.fd, temp.name.c_str(), 0);
      outcome = kExtractLocalFail;
    } else if (ctx && ctx->link_may_wait && temp.link) {
      // Its target may be a file that is not in place yet; the link is
      // checked again once the other files are in.
      ctx->waiting_link = folder + temp.name;
      outcome = kExtractLinkWaits;
    } else {
      why = mismatch_text("the unpacked content", sig_want, sig_have);
      unlinkat(w.at_fd.fd, temp.name.c_str(), 0);
      outcome = kExtractBadArchive;
    }
  }

  switch (outcome) {
    case kExtractBadArchive:
      rejected(zip, local, why);
      if (ctx) ctx->rejection = why;
      log_action("EXPANDING file " + local + ", archive REJECTED.\n");
      break;
    case kExtractLinkWaits:
      log_action("EXPANDING file " + local + ", a link that waits for its target.\n");
      break;
    case kExtractKept:
      log_action("EXPANDING file " + local + ", KEPT what stands there.\n");
      break;
    case kExtractLocalFail:
      // A cancel at a question on the way is the user's, not a failure to tell.
      local_failure(zip, local, r, why, link, told || user_cancelled(ctx));
      log_action("EXPANDING file " + local + ", with result=" + std::to_string(r) + ".\n");
      break;
    default:
      log_action("EXPANDING file " + local + ", with result=0.\n");
      break;
  }
  const int d = delete_file(zip);
  log_action("DELETING  file " + zip + ", with result=" + std::to_string(d) + ".\n");
  return outcome;
}

int settle_waiting_link(const std::string& temp, const std::string& local_in,
                        const std::string& sig_want, extract_context* ctx,
                        bool last_chance) {
  const std::string local = plain_separators(local_in);
  std::string folder;
  get_path_with_path(folder, local);
  place_below at;
  folder_walk w;
  refused_link link;
  std::string why;
  int r = EINVAL;
  const root_problem problem = find_place(local, &at, &r);
  if (problem != kRootFine || !starts_with(temp, folder) ||
      temp.find('/', folder.size()) != std::string::npos ||
      (r = at.root->walk_to_parent(at.parts, w, &link)) != 0) {
    // The way to the link's folder changed since it was unpacked.
    if (link.path.empty()) why = "the folder of the waiting link cannot be reached";
    local_failure(temp, local, r, why, link, problem == kRootMoved);
    return kExtractLocalFail;
  }
  const std::string name = temp.substr(folder.size());
  std::string sig_have;
  const signature_check check = check_signature(at, w, -1, name, sig_want, &sig_have, &r, &link);
  if (check == kSignatureMatches && ctx && ctx->may_replace &&
      !ctx->may_replace(w.at_fd.fd, at.parts.back())) {
    // What stands at its place changed since the comparison, and stays.
    unlinkat(w.at_fd.fd, name.c_str(), 0);
    log_action("CHECKED link " + local + ", KEPT what stands there.\n");
    return kExtractKept;
  }
  if (check != kSignatureDiffers) {
    if (check == kSignatureMatches)
      r = put_in_place(w.at_fd.fd, name, at, ctx, &why);
    else
      why = "the link's target cannot be checked";
    log_action("CHECKED link " + local + ", with result=" + std::to_string(r) + ".\n");
    if (r == 0) return kExtractInstalled;
    unlinkat(w.at_fd.fd, name.c_str(), 0);
    local_failure(temp, local, r, why, link, user_cancelled(ctx));
    return kExtractLocalFail;
  }
  if (!last_chance) return kExtractLinkWaits;
  // Where the link points, for the message that tells why it was refused.
  std::string target;
  const bool read = read_link_target(w.at_fd.fd, name.c_str(), &target) == 0;
  unlinkat(w.at_fd.fd, name.c_str(), 0);
  const std::string mismatch = mismatch_text("the link's target", sig_want, sig_have);
  rejected(temp, local, mismatch);
  if (ctx)
    ctx->rejection = read ? "the link " + printable_text(at.parts.back()) + " in it points to '" +
                                printable_text(target) + "', and " + mismatch
                          : mismatch;
  log_action("CHECKED link " + local + ", REJECTED.\n");
  return kExtractBadArchive;
}

void record_deleted_folders(const std::string& local) {
  // Split as the removal itself was, by the folder this run opened: what
  // is recorded lies below it by construction, one plain name at a time.
  const install_root* root = opened_installation();
  std::vector<std::string> parts;
  if (!root || !root->split(local, &parts)) return;
  for (size_t depth = 1; depth < parts.size(); ++depth)
    deleted_files.insert(join_components(parts, depth) + "/");
}

bool install_name_ok(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (is_path_sep(static_cast<char>(c)) || is_control_char(c)) return false;
  return true;
}

home_folders_fn set_home_folders_source(home_folders_fn fn) {
  return std::exchange(g_home_folders, fn ? fn : password_homes);
}

namespace {

// Renames `from` to `to` in the open folder `parent_fd`, never over
// anything that is at `to`: in one step where the system can; where it
// refuses that step, a folder of our own is made at `to` first (so nothing
// else can be there) and the rename replaces that empty folder.
int rename_no_replace(int parent_fd, const std::string& from, const std::string& to) {
  if (renameat2(parent_fd, from.c_str(), parent_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != ENOSYS && err != EPERM && err != EINVAL) return err;
  if (mkdirat(parent_fd, to.c_str(), 0700) != 0) return errno;
  if (renameat(parent_fd, from.c_str(), parent_fd, to.c_str()) == 0) return 0;
  const int e = errno;
  unlinkat(parent_fd, to.c_str(), AT_REMOVEDIR);
  return e;
}

bool same_folder(const std::string& path, const install_root& root) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && root.same_as(st);
}

}  // namespace

int rename_install_folder() {
  if (this_install_has_exes != 1 || stg.rename_folder == 0) return -1;
  if (!install_name_ok(install_name)) {
    xer << "Rename refused: the release name \"" << printable_text(install_name)
        << "\" cannot name a folder; the installation folder keeps its name.\n";
    xer.flush();
    return -1;
  }
  install_root* root = run_installation();
  if (!root) return -1;
  const std::string dest = root->path();
  // Nobody's home folder is ever renamed, whoever runs the installer, nor
  // the root folder.
  bool a_home = same_folder("/", *root);
  for (const std::string& home : g_home_folders())
    if (same_folder(home, *root)) a_home = true;
  // The parent folder is cut at the last separator, so a folder right below
  // the root keeps "/" as its parent; a destination that is not absolute
  // has no parent to keep and is never renamed.
  const size_t slash = dest.size() < 2 ? std::string::npos : dest.rfind('/', dest.size() - 2);
  if (slash == std::string::npos || dest[0] != '/' || a_home) {
    xer << "Rename refused: the installation folder " << dest
        << " is a home folder or the root folder, is not absolute, or cannot be found.\n";
    xer.flush();
    return -1;
  }
  const std::string base = dest.substr(0, slash + 1);
  const std::string name = dest.substr(slash + 1, dest.size() - slash - 2);
  int r = 0;
  if (name != install_name) {
    // The folder that holds it, reached as the installation folder itself
    // was: through no link but the user's own or root's.
    fd_owner parent;
    struct stat st;
    if ((r = open_trusted(AT_FDCWD, base, -1, link_of_effective_user_or_root, parent)) != 0) {
      // told below
    } else if (fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISLNK(st.st_mode)) {
      // The user reaches the folder through a link of that name: the link
      // is the user's, and the folder it leads to is named elsewhere.
      xer << "Rename refused: " << root->shown() << " is a link to the installation folder; the "
          << "link and the folder it leads to keep their names.\n";
      xer.flush();
      return -1;
    } else if (fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
               !root->same_as(st)) {
      r = ESTALE;  // the name no longer leads to the folder this run installed
    } else if ((r = rename_no_replace(parent.fd, name, install_name)) == 0 &&
               (fstatat(parent.fd, install_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !root->same_as(st))) {
      // Something took the folder's place between the look and the rename:
      // it goes back to its name.
      rename_no_replace(parent.fd, install_name, name);
      r = ESTALE;
    }
  }
  if (r == EEXIST) {
    xer << "Rename refused: " << base << printable_text(install_name) << " already exists.\n";
  } else if (r != 0) {
    xer << "Rename of the installation folder " << dest << " to \""
        << printable_text(install_name) << "\" failed: " << error_str(r) << "\n";
  } else {
    dest_dir_path = base + install_name + "/";
    root->moved_to(dest_dir_path);
  }
  xer.flush();
  return r;
}

void remove_emptied_folders() {
  // The record is this run's alone, and goes with it whatever happens: a
  // later run removes only what its own removals empty.
  const std::set<std::string> folders = std::exchange(deleted_files, {});
  if (folders.empty()) return;
  install_root* root = run_installation();
  if (!root) return;
  // A folder sorts right after the folders that hold it: backwards, the
  // deepest come first, and a folder they leave empty goes after them.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const std::string rel = it->substr(0, it->size() - 1);
    // The folders that make the installation, and the suite's standard
    // folders, stay even when emptied: every run makes them again.
    if (is_standard_folder(rel) || is_install_folder_name(rel)) continue;
    // Reached through no link at all: a link on the way leads to a folder
    // of the user's elsewhere, which is not the installer's to remove, and
    // a link at the name is no folder (nor is a file of the release that
    // has taken the folder's place).
    const std::vector<std::string> parts = split_components(rel);
    fd_owner parent;
    if (open_folder_below(root->fd(), parts, parts.size() - 1, parent) != 0) continue;
    const char* leaf = parts.back().c_str();
    const fd_owner folder(open_child_folder(parent.fd, leaf));
    if (folder.fd < 0) continue;
    const std::string shown = root->path() + *it;
    // Hidden entries do not count, as in a listing; the system still
    // refuses to remove a folder that holds any. A folder that cannot be
    // listed is never taken for an empty one.
    std::vector<std::string> names;
    if (const int e = folder_entry_names(folder.fd, &names, [](const char* n) { return n[0] != '.'; })) {
      log_action("cleanup: cannot list " + shown + ": " + error_str(e) + ", kept.\n");
    } else if (names.empty()) {
      const int r = unlinkat(parent.fd, leaf, AT_REMOVEDIR) == 0 ? 0 : errno;
      log_action("cleanup: DELETING  file " + shown + ", with result=" + std::to_string(r) + ".\n");
    }
  }
}

void end_of_installation() {
  remove_emptied_folders();
  if (run_installation()) rename_install_folder();
}
