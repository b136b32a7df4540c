#include "installer/pref.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/utils.h"
#include "foundation/UTL_cmdline.h"
#include "foundation/fd_owner.h"
#include "foundation/http.h"
#include "foundation/io_errors.h"
#include "foundation/io_walk.h"
#include "foundation/qz_string.h"
#include "foundation/xmap.h"
#include "foundation/xtim.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/qz_mnw.h"

const char kPrefFileName[] = "Velkaro Installer.prf";
pref_class pref;
int pref_installer_loaded = 0;
std::string pref_dangling_link_told;

namespace {

const char kInstallerSetStart[] = "Resources:preferences:Set Velkaro.prf";
const char kNoHomeFolder[] = "Resources:preferences:";
const char kWindowSetPath[] = "Resources:preferences:Res Brennick.prf";

bool holds_line_end(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void not_saved(const std::string& path, const std::string& why) {
  MACIBM_ALERT(0, "I could not save your preferences!", "The file is:", path, why,
               kAlertMessage);
}

int on_or_off(int v) { return v != 0 ? 1 : 0; }

// The values the installer works with, whatever a hand-edited file held.
void hold_in_range() {
  if (stg.download_os < kOsMac || stg.download_os > kOsLinuxAthlon)
    stg.download_os = kOsLinuxGeneric;
  stg.use_max_cpu = on_or_off(stg.use_max_cpu);
  stg.rename_folder = on_or_off(stg.rename_folder);
  stg.log_actions = on_or_off(stg.log_actions);
  stg.always_ask_dir = on_or_off(stg.always_ask_dir);
  // There are four download streams; 0 lets the transfer rate choose.
  if (stg.stream_count < 0) stg.stream_count = 0;
  if (stg.stream_count > 4) stg.stream_count = 4;
  // A port the proxy cannot have means no proxy, and the window shows none.
  if (http.proxy_port_int < 1 || http.proxy_port_int > kMaxPort) http.proxy_port_int = 0;
  if (!http.proxy_port.empty() && proxy_port_of(http.proxy_port) == 0) http.proxy_port.clear();
}

// ---- Reaching the file ------------------------------------------------------
//
// The file, and the settings folder that holds it, may be links: a user
// may keep them in a folder of dotfiles, and the home folder itself may be
// reached through root's link (/home -> data/home). The whole path is
// walked as the installation folder's is: a link on it, at its end, or on
// the way of a link's target is followed only when it belongs to the
// effective user or to root. Root run with another user's HOME would
// otherwise read or replace whatever file that user's link names. Each
// link is opened itself to check its owner and read its target, so nothing
// swapped in meanwhile is followed.
//
// A link of the user's that leads nowhere (its target was moved, or a
// folder of dotfiles is not there yet) is followed as any other, but the
// settings then start from their defaults with nothing on the screen to
// say why; the log says so, once a run, whether reading or saving meets it
// first. Where the folder the link leads into is there, saving makes the
// file the link names, as writing through a link does; where it is not,
// nothing is made: the settings are not saved, and the user is told.

// Tells `link` in the log unless it was told in this run; `place_found`:
// the folder it leads into is there.
void tell_dangling(const dangling_link& link, bool place_found) {
  const std::string told = link.path + '\n' + link.target;
  if (told == pref_dangling_link_told) return;
  pref_dangling_link_told = told;
  xer << "Preferences: " << printable_text(link.path) << " is a link to '"
      << printable_text(link.target) << "', which leads nowhere; "
      << (place_found ? "saving the settings makes the file there"
                      : "the settings are neither read nor saved through it")
      << "\n";
}

// Opens the folder that holds the file at `full`, once every link at the
// file's place is followed, and names the file in it. 0; kErrLinkRefused
// with the link in `refused` for a link that is not followed; or an error
// number. A followed link that leads nowhere is told in the log.
int locate(const std::string& full, fd_owner& dir, std::string& name, refused_link* refused) {
  dangling_link dangling;
  const int err = open_trusted_place(AT_FDCWD, full, link_of_effective_user_or_root, dir, name,
                                     refused, "", &dangling);
  if (!dangling.path.empty()) tell_dangling(dangling, err == 0);
  return err;
}

// Why a path that passes through `link` is not used, as the user is told.
std::string refused_why(const refused_link& link) {
  return "It is reached through " + link.path + ", a link that belongs to " +
         link_owner_shown(link.owner) + ".";
}

}  // namespace

int proxy_port_of(const std::string& text) {
  const int port = str_to_int(text);
  return port >= 1 && port <= kMaxPort ? port : 0;
}

scan_class::scan_class(const std::string& path, int mode_) : mode(mode_) {
  if (mode == 1) {
    open_for_writing(path);
    return;
  }
  std::string full = app_path + path;
  set_dir_chars(full);
  fd_owner dir;
  std::string name;
  refused_link refused;
  const int err = locate(full, dir, name, &refused);
  if (err == kErrLinkRefused)
    xer << "Preferences not read: " << full << ". " << refused_why(refused) << "\n";
  if (err != 0) return;
  // Not waiting on a pipe; a link put there since is not followed.
  xmap_class f("");
  f.map_open_file(openat(dir.fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  static const int kVersions[] = {kPrefVersion, 0};
  if (!f.start || f.check_file(kFileText, kVersions, nullptr, nullptr) != kPrefVersion) return;
  std::string tag, value;
  while (f.cursor && f.cursor < f.end) {
    const unsigned char* before = f.cursor;
    f.TXT_str_scan_space(&tag);
    f.TXT_str_scan_eoln(&value);
    tags[tag] = value;
    if (f.cursor == before) break;  // never loop on bytes the scanners leave
  }
}

// The file is written beside its place and renamed over it once whole, so
// an end in the middle never leaves it half-written. Only a regular file
// (or none yet) is replaced: a pipe, a device or a folder is never opened,
// as the open of a pipe would wait for a reader that never comes. A link
// of the effective user or root is followed: the file it names is the one
// replaced; another user's link is left alone, and the user is told which.
void scan_class::open_for_writing(const std::string& given) {
  ouf.close();
  ouf.clear();
  ouf.setstate(std::ios::failbit);  // until the new file is open
  shown_ = given;
  set_dir_chars(shown_);
  std::string full = app_path + given;
  set_dir_chars(full);
  refused_link refused;
  const int err = locate(full, dir_, name_, &refused);
  if (err == kErrLinkRefused) {
    xer << "Preferences not saved: " << shown_ << ". " << refused_why(refused) << "\n";
    not_saved(shown_, refused_why(refused));
    return;
  }
  if (err != 0) {
    not_saved(shown_, error_str(err));
    return;
  }
  struct stat st;
  if (fstatat(dir_.fd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    xer << "Preferences not saved: " << shown_ << " is not a regular file\n";
    not_saved(shown_, "It is not a regular file.");
    return;
  }
  // Made 0600 whatever the file it replaces allows: it may name a proxy
  // host, and nobody the old file kept out may open it while it is written.
  for (int attempt = 0; attempt < 100 && temp_fd_.fd < 0; ++attempt) {
    temp_ = name_ + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
    temp_fd_.reset(openat(dir_.fd, temp_.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (temp_fd_.fd < 0 && errno != EEXIST) break;
  }
  if (temp_fd_.fd < 0) {
    const int open_err = errno;
    temp_.clear();
    not_saved(shown_, error_str(open_err));
    return;
  }
  // The stream opens the very file just made, through its descriptor,
  // whatever is renamed in the folder meanwhile.
  if (!ouf_open("/proc/self/fd/" + std::to_string(temp_fd_.fd), kFileText, kPrefVersion,
                kNoCopyright)) {
    unlinkat(dir_.fd, temp_.c_str(), 0);
    temp_.clear();
  }
}

// The new file gets the permission bits of the file it replaces, as it
// stands now, once it is whole: a file the user made 0644 stays readable
// by others, and one of 0600 never becomes so. Group bits go only to the
// old file's group; where the new file cannot be given that group, it gets
// none. Set-user and set-group bits are never given. Should the mode not
// be set, the file stays 0600, never more open than the old one.
void scan_class::keep_old_mode() {
  struct stat old;
  if (fstatat(dir_.fd, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode))
    return;  // a new file, as made
  mode_t mode = old.st_mode & 0777;
  struct stat now;
  if ((mode & 0070) && fstat(temp_fd_.fd, &now) == 0 && now.st_gid != old.st_gid &&
      fchown(temp_fd_.fd, static_cast<uid_t>(-1), old.st_gid) != 0)
    mode &= ~static_cast<mode_t>(0070);
  fchmod(temp_fd_.fd, mode);
}

scan_class::~scan_class() {
  if (mode != 1) return;
  ouf.close();
  if (temp_.empty()) return;
  if (ouf.fail()) {
    unlinkat(dir_.fd, temp_.c_str(), 0);
    not_saved(shown_, "It could not be written.");
    return;
  }
  keep_old_mode();
  if (renameat(dir_.fd, temp_.c_str(), dir_.fd, name_.c_str()) != 0) {
    const int err = errno;
    unlinkat(dir_.fd, temp_.c_str(), 0);
    not_saved(shown_, error_str(err));
  }
}

bool scan_class::int_io(int* value, const std::string& tag) {
  if (mode == 1) {
    ouf << tag << ' ' << *value << '\n';
    return false;
  }
  const auto it = tags.find(tag);
  if (it == tags.end()) return false;
  long long v = std::strtoll(it->second.c_str(), nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *value = static_cast<int>(v);
  return true;
}

bool scan_class::str_io(std::string* value, const std::string& tag) {
  if (mode == 1) {
    if (value->empty()) return false;
    if (holds_line_end(*value)) {
      xer << "Preferences: " << tag << " not written, its value holds a line end\n";
      return false;
    }
    ouf << tag << ' ' << *value << '\n';
    return false;
  }
  const auto it = tags.find(tag);
  if (it == tags.end()) return false;
  *value = it->second;
  return true;
}

bool scan_class::flt_io(float* value, const std::string& tag) {
  if (mode == 1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", *value);
    ouf << tag << ' ' << buf << '\n';
    return false;
  }
  const auto it = tags.find(tag);
  if (it == tags.end()) return false;
  const float v = std::strtof(it->second.c_str(), nullptr);
  *value = std::isfinite(v) ? v : 0.0f;
  return true;
}

std::string pref_class::path_of(int which) {
  if (which == kPrefWindowSet) return kWindowSetPath;
  std::string path = kInstallerSetStart;
  get_OS_abs_path(4, path);
  // Without a home folder the file stays beside the program's resources.
  if (path == kInstallerSetStart) path = kNoHomeFolder;
  return path + kPrefFileName;
}

void pref_class::IO_set(int which, int write) {
  if (which != kPrefWindowSet && which != kPrefInstallerSet) return;
  scan_class s(path_of(which), write ? 1 : 0);
  if (which == kPrefInstallerSet) {
    s.int_io(&stg.download_os, "_download_os");
    s.int_io(&stg.use_max_cpu, "_use_max_cpu");
    s.int_io(&stg.rename_folder, "_rename_folder");
    s.int_io(&stg.stream_count, "_stream_count");
    s.int_io(&stg.log_actions, "_log_actions");
    s.int_io(&stg.always_ask_dir, "_always_ask_dir");
    s.str_io(&dest_dir_path, "_dest_dir_path");
    s.str_io(&http.proxy_host, "_proxy_host");
    s.str_io(&http.proxy_port, "_proxy_port");
    s.int_io(&http.proxy_port_int, "_proxy_port_int");
    if (!write) {
      hold_in_range();
      pref_installer_loaded = 1;
    }
    return;
  }
  s.int_io(&mnw.x_res_req, "_x_res_req");
  s.int_io(&mnw.y_res_req, "_y_res_req");
  s.int_io(&mnw.col_res_req, "_col_res_req");
  s.int_io(&mnw.set_res, "_set_res");
  s.int_io(&mnw.lang, "_lang");
  s.int_io(&mnw.alias_req, "_alias_req");
  s.int_io(&mnw.keylist_up, "_keylist_up");
  s.int_io(&mnw.sec_mon_inuse, "_sec_mon_inuse");
  s.int_io(&mnw.prefs_found, "_prefs_found");
  s.flt_io(&xtim.prd_FM, "_prd_FM");
  s.flt_io(&xtim.prd_UI, "_prd_UI");
  if (mnw.x_res_req < 1024 || mnw.x_res_req > 9999) mnw.x_res_req = 1024;
  if (mnw.y_res_req < 768 || mnw.y_res_req > 9999) mnw.y_res_req = 768;
  if (mnw.lang == 6) mnw.lang = 0;
}

void pref_store_at_exit() {
  if (!pref_installer_loaded || cmdline.has_option("--fps_test")) return;
  pref.IO_set(kPrefInstallerSet, 1);
}
