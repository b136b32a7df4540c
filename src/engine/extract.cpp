#include "engine/extract.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "engine/release_files.h"
#include "engine/utils.h"
#include "foundation/fd_owner.h"
#include "foundation/io_utils.h"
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


// Separators turned into '/' (except at index 1, as the path notation has
// it) without the letter-case lookup on the disk: the containment tests run
// on paths whose case has already been settled, several times per file.
std::string plain_separators(std::string path) {
  for (size_t i = 0; i < path.size(); ++i)
    if (i != 1 && (path[i] == ':' || path[i] == '\\')) path[i] = '/';
  return path;
}

// The installation folder as the engine's local paths begin, ending in '/'.
std::string normalised_dest() {
  std::string d = plain_separators(app_path + dest_dir_path);
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

// realpath() of an existing folder, ending in '/'; "" when it cannot be had.
std::string real_folder(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::string();
  std::string r = buf;
  if (r.empty() || r.back() != '/') r += '/';
  return r;
}

// Where `local` lies below the installation folder.
struct place_below {
  std::string dest;                // the installation folder, ending in '/'
  std::vector<std::string> parts;  // the components below it
  std::string rel;                 // those components joined by '/'
};

// True when `local` names something strictly below the installation folder
// by plain names only (none empty, "." or "..").
bool split_below_dest(const std::string& local_in, place_below* out) {
  out->dest = normalised_dest();
  if (out->dest.size() < 2) return false;
  const std::string local = plain_separators(app_path + local_in);
  if (!starts_with(local, out->dest) || local.size() <= out->dest.size()) return false;
  out->rel = local.substr(out->dest.size());
  if (out->rel.back() == '/') out->rel.pop_back();  // a folder path
  out->parts = split_components(out->rel);
  return components_are_plain(out->parts);
}

// parts[0..count) joined by '/'.
std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Opens the installation folder by its name: the one folder the user chose
// (which may itself be a link the user made). Everything below it is
// reached from this descriptor without following a link.
int open_dest(const std::string& dest, fd_owner& out) {
  out.reset(open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return out.fd < 0 ? errno : 0;
}

// Opens the folder that holds `at`'s last component. 0, or as
// open_folder_below; a link on the way is named in `link`.
int open_parent(const place_below& at, fd_owner& dest_fd, fd_owner& dir, std::string* link) {
  if (const int r = open_dest(at.dest, dest_fd)) return r;
  size_t failed = 0;
  const int r = open_folder_below(dest_fd.fd, at.parts, at.parts.size() - 1, dir, &failed);
  if (r == EINVAL && link) *link = at.dest + joined(at.parts, failed + 1);
  return r;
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
    if (entry.compare(0, 8, "__MACOSX") == 0) continue;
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
// was made first (no link on it, inside the folder), so the refusal is
// about what the server sent, and another server may send it right.
bool archive_fault(int r) {
  return r == kErrZipOpen || r == kErrZipShort || r == EINVAL || r == EFBIG || r < 0;
}

// True when the unpacked temporary `name` in the folder `dir_fd` (at
// `folder_rel` below the installation folder `dest_fd`) is `sig_want`; a
// link is signed by what it points at, reached without leaving the
// installation. `sig_have` receives what was found ("NONE" when nothing
// could be read).
bool matches_signature(int dest_fd, int file_fd, const std::string& folder_rel,
                       const std::string& name, const std::string& sig_want,
                       std::string* sig_have) {
  *sig_have = "NONE";
  fd_owner target;
  if (file_fd < 0) {
    if (open_file_beneath(dest_fd, folder_rel.empty() ? name : folder_rel + "/" + name, target) != 0)
      return false;
    file_fd = target.fd;
  }
  return calc_fd_md5(file_fd, *sig_have) == 0 && *sig_have == sig_want;
}

std::string mismatch_text(const std::string& what, const std::string& sig_want,
                          const std::string& sig_have) {
  return what + " does not match the signature (wanted " + printable_text(sig_want) + ", got " +
         printable_text(sig_have) + ")";
}

// Walks from the installation folder to the folder that holds `at`'s last
// component, making every folder that is missing; `dir` then holds it. A
// file or link where a folder must be is removed first when the list
// removes it; one that stays is an error: a link is named in `link`, a file
// in `why`.
int make_way(const place_below& at, int dest_fd, extract_context* ctx, fd_owner& dir,
             std::string* why, std::string* link) {
  const size_t count = at.parts.size() - 1;
  folder_walk walk;
  if (const int r = start_walk(dest_fd, walk)) return r;
  // Each round mends one component; a way that keeps changing under the
  // walk is given up.
  for (size_t round = 0; round <= 2 * count + 2; ++round) {
    const int err = walk_down(walk, at.parts, count);
    if (err == 0) {
      dir.reset(walk.at.release());
      return 0;
    }
    const std::string& name = at.parts[walk.depth];
    const std::string rel = joined(at.parts, walk.depth + 1);
    const std::string path = at.dest + rel;
    if (err == ENOENT) {
      if (mkdirat(walk.at.fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
        const int e = errno;
        *why = "the folder " + path + " cannot be made";
        return e;
      }
      continue;
    }
    if (err != EINVAL && err != ENOTDIR) {
      *why = "the folder " + path + " cannot be examined";
      return err;
    }
    if (!ctx || !ctx->list_removes || !ctx->list_removes(rel)) {
      if (err == EINVAL) {
        *link = path;
        return ELOOP;
      }
      *why = "the file " + path + " stands where a folder must be, and the list keeps it";
      return ENOTDIR;
    }
    if (unlinkat(walk.at.fd, name.c_str(), 0) != 0) {
      const int e = errno;
      *why = "the file " + path + ", which the list removes, cannot be removed";
      return e;
    }
    log_action("making room: DELETING  file " + path + ", with result=0.\n");
    if (ctx->removed) ctx->removed(rel);
  }
  *why = "the way to " + at.dest + at.rel + " keeps changing";
  return EAGAIN;
}

// True when everything below the open folder `dir_fd` (`path`, `rel` below
// the installation folder) is what the list removes; otherwise the first
// thing that is not goes to `stays`.
bool all_removed_by_list(int dir_fd, const std::string& path, const std::string& rel,
                         const extract_context& ctx, std::string* stays) {
  for (const std::string& name : folder_entry_names(dir_fd)) {
    const fd_owner sub(openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.fd >= 0) {
      if (!all_removed_by_list(sub.fd, path + "/" + name, rel + "/" + name, ctx, stays))
        return false;
    } else if (!ctx.list_removes || !ctx.list_removes(rel + "/" + name)) {
      *stays = path + "/" + name;
      return false;
    }
  }
  return true;
}

// Removes what the list removes below the open folder `dir_fd`, folders
// after what they hold. 0, or the error of the first step that failed
// (ENOTEMPTY for anything the list keeps, which may have come meanwhile).
int remove_listed_contents(int dir_fd, const std::string& path, const std::string& rel,
                           const extract_context& ctx, std::string* why) {
  for (const std::string& name : folder_entry_names(dir_fd)) {
    const std::string sub_path = path + "/" + name;
    const std::string sub_rel = rel + "/" + name;
    const fd_owner sub(openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.fd >= 0) {
      if (const int r = remove_listed_contents(sub.fd, sub_path, sub_rel, ctx, why)) return r;
      if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        const int e = errno;
        *why = "the folder " + sub_path + " cannot be removed";
        return e;
      }
      log_action("making room: DELETING  file " + sub_path + "/, with result=0.\n");
      continue;
    }
    if (!ctx.list_removes || !ctx.list_removes(sub_rel)) {
      *why = "the folder " + path + " stands where the file goes, and " + sub_path +
             " in it is not removed by the list";
      return ENOTEMPTY;
    }
    if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
      const int e = errno;
      *why = "the file " + sub_path + ", which the list removes, cannot be removed";
      return e;
    }
    log_action("making room: DELETING  file " + sub_path + ", with result=0.\n");
    if (ctx.removed) ctx.removed(sub_rel);
  }
  return 0;
}

// Renames the verified temporary `temp_name` in the open folder `dir_fd`
// over `at`'s last component. A folder standing there is removed first when
// the list removes everything in it (never one of the folders that make the
// installation); otherwise nothing of it is touched and the answer is
// ENOTEMPTY. A link there is replaced, as a file is; a folder that turns
// into a link while it is cleared is named in `link` (ELOOP).
int put_in_place(int dir_fd, const std::string& temp_name, const place_below& at,
                 const extract_context* ctx, std::string* why, std::string* link) {
  const std::string& leaf = at.parts.back();
  const std::string target = at.dest + at.rel;
  // What stands there may change between the look and the rename; a folder
  // that comes meanwhile is looked at again, a few times.
  bool swapped = false;
  for (int round = 0; round < 5; ++round) {
    const fd_owner there(
        openat(dir_fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (there.fd >= 0) {
      if (at.parts.size() == 1 && is_install_folder_name(leaf)) {
        *why = "the folder " + target + " stands where the file goes, and it is one of the " +
               "folders that make the installation";
        return ENOTEMPTY;
      }
      std::string stays = target;
      if (!ctx || !all_removed_by_list(there.fd, target, at.rel, *ctx, &stays)) {
        *why = "the folder " + target + " stands where the file goes, and " + stays +
               " in it is not removed by the list";
        return ENOTEMPTY;
      }
      if (const int r = remove_listed_contents(there.fd, target, at.rel, *ctx, why)) return r;
      if (unlinkat(dir_fd, leaf.c_str(), AT_REMOVEDIR) != 0) {
        const int e = errno;
        if (e == ENOTDIR) {  // no folder at the name any more: it was swapped
          swapped = true;
          continue;
        }
        *why = "the folder " + target + " cannot be removed";
        return e;
      }
      log_action("making room: DELETING  file " + target + "/, with result=0.\n");
    }
    if (renameat(dir_fd, temp_name.c_str(), dir_fd, leaf.c_str()) == 0) return 0;
    if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) break;
    swapped = true;  // a folder came to the name
  }
  if (swapped) {
    // The name keeps turning from a folder into something else.
    *link = target;
    return ELOOP;
  }
  const int e = errno;
  *why = "the verified file cannot be renamed to " + target;
  return e;
}

// A failure that ends the installation: logged, told to the user.
void local_failure(const std::string& zip, const std::string& local, int r,
                   const std::string& why, const std::string& link) {
  stg.inst_error = 1;
  if (!why.empty()) {
    xer << "REFUSED to install " << local << ": " << why << ".\n";
    xer.flush();
  }
  if (!link.empty())
    linked_folder_alert(link, local);
  else
    MACIBM_ALERT(0, "The installer cannot extract a file.", "Error: " + error_str(r),
                 "Compressed File: " + zip, "Destination: " + local, kAlertMessage);
}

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
  place_below at;
  return split_below_dest(local, &at);
}

std::string link_on_the_way(const std::string& local, std::string* rel) {
  place_below at;
  if (!split_below_dest(local, &at)) return "";
  fd_owner dest_fd, dir;
  std::string link;
  if (open_parent(at, dest_fd, dir, &link) != EINVAL || link.empty()) return "";
  if (rel) *rel = link.substr(at.dest.size());
  return link;
}

int remove_in_installation(const std::string& local, std::string* link, std::string* link_rel) {
  place_below at;
  if (!split_below_dest(plain_separators(local), &at)) return EINVAL;
  fd_owner dest_fd, dir;
  std::string found;
  if (const int r = open_parent(at, dest_fd, dir, &found)) {
    if (link) *link = found;
    if (link_rel && !found.empty()) *link_rel = found.substr(at.dest.size());
    return r;
  }
  return unlinkat(dir.fd, at.parts.back().c_str(), 0) == 0 ? 0 : errno;
}

void linked_folder_alert(const std::string& link, const std::string& listed) {
  xer << "REFUSED " << listed << ": the folder " << link << " on its way is a link.\n";
  xer.flush();
  MACIBM_ALERT(0, "I cannot install into a folder that is a link!",
               "The folder " + link +
                   " in your installation is a symbolic link, and I never write through a link.",
               "Please replace the link by a real folder (move what it points to there), then "
               "run the installer again.",
               "It is needed for: " + listed, kAlertMessage);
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
  std::string why, link;
  place_below at;
  fd_owner dest_fd, dir;
  if (name.empty() || !split_below_dest(local, &at)) {
    why = "the destination is not inside the installation folder";
    r = EINVAL;
    outcome = kExtractLocalFail;
  } else if (inspect_archive(zip, name, &why) != kArchiveFits) {
    outcome = kExtractBadArchive;
  } else if ((r = open_dest(at.dest, dest_fd)) != 0) {
    why = "the installation folder cannot be opened";
    outcome = kExtractLocalFail;
  } else if ((r = make_way(at, dest_fd.fd, ctx, dir, &why, &link)) != 0) {
    outcome = kExtractLocalFail;
  } else {
    const std::string folder_rel = joined(at.parts, at.parts.size() - 1);
    const std::vector<std::string> folder_parts(at.parts.begin(), at.parts.end() - 1);
    unpacked_temporary temp;
    r = zip_first_entry_to_temporary(zip, dir.fd, folder_parts, max_bytes, &temp);
    std::string sig_have;
    if (r != 0) {
      if (archive_fault(r)) {
        why = "the archive is damaged or holds an entry that is refused (" + error_str(r) + ")";
        outcome = kExtractBadArchive;
      } else {
        outcome = kExtractLocalFail;
      }
    } else if (matches_signature(dest_fd.fd, temp.file.fd, folder_rel, temp.name, sig_want,
                                 &sig_have)) {
      r = put_in_place(dir.fd, temp.name, at, ctx, &why, &link);
      if (r != 0) {
        unlinkat(dir.fd, temp.name.c_str(), 0);
        outcome = kExtractLocalFail;
      }
    } else if (ctx && ctx->link_may_wait && temp.link) {
      // Its target may be a file that is not in place yet; the link is
      // checked again once the other files are in.
      ctx->waiting_link = folder + temp.name;
      outcome = kExtractLinkWaits;
    } else {
      why = mismatch_text("the unpacked content", sig_want, sig_have);
      unlinkat(dir.fd, temp.name.c_str(), 0);
      outcome = kExtractBadArchive;
    }
  }

  switch (outcome) {
    case kExtractBadArchive:
      rejected(zip, local, why);
      log_action("EXPANDING file " + local + ", archive REJECTED.\n");
      break;
    case kExtractLinkWaits:
      log_action("EXPANDING file " + local + ", a link that waits for its target.\n");
      break;
    case kExtractLocalFail:
      local_failure(zip, local, r, why, link);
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
                        const std::string& sig_want, const extract_context* ctx,
                        bool last_chance) {
  const std::string local = plain_separators(local_in);
  std::string folder;
  get_path_with_path(folder, local);
  place_below at;
  fd_owner dest_fd, dir;
  std::string link, why;
  int r = EINVAL;
  if (!split_below_dest(local, &at) || !starts_with(temp, folder) ||
      temp.find('/', folder.size()) != std::string::npos ||
      (r = open_parent(at, dest_fd, dir, &link)) != 0) {
    // The way to the link's folder changed since it was unpacked.
    if (link.empty()) why = "the folder of the waiting link cannot be reached";
    local_failure(temp, local, r, why, link);
    return kExtractLocalFail;
  }
  const std::string name = temp.substr(folder.size());
  std::string sig_have;
  if (matches_signature(dest_fd.fd, -1, joined(at.parts, at.parts.size() - 1), name, sig_want,
                        &sig_have)) {
    r = put_in_place(dir.fd, name, at, ctx, &why, &link);
    log_action("CHECKED link " + local + ", with result=" + std::to_string(r) + ".\n");
    if (r == 0) return kExtractInstalled;
    unlinkat(dir.fd, name.c_str(), 0);
    local_failure(temp, local, r, why, link);
    return kExtractLocalFail;
  }
  if (!last_chance) return kExtractLinkWaits;
  unlinkat(dir.fd, name.c_str(), 0);
  rejected(temp, local, mismatch_text("the link's target", sig_want, sig_have));
  log_action("CHECKED link " + local + ", REJECTED.\n");
  return kExtractBadArchive;
}

void record_deleted_folders(const std::string& local_in) {
  const std::string dest = normalised_dest();
  if (dest.empty()) return;
  const std::string local = plain_separators(app_path + local_in);
  std::string folder;
  get_path_with_path(folder, local);
  // Only folders strictly below the installation folder are recorded.
  while (folder.size() > dest.size() && starts_with(folder, dest)) {
    deleted_files.insert(folder);
    std::string parent;
    get_path_with_path(parent, folder.substr(0, folder.size() - 1));
    folder = parent;
  }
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

int rename_install_folder() {
  if (this_install_has_exes != 1 || stg.rename_folder == 0) return -1;
  const std::string dest = normalised_dest();
  if (!install_name_ok(install_name)) {
    xer << "Rename refused: the release name \"" << printable_text(install_name)
        << "\" cannot name a folder; the installation folder keeps its name.\n";
    xer.flush();
    return -1;
  }
  const std::string real = real_folder(dest);
  // Nobody's home folder is ever renamed, whoever runs the installer.
  bool a_home = false;
  for (const std::string& home : g_home_folders())
    if (!real.empty() && real_folder(home) == real) a_home = true;
  // The parent folder is cut at the last separator, so a folder right below
  // the root keeps "/" as its parent; a destination that is not absolute
  // has no parent to keep and is never renamed.
  const size_t slash = dest.size() < 2 ? std::string::npos : dest.rfind('/', dest.size() - 2);
  if (slash == std::string::npos || dest[0] != '/' || real.empty() || real == "/" || a_home) {
    xer << "Rename refused: the installation folder " << dest
        << " is a home folder or the root folder, is not absolute, or cannot be found.\n";
    xer.flush();
    return -1;
  }
  const std::string base = dest.substr(0, slash + 1);
  const std::string name = dest.substr(slash + 1, dest.size() - slash - 2);
  int r = 0;
  if (name != install_name) {
    // Never over anything that is there: the check and the rename are one
    // step, where the file system can do that.
    const fd_owner parent(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) {
      r = errno;
    } else if (renameat2(parent.fd, name.c_str(), parent.fd, install_name.c_str(),
                         RENAME_NOREPLACE) != 0) {
      r = errno;
      if (r == EINVAL) {
        struct stat st;
        r = fstatat(parent.fd, install_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST
            : renameat(parent.fd, name.c_str(), parent.fd, install_name.c_str()) == 0 ? 0
                                                                                     : errno;
      }
    }
  }
  if (r == EEXIST) {
    xer << "Rename refused: " << base << printable_text(install_name) << " already exists.\n";
  } else if (r != 0) {
    xer << "Rename of the installation folder " << dest << " to \""
        << printable_text(install_name) << "\" failed: " << error_str(r) << "\n";
  } else {
    dest_dir_path = base + install_name + "/";
  }
  xer.flush();
  return r;
}

void end_of_installation() {
  const std::string dest = normalised_dest();
  fd_owner dest_fd;
  if (dest.size() > 1) open_dest(dest, dest_fd);
  for (auto it = deleted_files.rbegin(); dest_fd.fd >= 0 && it != deleted_files.rend(); ++it) {
    // Recorded folders are below the installation folder by construction;
    // the test is repeated so that nothing else can ever be removed.
    if (it->size() <= dest.size() || !starts_with(*it, dest)) continue;
    const std::vector<std::string> parts =
        split_components(it->substr(dest.size(), it->size() - dest.size() - 1));
    // The folders that make the installation stay, even when emptied.
    if (!components_are_plain(parts) || (parts.size() == 1 && is_install_folder_name(parts[0])))
      continue;
    // Reached without following a link; a recorded folder that a file of
    // the release has replaced, or a link, is no folder to remove.
    fd_owner parent;
    if (open_folder_below(dest_fd.fd, parts, parts.size() - 1, parent) != 0) continue;
    const char* leaf = parts.back().c_str();
    const fd_owner folder(openat(parent.fd, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0) continue;
    wrk_path = *it;
    // Hidden entries do not count, as in a listing; the system still
    // refuses to remove a folder that holds any.
    if (folder_entry_names(folder.fd, [](const char* n) { return n[0] != '.'; }).empty()) {
      const int r = unlinkat(parent.fd, leaf, AT_REMOVEDIR) == 0 ? 0 : errno;
      log_action("cleanup: DELETING  file " + *it + ", with result=" + std::to_string(r) + ".\n");
    }
  }
  rename_install_folder();
}
