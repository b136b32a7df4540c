// File, folder and archive operations with the program's result codes.
//
// Result codes: 0 success; a positive number below 20001 is the system's
// error number of the failing call; 20001 to 20012 are the program's own
// codes (see kErrMsgs); a negative number is a code of the zip layer, passed
// through unchanged. Nothing here throws.
//
// Paths use the program's notation (':', '\' and '/' all separate folders,
// see set_dir_chars) and are normalised before every system call. An
// operation that answers with a code answers 36 (ENAMETOOLONG) for a path of
// more than 499 characters; file_exists, dir_exists and opensave_getitems,
// which have no code to give, raise the fatal "String too long!".
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/fd_owner.h"

// ---- Files and folders ---------------------------------------------------

// Creates the folder `path` (one trailing '/' ignored) with permission bits
// `mode` (0755 unless given) before the umask; only the last component is
// created. 0, or the error number (17 when it exists, 2 when a parent is
// missing).
int make_folder(const std::string& path, unsigned mode = 0755);
// app_path + path is a regular file or a folder that can be opened for
// reading; a pipe, socket or device is not (and is not waited for).
bool file_exists(std::string path);
// app_path + path, one trailing '/' ignored, is a folder (links followed).
bool dir_exists(std::string path);
// Removes app_path + path: with a trailing '/' the empty folder (rmdir),
// otherwise the file or link (unlink). An empty path gives 2 at once.
int delete_file(std::string path);
// rename(base + from, base + to); 0 or the error number.
int rename_file(const std::string& base, const std::string& from, const std::string& to);

// Lists the folder wrk_path (normalised in place; it must end with a
// separator, else a fatal alert) into g_file, g_path_rel and g_file_type,
// keeping what opensave_takeit keeps, at most 2999 entries sorted byte by
// byte. Returns the count; a folder that cannot be opened lists as 0.
int opensave_getitems(int filter);
// Sets g_file_type[index] from the name's extension and answers 1 to keep
// the entry under `filter` (0 all visible, 1 folders, 13 images, N folders
// and type N), else 0.
int opensave_takeit(int index, int filter);

// Starts the program `app` with "-path" and `arg` (no arguments when `arg`
// is empty), then finishes up and ends this process. Returns only when the
// program could not be started, with the error number (the fork's, or the
// one that kept the program from running).
int launch_app(const std::string& app, const std::string& arg);

// Opens the folder `name` right in the open folder `dir_fd` for search
// (O_PATH), never through a link at the name. The descriptor, or -1 with
// errno set (20, ENOTDIR, or 40, ELOOP, when no folder stands there).
int open_child_folder(int dir_fd, const char* name);

// The names in the open folder `dir_fd` (which keeps its position), "."
// and ".." left out, and, when `keep` is given, only those it accepts, into
// *names. 0, or the error of opening or reading the folder (a folder that
// cannot be listed is never taken for an empty one).
int folder_entry_names(int dir_fd, std::vector<std::string>* names,
                       bool (*keep)(const char*) = nullptr);

// What a removal of a folder's contents may take.
struct tree_removal {
  // Asked for everything that is no folder, by its path below the folder
  // the removal began in ('/'-separated): true when it may go. Empty:
  // everything may go.
  std::function<bool(const std::string& rel)> may_remove;
  // Told after each thing went; a folder's path ends in '/'.
  std::function<void(const std::string& rel)> removed;
};
// Removes everything inside the open folder `dir_fd`, each folder after
// what it holds, never following a link (a link is removed itself). With
// `check_only` nothing is removed, and the answer says whether all of it
// may go. 0; 39 (ENOTEMPTY) when something may not go; or the error of the
// first step that failed (a folder that cannot be listed among them). *at
// (when given) then holds the path of what stayed or failed, below
// `dir_fd`.
int remove_folder_contents(int dir_fd, const tree_removal& how, bool check_only,
                           std::string* at = nullptr);

// ---- Zip archives --------------------------------------------------------

// Unpacks every entry of the archive `zip` below the folder `out_dir` (both
// taken after app_path): folders created, files written with their stored
// permission bits less the process's umask (set-id bits dropped) and time,
// symbolic links re-created, the "__MACOSX" tree skipped. Returns 0, or the code of the first failing entry (20001 the
// archive cannot be opened, 20002 an entry is short, 22 an entry that would
// land outside the folder or is malformed, an error number, or a zip layer
// code); entries before it stay on disk. A failed entry leaves what was at
// its path untouched.
//
// `first_name`, when given, receives the name of the first entry that was
// checked and unpacked (the "__MACOSX" tree not counted); it is left empty
// when there is none. With `use_name` set the first entry outside the
// "__MACOSX" tree is written under the name *first_name held at the call. `contain_dir`, when not empty, is a
// folder that must hold `out_dir` (else 22) and that link targets may point
// into (by default only `out_dir` itself); `out_dir` is then reached from it
// without following links.
int zip_to_file(std::string zip, std::string out_dir, std::string* first_name = nullptr,
                int use_name = 0, const std::string& contain_dir = std::string());

// A file or link unpacked under a temporary name, not yet in its place.
struct unpacked_temporary {
  std::string name;  // its name in the folder; "" when nothing was unpacked
  fd_owner file;     // a file: open for reading and writing, and held
  bool link = false;
};
// Unpacks the first entry of archive `zip` (taken after app_path) other
// than the "__MACOSX" tree into the open folder `dir_fd` under a new
// temporary name (kUnzipTempPrefix ...), with its stored permission bits
// and time; a file stays open and held by this run until `out` goes.
// `link_base` names `dir_fd` by its components below the folder that a
// link's target must stay inside. An entry that would unpack to more than
// `max_bytes` is refused with 27 (EFBIG), and nothing beyond that is ever
// written. 0, or as zip_to_file (22 also for a folder entry); nothing of
// the entry stays after a failure.
int zip_first_entry_to_temporary(std::string zip, int dir_fd,
                                 const std::vector<std::string>& link_base, long long max_bytes,
                                 unpacked_temporary* out);

// The names of the entries of archive `zip` (taken after app_path), in the
// archive's order, without unpacking anything. 0; 20001 when the archive
// cannot be opened; a zip layer code when its table of entries is damaged
// (the names read before the damage are kept).
int zip_entry_names(std::string zip, std::vector<std::string>* names);
// True for an entry of the "__MACOSX" tree that an archive made on a Mac
// carries beside its files: one whose first path component is exactly
// "__MACOSX". A file of the release whose name merely starts so is none.
bool zip_mac_tree_entry(const std::string& name);
// What the entries of archive `zip` unpack to, as its table of entries
// records it, counted up to just past `limit` (a larger archive gives
// limit + 1). The result is as for zip_entry_names; *total holds what was
// counted up to a damage.
int zip_unpacked_bytes(std::string zip, long long limit, long long* total);

// Writes a new archive `zip` holding the one file `source` (deflated), with
// its name, mode and modification time. 0, 20006 when the source cannot be
// read, 20003 when the archive cannot be created, or a zip writer code.
int file_to_zip(std::string source, std::string zip);
