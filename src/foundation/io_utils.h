// Files and folders: made, tested, removed and renamed by path, and reached,
// listed and emptied through the descriptor of an open folder.
//
// Paths use the program's notation (':', '\' and '/' all separate folders,
// see set_dir_chars) and are normalised before every system call. The
// operations by path that answer with a code answer 0 or the system's error
// number, 36 (ENAMETOOLONG) for a path of more than 499 characters, and
// record where they failed (io_err_file, io_errors.h); file_exists and
// dir_exists, which have no code to give, raise the fatal "String too
// long!". The operations in an open folder answer the error number of the
// call that failed, and never follow a link at a name they act on. Nothing
// here throws.
#pragma once
#include <functional>
#include <string>
#include <vector>

// ---- By path -------------------------------------------------------------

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

// ---- In an open folder ----------------------------------------------------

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
  // the removal began in ('/'-separated), with the folder it stands in
  // (open) and its name there: true when it may go. Empty: everything may
  // go.
  std::function<bool(const std::string& rel, int dir_fd, const std::string& name)> may_remove;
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
