// The folders of an installation, and the platform folders the installer
// starts from.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/extract.h"
#include "engine/install_root.h"
#include "engine/leftovers.h"
#include "engine/utils.h"
#include "foundation/fd_owner.h"
#include "foundation/io_errors.h"
#include "foundation/io_walk.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/log.h"
#include "shell/qz_init.h"

namespace {

constexpr size_t kMaxPathChars = kPathBufSize - 1;

bool is_absolute_folder(const std::string& p) { return !p.empty() && p[0] == '/'; }

// A destination that folders may be made under: absolute, not the root
// folder itself, and free of "." and ".." steps, so that "under it" means
// what it says.
bool acceptable_destination(const std::string& dest) {
  if (!is_absolute_folder(dest)) return false;
  if (dest.find_first_not_of('/') == std::string::npos) return false;
  size_t from = 0;
  while (from < dest.size()) {
    size_t to = dest.find('/', from);
    if (to == std::string::npos) to = dest.size();
    const std::string part = dest.substr(from, to - from);
    if (part == "." || part == ".." || has_control_char(part)) return false;
    from = to + 1;
  }
  return true;
}

// Creates the folder `rel` ('/'-separated) below the run's installation
// folder `root`, its parent reached as every step reaches it, the name
// exactly as written (a listed path is never matched against the disk's
// letter case). A link of another user on the way is refused with
// kErrLinkRefused and named in `link`, a file with ENOTDIR, so nothing is
// made outside the
// installation whatever the disk holds. 0 or an error number (EEXIST when
// something is there by that name).
int make_folder_inside(const install_root& root, const std::string& rel, refused_link* link) {
  if (root.path().size() + rel.size() > kMaxPathChars) return ENAMETOOLONG;
  std::string slashed = rel;
  for (char& c : slashed)
    if (is_path_sep(c)) c = '/';
  const std::vector<std::string> parts = split_components(slashed);
  if (!components_are_plain(parts)) return EINVAL;

  folder_walk w;
  const int err = root.walk_to_parent(parts, w, link);
  if (err != 0) return err;
  if (mkdirat(w.at_fd.fd, parts.back().c_str(), 0755) != 0) return errno;
  return 0;
}

// The first path on the way to the folder `rel` (itself included) that the
// list removes and that is on disk as something other than a folder; null
// when there is none.
const char* removed_file_in_the_way(const install_root& root, const std::string& rel,
                                    const std::set<std::string>& gone) {
  if (gone.empty()) return nullptr;
  for (size_t end = rel.find('/');; end = rel.find('/', end + 1)) {
    const auto it = gone.find(rel.substr(0, end));
    struct stat st;
    if (it != gone.end() && root.stat_entry(split_components(*it), &st) == 0 &&
        !S_ISDIR(st.st_mode))
      return it->c_str();
    if (end == std::string::npos) return nullptr;
  }
}

// ---- The private temporary folder of this run ----------------------------

std::string g_run_temp;
pid_t g_run_temp_owner = 0;

void remove_run_temp() {
  // A child that was forked to start another program shares the string but
  // not the folder's lifetime.
  if (g_run_temp.empty() || getpid() != g_run_temp_owner) return;
  remove_tree(g_run_temp);
}

// Makes the private folder, marked with this process's id so that a later
// run can tell it was left behind when this one ends without removing it;
// first removes what ended runs of this user left so.
std::string make_run_temp() {
  const std::vector<std::string> bases = run_temp_bases();
  for (const std::string& base : bases) remove_stale_run_folders(base);
  for (const std::string& base : bases) {
    // Another run's clean-up may take a folder in the moment before its
    // marker is held; then another is made.
    for (int tries = 0; tries < 5; ++tries) {
      std::string tmpl = (base == "/" ? "" : base) + "/" + kRunFolderPrefix +
                         std::string(kRunFolderRandom, 'X');
      if (!mkdtemp(tmpl.data())) break;
      chmod(tmpl.c_str(), 0700);
      const std::string folder = tmpl + "/";
      const int err = write_run_marker(folder);
      if (err == ESTALE) continue;
      if (err) xer << "Cannot mark the temporary folder " << folder << ": errno " << err << "\n";
      return folder;
    }
    xer << "Cannot make a temporary folder in " << base << "\n";
  }
  return "";
}

// The home folder ending in '/': HOME when it is absolute, else the
// password database's entry; "" when neither gives an absolute folder.
std::string home_folder() {
  std::string home;
  const char* env = std::getenv("HOME");
  if (env && env[0] == '/') {
    home = env;
  } else {
    // A missing or relative HOME would put the settings wherever the
    // program was started; the user's account record names the home meant.
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  if (!home.empty() && home.back() != '/') home += '/';
  return home;
}

}  // namespace

const char* const kInstallFolders[4] = {"Profiles", "Instructions", "Output", "Resources"};

bool is_install_folder_name(const std::string& name) {
  for (const char* f : kInstallFolders)
    if (name == f) return true;
  return false;
}

// Written with '/', as the engine's paths are; the folder alert names them
// as the suite writes them, with ':'.
const char* const kStandardFolders[6] = {
    "Output",          "Output/Route plans", "Output/journals",
    "Output/movies",   "Output/situations",  "Resources/preferences",
};

bool is_standard_folder(const std::string& rel) {
  for (const char* f : kStandardFolders)
    if (rel == f) return true;
  return false;
}

void make_dir_error(const std::string& path, int err) {
  // The general text asks for access; a cause it does not fit gets advice
  // of its own after it.
  std::string advice;
  if (err == ENOTDIR)
    advice = " A file stands where a folder must go: choose another destination, or move that "
             "file away.";
  else if (err == ELOOP)
    advice = " The links on its way lead round in a loop: remove the link that closes it, or "
             "choose another destination.";
  // A standard folder of the suite is named as the suite writes it, with
  // ':' between its parts.
  std::string shown = path;
  std::string dest = dest_dir_path;
  if (!dest.empty() && dest.back() != '/') dest += '/';
  if (shown.size() > dest.size() && shown.compare(0, dest.size(), dest) == 0) {
    for (const char* name : kStandardFolders) {
      if (shown.compare(dest.size(), std::string::npos, name) != 0) continue;
      for (size_t i = dest.size(); i < shown.size(); ++i)
        if (shown[i] == '/') shown[i] = ':';
      break;
    }
  }
  MACIBM_ALERT(0,
               "I am unable to install or update Velkaro. An error occurred while creating new "
               "folders. Make sure you are installing to a directory that you have access to!" +
                   advice,
               "Error: " + error_str(err), "Install Location: " + dest_dir_path,
               "Install Path:" + shown, kAlertMessage);
}

namespace {

make_dirs_result make_every_folder() {
  make_dirs_result result;
  // The first failure ends the work: one alert, and the caller starts no
  // installation into a folder that is not all there.
  auto failed = [&result](const std::string& folder, int err) {
    result.err = err;
    result.folder = folder;
    result.reason = "the folder " + folder + " could not be made (" + error_str(err) + ")";
    xer << "Cannot make the folder " << folder << ": " << error_str(err) << "\n";
    make_dir_error(folder, err);
    return result;
  };
  std::string dest = dest_dir_path;
  if (!dest.empty() && dest.back() != '/') dest += '/';
  if (!acceptable_destination(dest)) {
    xer << "Refusing to make folders in the destination \"" << dest_dir_path << "\"\n";
    return failed(dest_dir_path, EINVAL);
  }
  if (dest.size() > kMaxPathChars) return failed(dest, ENAMETOOLONG);

  // 1. The installation folder: the one the comparison opened, still in
  // place, or, where the comparison found none, made now with the folders
  // above it. Every folder below is made from it. A file (or anything else
  // that is no folder) standing at the destination's own name is the
  // failure.
  const std::string d = dest.substr(0, dest.size() - 1);
  make_installation_failure why;
  install_root* root = make_installation(&why);
  if (!root) {
    const std::string folder = why.folder.empty() ? d : why.folder;
    if (why.told) {
      // The user had an alert of its own, and the screen keeps its cause.
      result.err = why.err;
      result.folder = folder;
      result.reason = why.reason;
      xer << "Cannot make the folders: " << result.reason << "\n";
      return result;
    }
    if (why.err == kErrLinkRefused) {
      result.err = why.err;
      result.folder = folder;
      result.reason = "the link " + why.link.path + " on the way to " + folder + " is not followed";
      xer << "Cannot make the folder " << folder << ": " << result.reason << "\n";
      linked_folder_alert(why.link.path, folder, why.link.owner);
      return result;
    }
    return failed(folder, why.err);
  }
  refused_link link;
  auto made = [&](const std::string& folder, int err) {
    if (err == kErrLinkRefused) {
      // The cause is the link, and the user is told so.
      result.err = err;
      result.folder = folder;
      result.reason = "the link " + link.path + " on the way to " + folder + " is not followed";
      xer << "Cannot make the folder " << folder << ": the link " << link.path
          << " on its way is not followed\n";
      linked_folder_alert(link.path, folder, link.owner);
      return false;
    }
    if (!show_make_dir_err(err)) return true;
    failed(folder, err);
    return false;
  };

  // 2. The folders of the release's wanted files, each parent before its
  // sub-folders.
  std::set<std::string> folders;
  std::set<std::string> gone;  // the wanted files the list removes
  for (size_t i = 0; i < release_files.size(); ++i) {
    const file_versions versions = release_files[i];
    const file_version_struct& v = versions.back();
    if (!want_this_f(static_cast<int>(i), static_cast<int>(versions.size() - 1), v.kind_flag))
      continue;
    std::string p = v.path;
    trim_dest_folder(p);
    if (list_path_problem(p)) continue;  // never made: the list reader refuses such paths
    // No folder can be made behind links that lead round in a loop: the
    // file is not installed, and the end of the installation says why.
    if (v.sig_have == kSigLoop) continue;
    if (v.sig_want == "GONE") {
      gone.insert(p);
      continue;
    }
    for (size_t slash = p.rfind('/'); slash != std::string::npos && slash > 0;
         slash = p.rfind('/')) {
      p.erase(slash);
      folders.insert(p);
    }
  }
  for (const std::string& folder : folders) {
    // A file the list removes may still stand where a release folder goes:
    // the folder is made when the file below it comes in, once the user has
    // been asked about the removal and the file is gone.
    if (const char* file = removed_file_in_the_way(*root, folder, gone)) {
      xer << "The folder " << dest << folder << " is made later: the file " << dest << file
          << ", which the list removes, stands in its way.\n";
      continue;
    }
    if (!made(dest + folder, make_folder_inside(*root, folder, &link))) return result;
  }

  // 3. The standard folders of the suite. A folder that holds one
  // (Resources) may not be part of the release: it is made first, and a
  // failure shows on the standard folder itself.
  for (const char* name : kStandardFolders) {
    const std::string n = name;
    const size_t slash = n.find('/');
    if (slash != std::string::npos) make_folder_inside(*root, n.substr(0, slash), &link);
    link = refused_link();
    if (!made(dest + n, make_folder_inside(*root, n, &link))) return result;
  }
  return result;
}

}  // namespace

make_dirs_result make_dirs() {
  make_dirs_result result = make_every_folder();
  if (result.err != 0) spend_comparison();
  return result;
}

std::vector<std::string> run_temp_bases() {
  const char* env = std::getenv("TMPDIR");
  std::vector<std::string> bases;
  if (env && env[0] == '/') bases.push_back(env);
  bases.push_back("/tmp");
  for (std::string& base : bases)
    while (base.size() > 1 && base.back() == '/') base.pop_back();
  return bases;
}

void get_OS_abs_path(int which, std::string& out) {
  switch (which) {
    case 0:
      MACIBM_set_app_path(&out);
      break;
    case 1:
    case 2: {
      const std::string home = home_folder();
      if (!home.empty()) out = home;
      break;
    }
    case 3:
      if (g_run_temp.empty()) {
        g_run_temp = make_run_temp();
        if (!g_run_temp.empty()) {
          g_run_temp_owner = getpid();
          std::atexit(remove_run_temp);
        }
      }
      if (!g_run_temp.empty()) out = g_run_temp;
      break;
    case 4: {
      const std::string home = home_folder();
      if (home.empty()) break;
      out = home + ".velkaro/";
      const std::string folder = out.substr(0, out.size() - 1);
      // It holds the user's settings and logs, which no other user of the
      // machine has any business reading.
      if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        xer << "Cannot make the settings folder " << folder << ": errno " << errno << "\n";
      break;
    }
    default:
      break;
  }
}

void make_shortcut() {}
