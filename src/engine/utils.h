// The install engine's first half: the directory list and its version
// records, the comparison with the disk, the decision for every file, and
// the folders of an installation.
#pragma once
#include <string>
#include <vector>

#include "engine/release_files.h"

// Paths built from the directory list are used exactly as listed, never
// matched by letter case against whatever is on disk: while one of these
// lives, the path functions skip their case lookup (g_case_sensitive 0).
class exact_case_scope {
 public:
  exact_case_scope();
  ~exact_case_scope();
  exact_case_scope(const exact_case_scope&) = delete;
  exact_case_scope& operator=(const exact_case_scope&) = delete;

 private:
  int saved_;
};

// ---- Directory list ----------------------------------------------------------

// Why read_directory refused a list, and the message it has for the user.
enum {
  kDirRefusedMissing = 1,  // no list at the path
  kDirRefusedFormat,       // a header naming a newer format (new_format was called)
  kDirRefusedDamaged,      // a header that is no list's, a path that can never
                           // be installed safely, or too many FILE lines
  kDirRefusedTooLongHere,  // a path too long below this dest_dir_path only
  kDirRefusedFolder,       // the destination cannot be opened to compare it (the
                           // user was told why, also without `refusal`)
};
// The most FILE lines a directory list may hold: a list with more is
// damaged. It bounds what reading a list takes (about 200 bytes a line).
constexpr size_t kMaxListFileLines = 1000000;

struct dir_refusal {
  int why = 0;
  std::string lines[4];
};

// Reads the directory list at `path` into release_files, then hashes the local
// copy of every listed file and sums what must be fetched into stg
// down_kb_req and disk_kb_req. `label` is the first line of the progress
// panel. Returns 3 when the list was read and compared; 2 when it was
// rejected (release_files is then empty): a header naming a newer format
// than this installer reads (after new_format, which ends the program), a
// missing list, a header that is no directory list's at all, or a list
// holding a path that cannot be installed safely or more than
// kMaxListFileLines FILE lines (after a message alert); or a destination
// that stands there but cannot be opened to compare it (kDirRefusedFolder:
// the user is told why, and the list is read again for another
// destination). The comparison opens the destination for the
// installation that may follow (compare_installation).
// With `refusal` given, a missing or damaged list raises no alert: its
// reason and message go there, and the caller tells the user (once, when it
// fetches the list again and again).
int read_directory(const std::string& path, std::string label, dir_refusal* refusal = nullptr);

// 1 when version `version` of file `file` is wanted on stg.download_os:
// its kind_flag equals `kind` and its os_code is 0, download_os, or 6 with
// download_os 3, 4 or 5. 0 otherwise, also for indexes out of range.
int want_this_f(int file, int version, int kind);

// 1 when `path` names a folder rather than a file (its last character is
// ':' or '/'); an empty path names no file either.
int path_has_no_file(const std::string& path);

// Tells the user that a file from the servers has a newer format than this
// installer reads (naming `path`), then ends the installation: stg
// inst_phase 2 and app_done 1.
void new_format(const std::string& path);

// Why a listed path, without its top folder, cannot be installed: empty,
// an empty, "." or ".." component, a leading or trailing separator, a
// control character, or more than 499 characters. nullptr when it is fine.
const char* list_path_problem(const std::string& local_rel_path);

// ---- Disk comparison ---------------------------------------------------------

// Drops every character up to and including the first '/'; a path without
// '/' stays as it is.
void trim_dest_folder(std::string& path);

// The local path of a listed path: dest_dir_path + path without its top
// folder.
std::string local_path_of(const std::string& listed_path);
// The path below the installation folder of a listed path: without its top
// folder, and with the separators of every notation turned into '/'.
std::string listed_rel_path(const std::string& listed_path);

// The comparison, read_directory's second pass: opens dest_dir_path for the
// installation that may follow (compare_installation), sets sig_have and
// up_to_date of every listed file's current version from what stands at
// its place, notes what it saw there, and adds what must be fetched and
// installed to stg down_kb_req and disk_kb_req (`label` is the first line
// of the progress panel). What it saw, and the rule that follows from it,
// are in comparison.h. 3; 2 when the folder stands there but cannot be
// opened to compare it (release_files is then emptied, and the user told
// why, through `refusal` when given).
int compare_with_disk(const std::string& label, dir_refusal* refusal = nullptr);

// sig_have of an existing local file that cannot be read. It equals no
// signature, so the file counts as changed by the user.
extern const char kSigUnreadable[];
// sig_have of a listed file whose way, or whose own name, is a link that
// leads round in a loop: no file can stand there, and none can be
// installed there until the loop is undone. It equals no signature either;
// such a file is never asked about, and counts as not installed.
extern const char kSigLoop[];

// Draws the scan's progress panel over the whole window and swaps the
// buffers; nothing while no window is open. `phase` 0 reading the list, 1
// examining the disk.
void dir_progress_bar(float lo, float value, float hi, int phase, std::string line1,
                      std::string line3);
// The share of the track that the panel fills: 0.52 when lo equals hi,
// else 0.04 + 0.96 (value - lo) / (hi - lo) kept within [0.04, 1].
float dir_progress_fill(float lo, float value, float hi);

// ---- Decisions -----------------------------------------------------------------

// Sets to_download and to_delete on every file's current version, asking
// the user about locally changed files. 1 when every file was decided, 0
// when the user cancelled (the file asked about and the files after it are
// then left unmarked).
int choose_files();

