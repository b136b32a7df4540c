// The directory list: reading it into release_files, checking every listed path,
// the operating-system filter, and the comparison of every listed file with
// the installation folder by MD5, with the scan's progress panel.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/comparison.h"
#include "engine/extract.h"
#include "engine/install_root.h"
#include "engine/leftovers.h"
#include "engine/ui_seam.h"
#include "foundation/io_errors.h"
#include "foundation/site.h"
#include "engine/utils.h"
#include "foundation/qz_string.h"
#include "foundation/xmap.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/log.h"

const char kSigUnreadable[] = "UNREADABLE";
const char kSigLoop[] = "LOOP";

namespace {

// The maker's web site, named when the installer is too old for a list.

// FILE lines read during the whole run; the list's progress panel is drawn
// once per 500 of them.
long g_file_lines = 0;

dir_progress_hook_fn g_progress_hook = nullptr;

constexpr size_t kMaxPathChars = kPathBufSize - 1;
constexpr size_t kSignatureChars = 32;

// Separators of a listed path become '/'. Nothing else changes: a listed
// path names a file of the release, whatever the disk holds.
void to_slashes(std::string& path) {
  for (char& c : path)
    if (c == ':' || c == '\\') c = '/';
}

// Why a whole listed path (top folder included) cannot be installed. Its
// local path, with app_path before it, must fit a path of the program too:
// every file operation on it goes through the same buffer. *here_only is
// set when the path would fit below a shorter destination.
const char* listed_path_problem(const std::string& path, bool* here_only) {
  *here_only = false;
  if (path.size() > kMaxPathChars) return "is too long";
  if (has_control_char(path)) return "holds a control character";
  std::string rel = path;
  trim_dest_folder(rel);
  if (const char* why = list_path_problem(rel)) return why;
  if (app_path.size() + dest_dir_path.size() + rel.size() > kMaxPathChars) {
    *here_only = true;
    return "is too long";
  }
  return nullptr;
}

// Hands a refusal to the caller that asked for it, else tells the user.
void refuse(dir_refusal* refusal, int why, const std::string (&lines)[4]) {
  if (refusal) {
    refusal->why = why;
    for (int i = 0; i < 4; ++i) refusal->lines[i] = lines[i];
    return;
  }
  MACIBM_ALERT(0, lines[0], lines[1], lines[2], lines[3], kAlertMessage);
}

// A damaged list is refused as a whole: nothing of it is kept, the user is
// told, and the caller may fetch the list again from another server.
int reject_list(const std::string& list_path, const xmap_class& map,
                const unsigned char* line_start, const std::string& path, const char* why,
                int kind, dir_refusal* refusal, const char* what = "path") {
  release_files.clear();
  stg.down_kb_req = 0;
  stg.disk_kb_req = 0;
  long line_no = 1;
  for (const unsigned char* p = map.start; p < line_start; ++p)
    if (*p == '\n') ++line_no;
  const unsigned char* line_end = line_start;
  while (line_end < map.end && *line_end != '\n' && *line_end != '\r' && *line_end != 0)
    ++line_end;
  xer << "Directory list " << list_path << " rejected: line " << line_no << ": a " << what << " " << why
      << ": " << printable_text(reinterpret_cast<const char*>(line_start),
                        static_cast<size_t>(line_end - line_start)) << "\n";
  xer.flush();
  refuse(refusal, kind,
         {"I am reading the directory text file and found that it is damaged!",
          std::string("It holds a ") + what + " that " + why +
              ", so it is impossible to download or delete.",
          "It is:", printable_text(path)});
  return 2;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The FILE lines from the cursor on, as the reading loop will meet them: a
// line (up to a NUL, CR or LF) whose first word after blanks is "FILE"
// followed by a blank. Counted before anything is stored, so a list with
// too many is refused without the memory its records would take; the
// pages read are given back on the way.
size_t count_file_lines(xmap_class& map) {
  size_t count = 0;
  const unsigned char* p = map.cursor;
  const unsigned char* const end = map.end;
  while (p < end) {
    while (p < end && TXT_is_blank(*p)) ++p;
    if (end - p > 4 && std::memcmp(p, "FILE", 4) == 0 && TXT_is_blank(p[4])) ++count;
    while (p < end && !TXT_is_line_end(*p)) ++p;
    if (p < end) ++p;
    map.drop_pages_before(p);
  }
  return count;
}

// Hashing is bound by reading and digesting whole files, which several
// threads do side by side. They touch nothing shared but their own records;
// the panel is drawn by this thread alone, in file order, as the count of
// finished files passes each step.
class parallel_hasher {
 public:
  // `root` is null where no folder stands at the destination: every file
  // is then absent.
  parallel_hasher(size_t n, const install_root* root) : n_(n), root_(root) {
    unsigned k = std::thread::hardware_concurrency();
    if (k > kMaxThreads) k = kMaxThreads;
    if (k < 1 || n < 16) k = 1;
    comparison_begin(k, n, root != nullptr);
    for (unsigned t = 0; t < k; ++t) threads_.emplace_back([this, t] { work(t); });
  }
  ~parallel_hasher() {
    for (std::thread& t : threads_) t.join();
    comparison_end();
  }
  // Waits until at least `count` files are done.
  void wait_for(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_changed_.wait(lock, [&] { return done_ >= count; });
  }

 private:
  static constexpr unsigned kMaxThreads = 4;

  // Hashes files taken in list order, noting them as thread `t`.
  void work(unsigned t) {
    for (size_t i = next_++; i < n_; i = next_++) {
      file_version_struct& v = release_files[i].back();
      place_look look;
      try {
        if (root_) look = look_at_place(*root_, v.path);
        comparison_note(t, i, look);
      } catch (...) {
        // Nothing may escape a worker; what is unknown counts as changed.
        look = place_look();
        look.sig = kSigUnreadable;
      }
      v.sig_have = look.sig;
      std::lock_guard<std::mutex> lock(mutex_);
      ++done_;
      done_changed_.notify_one();
    }
  }

  const size_t n_;
  const install_root* root_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable done_changed_;
  size_t done_ = 0;
  std::vector<std::thread> threads_;
};

// The destination cannot be compared: the user is told why, and nothing
// is taken as absent (what is there may be the user's own).
int refuse_destination(int err, const refused_link& link, dir_refusal* refusal) {
  release_files.clear();
  stg.down_kb_req = 0;
  stg.disk_kb_req = 0;
  const std::string dest = install_root::normalised(dest_dir_path);
  if (!link.path.empty()) {
    xer << "Cannot compare the list with " << dest << ": the link " << link.path
        << " on its way is not followed\n";
    xer.flush();
    linked_folder_alert(link.path, dest, link.owner);
    if (refusal) refusal->why = kDirRefusedFolder;
    return 2;
  }
  xer << "Cannot compare the list with " << dest << ": " << error_str(err) << "\n";
  xer.flush();
  // Too many links on the way are links that lead round in a loop, which
  // no permission mends.
  const bool loop = err == ELOOP;
  refuse(refusal, kDirRefusedFolder,
         {loop ? "I cannot look into the folder you chose: the links on its way lead round in a "
                 "loop!"
               : "I cannot look into the folder you chose, so I cannot tell what to install there!",
          "Error: " + error_str(err), "Install Location: " + dest,
          loop ? "Please remove the link that closes the loop (only the link, not what it leads "
                 "to), or choose another destination."
               : "Please make it readable for you, or choose another destination."});
  return 2;
}

}  // namespace

int compare_with_disk(const std::string& label, dir_refusal* refusal) {
  exact_case_scope exact_case;
  const size_t n = release_files.size();
  // The folder is opened once, here, and that opening serves the whole
  // installation that may follow; every file is read below it as the
  // installation will reach it.
  refused_link link;
  const int open_err = compare_installation(&link);
  forget_comparison();
  if (n == 0) return 3;
  if (open_err != 0 && open_err != ENOENT) return refuse_destination(open_err, link, refusal);
  size_t step = n / 200;
  if (step < 1) step = 1;
  {
    const install_root* root = opened_installation();
    parallel_hasher hasher(n, root);
    // What killed runs left, while the files are hashed.
    if (root) remove_dead_temporaries_of_release(*root);
    for (size_t i = 0; i < n; i += step) {
      hasher.wait_for(i);
      dir_progress_bar(0, static_cast<float>(i), static_cast<float>(n), 1, label,
                       local_path_of(release_files[i].back().path));
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const file_versions versions = release_files[i];
    file_version_struct& v = versions.back();
    v.up_to_date = v.sig_have == v.sig_want && v.sig_have != kSigUnreadable ? 1 : 0;
    if (v.sig_want != "GONE" && !v.up_to_date &&
        want_this_f(static_cast<int>(i), static_cast<int>(versions.size() - 1), v.kind_flag)) {
      stg.down_kb_req += v.zip_kb;
      stg.disk_kb_req += v.disk_kb;
      if (v.os_code >= kOsMac && v.os_code <= kOsLinuxAthlon) this_install_has_exes = 1;
    }
  }
  return 3;
}

exact_case_scope::exact_case_scope() : saved_(g_case_sensitive) { g_case_sensitive = 0; }
exact_case_scope::~exact_case_scope() { g_case_sensitive = saved_; }

const char* list_path_problem(const std::string& rel) {
  if (rel.empty()) return "has no file";
  if (rel.size() > kMaxPathChars) return "is too long";
  if (has_control_char(rel)) return "holds a control character";
  if (rel.front() == '/') return "begins with a separator";
  if (rel.back() == '/') return "has no file";
  size_t from = 0;
  while (from <= rel.size()) {
    size_t to = rel.find('/', from);
    if (to == std::string::npos) to = rel.size();
    const size_t len = to - from;
    if (len == 0) return "has an empty folder name";
    if ((len == 1 && rel[from] == '.') || (len == 2 && rel.compare(from, 2, "..") == 0))
      return "has a \".\" or \"..\" folder";
    from = to + 1;
  }
  return nullptr;
}

int read_directory(const std::string& path, std::string label, dir_refusal* refusal) {
  // What the last comparison saw belongs to the list it compared.
  forget_comparison();
  deleted_files.clear();
  stg.down_kb_req = 0;
  stg.disk_kb_req = 0;

  std::string list_path = path;
  set_dir_chars(list_path);
  release_files.clear();

  xmap_class map(list_path);
  if (!map.start) {
    // A missing list is a failed download, not the end of the program: the
    // installer can fetch it again from another server.
    xer << "Directory list " << list_path << " is missing\n";
    xer.flush();
    refuse(refusal, kDirRefusedMissing,
           {"I tried to read a directory file that does not exist!", "The file is:", list_path,
            ""});
    return 2;
  }
  static const int kVersions[] = {810, 840, 0};
  if (!map.check_file(kFileText, kVersions, "INSTALLER", nullptr)) {
    // Only a list made for a newer installer ends this one; an empty, cut
    // or foreign file is a damaged list that another server may serve right.
    if (map.names_newer_version(kVersions[1])) {
      if (refusal) refusal->why = kDirRefusedFormat;
      new_format(list_path);
      return 2;
    }
    const size_t size = static_cast<size_t>(map.end - map.start);
    xer << "Directory list " << list_path << " is not one this installer reads (" << size
        << " bytes, beginning \""
        << printable_start(reinterpret_cast<const char*>(map.start), size, 100)
        << "\")\n";
    xer.flush();
    refuse(refusal, kDirRefusedDamaged,
           {"I am reading the directory text file and found that it is damaged!",
            "Its header is not one this installer reads.", "It is:", list_path});
    return 2;
  }

  const size_t file_lines = count_file_lines(map);
  if (file_lines > kMaxListFileLines) {
    xer << "Directory list " << list_path << " rejected: " << file_lines
        << " FILE lines, more than the " << kMaxListFileLines << " a list may have\n";
    xer.flush();
    refuse(refusal, kDirRefusedDamaged,
           {"I am reading the directory text file and found that it is damaged!",
            "It names more than " + std::to_string(kMaxListFileLines) +
                " file versions, more than any release has.",
            "It is:", list_path});
    return 2;
  }
  release_files.reserve_files(file_lines);

  const float list_size = static_cast<float>(map.end - map.start);
  std::string prefix;
  std::string previous;
  std::string name;
  std::string sig;
  bool first = true;
  while (map.cursor < map.end) {
    const unsigned char* line_start = map.cursor;
    map.drop_pages_before(line_start);
    if (map.TXT_str_scan_match("DIR", 0)) {
      map.TXT_str_scan_eoln(&prefix);
      to_slashes(prefix);
    } else if (map.TXT_str_scan_match("FILE", 0)) {
      file_version_struct r;
      r.kind_flag = clamp(map.TXT_int_scan(), 0, 1);
      r.os_code = clamp(map.TXT_int_scan(), kOsAll, kOsAnyLinux);
      r.aux_number = map.TXT_int_scan();
      r.zip_kb = static_cast<float>(map.TXT_int_scan());
      r.disk_kb = static_cast<float>(map.TXT_int_scan());
      map.TXT_str_scan_space(&sig);
      // A signature is an MD5 digest in 32 digits or "GONE": a longer text
      // can never be met, and a million of them would cost the memory the
      // compact records save.
      if (sig.size() > kSignatureChars)
        return reject_list(list_path, map, line_start, sig, "is longer than an MD5 digest",
                           kDirRefusedDamaged, refusal, "signature");
      r.sig_want = sig;
      map.TXT_str_scan_eoln(&name);
      to_slashes(name);
      // Exactly as long as it is: prefix + name would keep room for twice
      // the prefix, a million times over.
      r.path.reserve(prefix.size() + name.size());
      r.path.append(prefix).append(name);
      bool here_only = false;
      if (const char* why = listed_path_problem(r.path, &here_only))
        return reject_list(list_path, map, line_start, r.path, why,
                           here_only ? kDirRefusedTooLongHere : kDirRefusedDamaged, refusal);

      if (first || r.path != previous) {
        release_files.add_file();
        previous = r.path;
        first = false;
      }
      release_files.add_version(std::move(r));

      if (g_file_lines++ % 500 == 0)
        dir_progress_bar(0, static_cast<float>(map.cursor - map.start), list_size, 0, label,
                         name);
    } else {
      map.TXT_str_scan_eoln(nullptr);
    }
  }
  return compare_with_disk(label, refusal);
}

int want_this_f(int file, int version, int kind) {
  if (file < 0 || static_cast<size_t>(file) >= release_files.size()) return 0;
  const file_versions versions = release_files[static_cast<size_t>(file)];
  if (version < 0 || static_cast<size_t>(version) >= versions.size()) return 0;
  const file_version_struct& v = versions[static_cast<size_t>(version)];
  if (v.kind_flag != kind) return 0;
  if (v.os_code == kOsAll || v.os_code == stg.download_os) return 1;
  if (v.os_code == kOsAnyLinux && stg.download_os >= kOsLinuxGeneric &&
      stg.download_os <= kOsLinuxAthlon)
    return 1;
  return 0;
}

int path_has_no_file(const std::string& path) {
  if (path.empty()) return 1;
  return path.back() == ':' || path.back() == '/' ? 1 : 0;
}

void new_format(const std::string& path) {
  MACIBM_ALERT(0,
               "OK I am checking the Tarnwell servers and I am finding file formats that are "
               "newer than I can understand!",
               "In other words, you need to get a new installer!",
               std::string("Please download the new installer from the download section of ") +
                   "http://" + kWebHost + ".",
               path, kAlertMessage);
  go_to_URL(std::string("http://") + kWebHost + "/demo.html");
  stg.inst_phase = 2;
  app_done = 1;
}

void trim_dest_folder(std::string& path) {
  const size_t slash = path.find('/');
  if (slash != std::string::npos) path.erase(0, slash + 1);
}

std::string local_path_of(const std::string& listed_path) {
  std::string rel = listed_path;
  trim_dest_folder(rel);
  return dest_dir_path + rel;
}

std::string listed_rel_path(const std::string& listed_path) {
  std::string rel = listed_path;
  trim_dest_folder(rel);
  to_slashes(rel);
  return rel;
}

float dir_progress_fill(float lo, float value, float hi) {
  if (lo == hi) return 0.52f;
  float f = 0.04f + 0.96f * (value - lo) / (hi - lo);
  if (!(f >= 0.04f)) f = 0.04f;  // also when not a number
  if (f > 1.0f) f = 1.0f;
  return f;
}

void dir_progress_bar(float lo, float value, float hi, int phase, std::string line1,
                      std::string line3) {
  if (g_progress_hook) g_progress_hook(lo, value, hi, phase, line1, line3);
  if (!ogl_inited) return;

  OGL_2dquad(377, 48, 1.0f, 0, 0, 0, 0, 0, 768, 0, 0.75f, 1024, 768, 1, 0.75f, 1024, 0, 1, 0, 1,
             5);
  const float left = (static_cast<float>(mnw.x_res) - 512.0f) / 2.0f;
  const float bottom = (static_cast<float>(mnw.y_res) - 138.0f) / 2.0f;
  BTN_frame2(15, left + 20, bottom + 20, 472, 98, "");
  const float f = dir_progress_fill(lo, value, hi);
  const float bar_y = bottom + 35 - mnw.win_y;
  BTN_frame1(4, left + 256 - mnw.win_x, bar_y, 452, 0);
  BTN_frame1(5, left + 30 + 226 * f - mnw.win_x, bar_y, 452 * f, 0);
  const char* phase_line = phase == 0   ? "Currently SCANNING the directory text file."
                           : phase == 1 ? "Currently EXAMINING the hard disk."
                                        : "";
  OGL_string(48, left + 32, bottom + 100, line1, 462, 100);
  OGL_string(48, left + 32, bottom + 80, phase_line, 462, 100);
  OGL_string(48, left + 32, bottom + 60, line3, 462, 100);
  OGL_sbuf();
}

dir_progress_hook_fn set_dir_progress_hook(dir_progress_hook_fn hook) {
  return std::exchange(g_progress_hook, hook);
}

long dir_file_lines_read() { return g_file_lines; }
