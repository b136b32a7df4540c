#include "engine/extract.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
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
      *why = "the archive holds the entry \"" + entry + "\" where \"" + name +
             "\" alone was expected";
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
// EINVAL is not among them: once the entry's name was accepted, the unpacker
// refuses with it a way to the file it will not walk (a link on it, or a
// folder outside the installation folder), which fetching the archive again
// cannot change.
bool archive_fault(int r) {
  return r == kErrZipOpen || r == kErrZipShort || r < 0;
}

void log_action(const std::string& line) {
  if (stg.log_actions) {
    xer << line;
    xer.flush();
  }
}

}  // namespace

bool path_inside_dest(const std::string& local_in) {
  const std::string dest = normalised_dest();
  if (dest.size() < 2) return false;
  const std::string local = plain_separators(app_path + local_in);
  if (!starts_with(local, dest) || local.size() <= dest.size()) return false;

  // Every component below the installation folder must be a plain name.
  const std::string rest = local.substr(dest.size());
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= rest.size()) {
    size_t slash = rest.find('/', from);
    if (slash == std::string::npos) slash = rest.size();
    parts.push_back(rest.substr(from, slash - from));
    from = slash + 1;
  }
  if (!rest.empty() && rest.back() == '/') parts.pop_back();  // a folder path
  for (const std::string& p : parts)
    if (p.empty() || p == "." || p == "..") return false;

  // No folder on the way may be a link, wherever it leads: the unpacker
  // walks down without following links and would refuse the file, so the
  // two must agree. Folders not made yet cannot be links.
  std::string walk = dest;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    walk += parts[i];
    struct stat st;
    if (lstat(walk.c_str(), &st) != 0) break;
    if (!S_ISDIR(st.st_mode)) return false;  // a link, or a file
    walk += '/';
  }
  return true;
}

int extract_and_delete_file(const std::string& zip, std::string local,
                            const std::string& sig_want) {
  // The name is compared with the archive's entry as the list spells it;
  // the final rename settles the letter case against the disk.
  local = plain_separators(local);
  std::string folder, name;
  get_path_with_path(folder, local);
  name = local.substr(folder.size());

  static unsigned serial = 0;
  const std::string temp_name =
      kPartTempPrefix + std::to_string(getpid()) + "-" + std::to_string(++serial);

  int outcome = kExtractInstalled;
  int r = 0;
  std::string why;
  if (name.empty() || !path_inside_dest(local)) {
    why = "the destination is not inside the installation folder";
    r = EINVAL;
    outcome = kExtractLocalFail;
  } else {
    const archive_check check = inspect_archive(zip, name, &why);
    if (check != kArchiveFits) {
      outcome = kExtractBadArchive;
    } else {
      std::string chosen = temp_name;
      r = zip_to_file(zip, folder, &chosen, 1, dest_dir_path);
      if (r != 0) {
        delete_file(folder + temp_name);
        if (archive_fault(r)) {
          why = "the archive is damaged: " + error_str(r);
          outcome = kExtractBadArchive;
        } else {
          outcome = kExtractLocalFail;
        }
      } else {
        std::string sig_have = "NONE";
        if (calc_file_md5(folder + temp_name, sig_have) != 0 || sig_have != sig_want) {
          why = "the unpacked content does not match the signature (wanted " + sig_want +
                ", got " + sig_have + ")";
          delete_file(folder + temp_name);
          outcome = kExtractBadArchive;
        } else {
          r = rename_file(folder, temp_name, name);
          if (r != 0) {
            delete_file(folder + temp_name);
            outcome = kExtractLocalFail;
          }
        }
      }
    }
  }

  if (outcome == kExtractBadArchive) {
    xer << "REJECTED download for " << local << ": " << why << ". Archive: " << zip << ".\n";
    xer.flush();
  } else if (outcome == kExtractLocalFail) {
    stg.inst_error = 1;
    if (!why.empty()) {
      xer << "REFUSED to install " << local << ": " << why << ".\n";
      xer.flush();
    }
    MACIBM_ALERT(0, "The installer cannot extract a file.", "Error: " + error_str(r),
                 "Compressed File: " + zip, "Destination: " + local, kAlertMessage);
  }
  log_action("EXPANDING file " + local + ", with result=" + std::to_string(r) + ".\n");
  const int d = delete_file(zip);
  log_action("DELETING  file " + zip + ", with result=" + std::to_string(d) + ".\n");
  return outcome;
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
    if (c == ':' || c == '\\' || c == '/' || c < 0x20 || c == 0x7f) return false;
  return true;
}

int rename_install_folder() {
  if (this_install_has_exes != 1 || stg.rename_folder == 0) return -1;
  const std::string dest = normalised_dest();
  if (!install_name_ok(install_name)) {
    xer << "Rename refused: the release name \"" << install_name
        << "\" cannot name a folder; the installation folder keeps its name.\n";
    xer.flush();
    return -1;
  }
  const std::string real = real_folder(dest);
  const char* home = std::getenv("HOME");
  const std::string real_home = home && *home ? real_folder(home) : std::string();
  if (dest.size() < 2 || real.empty() || real == "/" || (!real_home.empty() && real == real_home)) {
    xer << "Rename refused: the installation folder " << dest
        << " is the home or root folder, or cannot be found.\n";
    xer.flush();
    return -1;
  }
  std::string name;
  get_file_with_path(name, dest);
  name.pop_back();
  const std::string base = dest.substr(0, dest.size() - (name.size() + 1));
  if (name != install_name) {
    struct stat st;
    if (lstat((base + install_name).c_str(), &st) == 0) {
      xer << "Rename refused: " << base << install_name << " already exists.\n";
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
    // the test is repeated so that nothing else can ever be removed.
    if (it->size() <= dest.size() || !starts_with(*it, dest)) continue;
    wrk_path = *it;
    if (opensave_getitems(0) == 0) {
      const int r = delete_file(*it);
      log_action("cleanup: DELETING  file " + *it + ", with result=" + std::to_string(r) + ".\n");
    }
  }
  rename_install_folder();
}