// True when `sig`, what the disk shows at the place of a listed file, is
// the MD5 of one of its listed versions `versions` (never kSigUnreadable
// or kSigLoop, even where a list gives that text as a signature). Such a
// file is a copy the installer put there and nobody touched since:
// replacing or removing it loses nothing of the user's, so it is never
// asked about, neither when the files are decided nor right before a step
// acts on it.
bool holds_a_listed_version(const file_versions& versions, const file_signature& sig);

// The modal question about a changed local file `path`: mode 0 the list's
// version would overwrite it, 1 it would be deleted. Answers 1 act on it, 2
// keep it, 3 cancel the installation, 4 act on it and every changed file of
// its folder, 5 keep it and every changed file of its folder. Without a
// window (and no seam), nobody can answer: 3.
int select_alert(std::string path, int mode);
// True when select_alert can ask someone: a window is open, or a seam
// stands in for it.
bool question_can_be_asked();

// The folders the user answered for as a whole: act on, or keep, every
// changed file in them.
struct changed_folder_answers {
  std::vector<std::string> act_on_all;
  std::vector<std::string> keep_all;
};
// What to do with the changed local file `local` (mode as select_alert): 1
// act on it, 0 keep it, -1 cancel. A folder answered for as a whole in
// `answers` decides; otherwise `logged` goes to the log and the user is
// asked, and an answer for the whole folder is noted in `answers`.
int answer_changed_file(const std::string& local, int mode, changed_folder_answers& answers,
                        const std::string& logged);

// ---- Folders -------------------------------------------------------------------

// The four folders whose presence makes a folder an installation. No step of
// an installation ever removes them.
extern const char* const kInstallFolders[4];
// True when `name` is exactly one of them.
bool is_install_folder_name(const std::string& name);
// The standard folders of the suite, below the installation folder and
// '/'-separated: make_dirs makes them on every run, and no step of an
// installation ever removes them.
extern const char* const kStandardFolders[6];
// True when `rel` is exactly one of them.
bool is_standard_folder(const std::string& rel);

// What make_dirs reports: err 0 when every folder is there; otherwise the
// error number of the first folder that could not be made, and that
// folder's path as the user is shown it (separated by '/' only).
struct make_dirs_result {
  int err = 0;
  std::string folder;
  std::string reason;  // why nothing is installed, in the user's words ("" when err is 0)
};
// Takes the installation folder that the comparison opened, or creates it
// with its ancestors where the comparison found none (make_installation),
// then every folder that a wanted file of the list needs, and the standard
// folders, and stops at the first folder that cannot be made: that one is
// reported with make_dir_error (one alert) and returned, and the caller
// installs nothing. When the folder at dest_dir_path is not the one
// compared, the run stops with that alert instead, and without a
// comparison of dest_dir_path nothing is made. Any failure spends the
// comparison (spend_comparison): the next INSTALL compares again.
// Nothing is created outside dest_dir_path: the folders in it are made with
// their names as listed, each reached following no link but the user's own
// or root's (another user's link on the way fails with kErrLinkRefused,
// and is named in the alert; a file with 20). An empty, relative or root
// dest_dir_path is refused (22), and so is a destination that is there but
// is no folder (20). A release folder where a file that the list removes
// still stands (or below one) is not made here: the installation makes it
// once that file is gone.
make_dirs_result make_dirs();
// Reports that the folder `path` could not be created (`err` a result of
// make_folder): one message alert, its first line the general text with
// advice that fits the cause after it, then the cause, the destination and
// the folder (a standard folder of the suite written with ':', as in
// "Output:Route plans").
void make_dir_error(const std::string& path, int err);

// Sets `out` to a platform folder ending in '/': 0 the executable's folder,
// 1 and 2 the home folder, 3 this run's private temporary folder (mode
// 0700, marked with the process id, removed with its content when the
// program ends; the first call removes first the folders that ended runs of
// this user left behind), 4 the settings
// folder ".velkaro/" in the home folder (created with mode 0700, private to
// the user, as it holds the settings and logs). The home folder is HOME, or
// the password database's entry when HOME is unset or not an absolute path
// (a relative one would follow the folder the program was started in);
// without an absolute home, and for any other `which`, `out` is left as it
// was.
void get_OS_abs_path(int which, std::string& out);

// The folders, in the order tried, under which the private temporary
// folder of a run is made: an absolute TMPDIR, then /tmp; without a
// trailing '/'.
std::vector<std::string> run_temp_bases();

// Desktop shortcuts do not exist on this platform.
void make_shortcut();

// ---- Test seams ------------------------------------------------------------------

// Called with the arguments of every dir_progress_bar call, window or not.
using dir_progress_hook_fn = void (*)(float lo, float value, float hi, int phase,
                                      const std::string& line1, const std::string& line3);
dir_progress_hook_fn set_dir_progress_hook(dir_progress_hook_fn hook);
// FILE lines read in this run; the list's panel is drawn when it is a
// multiple of 500 before a FILE line.
long dir_file_lines_read();

// While set, the question's buttons and frames go here instead of to the
// widgets and the frame loop: `button` answers 1 when the labelled button
// is pressed in this frame, `frame` ends the frame (it may make another
// screen current, as an alert would).
struct question_seam_struct {
  int (*button)(float x_center, float y_center, float width, const std::string& label);
  void (*frame)();
};
void set_question_seam(const question_seam_struct* seam);
