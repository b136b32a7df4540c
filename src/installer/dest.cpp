#include "installer/dest.h"

#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "engine/utils.h"
#include "foundation/io_utils.h"
#include "foundation/qz_string.h"
#include "installer/pref.h"
#include "widgets/file_dialogs.h"
#include "widgets/opensave_items.h"
#include "installer/qz_types.h"

namespace {

// Leaves room below the destination for the folder appended to it and for
// the names of the installation's files.
constexpr size_t kMaxDestLength = 400;
const char kNewFolder[] = "Velkaro:";

int cancel_chooser(int, const std::string&, const std::string&, int, const std::string&, char*) {
  xer << "No folder chooser: the destination stays " << dest_dir_path << "\n";
  return 0;
}

// The user's own folder chooser; it needs the window, so without one the
// choice is cancelled and the destination stays.
int window_chooser(int mode, const std::string& prompt, const std::string& button, int flags,
                   const std::string& start, char* out) {
  if (!ogl_inited) return cancel_chooser(mode, prompt, button, flags, start, out);
  return GetFilePathFromUser(mode, prompt.c_str(), button.c_str(), flags, start.c_str(), out);
}

folder_chooser_fn g_chooser = window_chooser;

}  // namespace

std::string clean_dest(const std::string& given) {
  if (given.empty() || has_control_char(given)) return std::string();
  std::string d = given;
  if (!is_path_sep(d[0])) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return std::string();
    d = std::string(cwd) + "/" + d;
  }
  // Separators as the path functions read them (all but the character at
  // index 1), then the steps: "." and empty ones dropped, ".." taking the
  // one before it away (none above the root).
  std::vector<std::string> steps;
  size_t from = 0;
  for (size_t i = 0; i <= d.size(); ++i) {
    if (i < d.size() && !(i != 1 && is_path_sep(d[i]))) continue;
    const std::string step = d.substr(from, i - from);
    from = i + 1;
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
      continue;
    }
    steps.push_back(step);
  }
  std::string out = "/";
  for (const std::string& step : steps) out += step + "/";
  if (out.size() > kMaxDestLength) return std::string();
  return out;
}

std::string dest_or_home(const std::string& given) {
  std::string d = clean_dest(given);
  if (d.empty()) {
    xer << "The destination cannot be used, the home folder is taken: "
        << printable_text(given) << "\n";
    d = "/";
    get_OS_abs_path(2, d);
  }
  return d;
}

folder_chooser_fn set_folder_chooser(folder_chooser_fn chooser) {
  return std::exchange(g_chooser, chooser ? chooser : window_chooser);
}

void installer_defaults() {
  stg.inst_phase = 0;
  stg.file_ratio = 0.0f;
  stg.down_kb_req = 0.0f;
  stg.disk_kb_req = 0.0f;
  stg.down_failed = 0;
  stg.inst_error = 0;
  stg.num_servers = -1;
  stg.server_index = 0;
  stg.dir_status = 0;
  stg.file_action = 3;
  stg.use_max_cpu = 0;
  stg.rename_folder = 1;
  stg.always_ask_dir = 0;
  stg.stream_count = 0;
  stg.download_os = 3;
}

std::string dest_parent_of(const std::string& full) {
  if (full.size() < 3) return full;
  for (size_t i = full.size() - 2; i >= 1; --i)
    if (full[i] == '/') return full.substr(0, i + 1);
  return full;
}

int listing_holds_install(int n) {
  // Only folders of exactly these names directly inside mark an
  // installation: a folder that is merely named alike ("My Profiles"), or
  // lies below one of them, must never be updated in place and renamed.
  bool seen[4] = {false, false, false, false};
  for (int i = 0; i < n && i < kListSlots; ++i) {
    if (g_file_type[i] != 1) continue;
    for (int w = 0; w < 4; ++w)
      if (g_file[i] == kInstallFolders[w]) seen[w] = true;
  }
  return seen[0] && seen[1] && seen[2] && seen[3];
}

void check_dest_path() {
  std::string full = dest_or_home(dest_dir_path);
  set_dir_chars(full);
  const std::string parent = dest_parent_of(full);
  if (!dir_exists(full)) full = parent;

  wrk_path = full;
  const int n = opensave_getitems(0);
  stg.found_install = listing_holds_install(n);
  if (!stg.found_install) full += kNewFolder;
  set_dir_chars(full);
  dest_dir_path = full;
}

int pick_dest_path() {
  char buffer[2048];
  std::memset(buffer, 0, sizeof buffer);
  std::strncpy(buffer, dest_dir_path.c_str(), sizeof buffer - 1);
  const int got = g_chooser(2,
                            "Pick a folder to install Velkaro to! Be sure to pick your existing "
                            "folder if you already have one!",
                            "This is my Velkaro destination", 1, dest_dir_path, buffer);
  if (!got) return 0;
  buffer[sizeof buffer - 1] = 0;
  dest_dir_path = buffer;
  check_dest_path();
  return 1;
}

void settle_destination(int argc, const char* const* argv) {
  if (argc > 2 && std::strcmp(argv[1], "-path") == 0) {
    dest_dir_path = argv[2];
    check_dest_path();
  } else if (stg.always_ask_dir) {
    pick_dest_path();
  } else {
    check_dest_path();
  }
  if (!stg.found_install) pick_dest_path();
}

void installer_start(int argc, const char* const* argv) {
  get_OS_abs_path(2, dest_dir_path);
  get_OS_abs_path(3, temp_path);
  xer << "os_dir_apps:" << dest_dir_path << "\n";
  xer << "os_dir_temp:" << temp_path << "\n";
  stls[603] = "OK";
  install_name = no_install_name;
  installer_defaults();
  pref.IO_set(kPrefInstallerSet, 0);
  // The remembered folder is held as it will be used and saved, also when
  // the chooser is cancelled before it was examined.
  dest_dir_path = dest_or_home(dest_dir_path);
  settle_destination(argc, argv);
}
