#include "engine/extract.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "engine/release_files.h"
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

bool is_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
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

// The first thing on the way to the last component that exists and is not
// a folder (a file or a link); false when every existing one is a folder.
// Folders not made yet stand in nobody's way.
bool first_blocker(const place_below& at, std::string* path, bool* link) {
  std::string walk = at.dest;
  for (size_t i = 0; i + 1 < at.parts.size(); ++i) {
    walk += at.parts[i];
    struct stat st;
    if (lstat(walk.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
      *path = walk;
      *link = S_ISLNK(st.st_mode);
      return true;
    }
    walk += '/';
  }
  return false;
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
  for (size_t index = 0; index < entries.size(); ++index) {
    const std::string& entry = entries[index];
    if (entry.compare(0, 8, "__MACOSX") == 0) continue;
    ++real_entries;
    // The named entry must come first: the unpacking writes the first entry
    // under the temporary name.
    if (index != 0 || entry != name) {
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

// Results of zip_to_file that say the archive is at fault, not the disk.
// EINVAL is the unpacker's refusal of an entry: a name or type it will not
// write, or a link whose target is absolute or leaves the installation
// folder. The way to the file was checked first (no link on it, inside the
// folder), so the refusal is about what the server sent, and another server
// may send it right.
bool archive_fault(int r) {
  return r == kErrZipOpen || r == kErrZipShort || r == EINVAL || r < 0;
}

// True when the file at `path` (a link: what it points at) is `sig_want`;
// `sig_have` receives what was found ("NONE" when nothing could be read).
bool matches_signature(const std::string& path, const std::string& sig_want,
                       std::string* sig_have) {
  *sig_have = "NONE";
  return calc_file_md5(path, *sig_have) == 0 && *sig_have == sig_want;
}

std::string mismatch_text(const std::string& what, const std::string& sig_want,
                          const std::string& sig_have) {
  return what + " does not match the signature (wanted " + printable_text(sig_want) + ", got " +
         printable_text(sig_have) + ")";
}

// Makes every folder on the way to the file that is missing. A file or link
// where a folder must be is removed first when the list removes it; one
// that stays is an error: a link is named in `link`, a file in `why`.
int make_way(const place_below& at, extract_context* ctx, std::string* why, std::string* link) {
  std::string walk = at.dest, rel;
  for (size_t i = 0; i + 1 < at.parts.size(); ++i) {
    walk += at.parts[i];
    rel += at.parts[i];
    struct stat st;
    bool make = false;
    if (lstat(walk.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        if (!ctx || !ctx->list_removes || !ctx->list_removes(rel)) {
          if (S_ISLNK(st.st_mode)) {
            *link = walk;
            return ELOOP;
          }
          *why = "the file " + walk + " stands where a folder must be, and the list keeps it";
          return ENOTDIR;
        }
        if (unlink(walk.c_str()) != 0) {
          const int err = errno;
          *why = "the file " + walk + ", which the list removes, cannot be removed";
          return err;
        }
        log_action("making room: DELETING  file " + walk + ", with result=0.\n");
        if (ctx->removed) ctx->removed(rel);
        make = true;
      }
    } else if (errno == ENOENT) {
      make = true;
    } else {
      const int err = errno;
      *why = "the folder " + walk + " cannot be examined";
      return err;
    }
    if (make && mkdir(walk.c_str(), 0755) != 0 && errno != EEXIST) {
      const int err = errno;
      *why = "the folder " + walk + " cannot be made";
      return err;
    }
    walk += '/';
    rel += '/';
  }
  return 0;
}

// Collects what is below `folder` for its removal: files and links with
// their paths relative to the installation folder, and folders after what
// they hold. False at the first file or link the list does not remove,
// named in `stays`.
bool collect_removable(const std::string& folder, const std::string& rel,
                       const extract_context& ctx,
                       std::vector<std::pair<std::string, std::string>>* files,
                       std::vector<std::string>* folders, std::string* stays) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    *stays = folder;
    return false;
  }
  bool ok = true;
  while (ok) {
    const dirent* ent = readdir(dir);
    if (!ent) break;
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    const std::string path_rel = rel + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      *stays = path;
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      ok = collect_removable(path, path_rel, ctx, files, folders, stays);
    } else if (ctx.list_removes && ctx.list_removes(path_rel)) {
      files->emplace_back(path, path_rel);
    } else {
      *stays = path;
      ok = false;
    }
  }
  closedir(dir);
  if (ok) folders->push_back(folder);
  return ok;
}

// Renames the verified `temp_name` in `folder` over `name`. A folder
// standing there is removed first when the list removes everything in it;
// otherwise nothing of it is touched and the answer is ENOTEMPTY.
int put_in_place(const std::string& folder, const std::string& temp_name, const std::string& name,
                 const std::string& rel, const extract_context* ctx, std::string* why) {
  const std::string target = plain_separators(app_path + folder + name);
  struct stat st;
  if (lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> folders;
    std::string stays = target;
    if (!ctx || !collect_removable(target, rel, *ctx, &files, &folders, &stays)) {
      *why = "the folder " + target + " stands where the file goes, and " + stays +
             " in it is not removed by the list";
      return ENOTEMPTY;
    }
    for (const auto& f : files) {
      if (unlink(f.first.c_str()) != 0) {
        const int err = errno;
        *why = "the file " + f.first + ", which the list removes, cannot be removed";
        return err;
      }
      log_action("making room: DELETING  file " + f.first + ", with result=0.\n");
      if (ctx->removed) ctx->removed(f.second);
    }
    for (const std::string& f : folders) {
      if (rmdir(f.c_str()) != 0) {
        const int err = errno;
        *why = "the folder " + f + " cannot be removed";
        return err;
      }
      log_action("making room: DELETING  file " + f + "/, with result=0.\n");
    }
  }
  return rename_file(folder, temp_name, name);
}

std::string temporary_name() {
  static unsigned serial = 0;
  return kPartTempPrefix + std::to_string(getpid()) + "-" + std::to_string(++serial);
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

}  // namespace

bool path_below_dest(const std::string& local) {
  place_below at;
  return split_below_dest(local, &at);
}

std::string link_on_the_way(const std::string& local, std::string* rel) {
  place_below at;
  std::string blocker;
  bool link = false;
  if (!split_below_dest(local, &at) || !first_blocker(at, &blocker, &link) || !link) return "";
  if (rel) *rel = blocker.substr(at.dest.size());
  return blocker;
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
                            const std::string& sig_want, extract_context* ctx) {
  // The name is compared with the archive's entry as the list spells it;
  // the final rename settles the letter case against the disk.
  local = plain_separators(local);
  std::string folder, name;
  get_path_with_path(folder, local);
  name = local.substr(folder.size());
  const std::string temp_name = temporary_name();

  int outcome = kExtractInstalled;
  int r = 0;
  std::string why, link;
  place_below at;
  if (name.empty() || !split_below_dest(local, &at)) {
    why = "the destination is not inside the installation folder";
    r = EINVAL;
    outcome = kExtractLocalFail;
  } else if (inspect_archive(zip, name, &why) != kArchiveFits) {
    outcome = kExtractBadArchive;
  } else if ((r = make_way(at, ctx, &why, &link)) != 0) {
    outcome = kExtractLocalFail;
  } else {
    std::string chosen = temp_name;
    const std::string temp = folder + temp_name;
    r = zip_to_file(zip, folder, &chosen, 1, dest_dir_path);
    std::string sig_have;
    if (r != 0) {
      delete_file(temp);
      if (archive_fault(r)) {
        why = "the archive is damaged or holds an entry that is refused (" + error_str(r) + ")";
        outcome = kExtractBadArchive;
      } else {
        outcome = kExtractLocalFail;
      }
    } else if (matches_signature(temp, sig_want, &sig_have)) {
      r = put_in_place(folder, temp_name, name, at.rel, ctx, &why);
      if (r != 0) {
        delete_file(temp);
        outcome = kExtractLocalFail;
      }
    } else if (ctx && ctx->link_may_wait && is_link(temp)) {
      // Its target may be a file that is not in place yet; the link is
      // checked again once the other files are in.
      ctx->waiting_link = temp;
      outcome = kExtractLinkWaits;
    } else {
      why = mismatch_text("the unpacked content", sig_want, sig_have);
      delete_file(temp);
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
  std::string sig_have;
  if (matches_signature(temp, sig_want, &sig_have)) {
    place_below at;
    std::string why;
    int r = EINVAL;
    if (split_below_dest(local, &at) && starts_with(temp, folder))
      r = put_in_place(folder, temp.substr(folder.size()), local.substr(folder.size()), at.rel,
                       ctx, &why);
    log_action("CHECKED link " + local + ", with result=" + std::to_string(r) + ".\n");
    if (r == 0) return kExtractInstalled;
    delete_file(temp);
    local_failure(temp, local, r, why, "");
    return kExtractLocalFail;
  }
  if (!last_chance) return kExtractLinkWaits;
  delete_file(temp);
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
  const char* home = std::getenv("HOME");
  const std::string real_home = home && *home ? real_folder(home) : std::string();
  // The parent folder is cut at the last separator, so a folder right below
  // the root keeps "/" as its parent; a destination that is not absolute
  // has no parent to keep and is never renamed.
  const size_t slash = dest.size() < 2 ? std::string::npos : dest.rfind('/', dest.size() - 2);
  if (slash == std::string::npos || dest[0] != '/' || real.empty() || real == "/" ||
      (!real_home.empty() && real == real_home)) {
    xer << "Rename refused: the installation folder " << dest
        << " is the home or root folder, is not absolute, or cannot be found.\n";
    xer.flush();
    return -1;
  }
  const std::string base = dest.substr(0, slash + 1);
  const std::string name = dest.substr(slash + 1, dest.size() - slash - 2);
  if (name != install_name) {
    struct stat st;
    if (lstat((base + install_name).c_str(), &st) == 0) {
      xer << "Rename refused: " << base << printable_text(install_name) << " already exists.\n";
      xer.flush();
      return EEXIST;
    }
  }
  const int r = rename_file(base, name, install_name);
  if (r == 0) dest_dir_path = base + install_name + "/";
  return r;
}

void end_of_installation() {
  const std::string dest = normalised_dest();
  for (auto it = deleted_files.rbegin(); it != deleted_files.rend(); ++it) {
    // Recorded folders are below the installation folder by construction;
    // the test is repeated so that nothing else can ever be removed. A
    // recorded folder that a file of the release has replaced is no folder.
    if (it->size() <= dest.size() || !starts_with(*it, dest)) continue;
    struct stat st;
    if (lstat(it->substr(0, it->size() - 1).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    wrk_path = *it;
    if (opensave_getitems(0) == 0) {
      const int r = delete_file(*it);
      log_action("cleanup: DELETING  file " + *it + ", with result=" + std::to_string(r) + ".\n");
    }
  }
  rename_install_folder();
}
