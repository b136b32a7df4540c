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
#include <string>
#include <vector>

#include "foundation/fd_owner.h"

// ---- Result codes and their texts ----------------------------------------

constexpr int kErrZipOpen = 20001;     // the archive cannot be opened
constexpr int kErrZipShort = 20002;    // an entry yields fewer bytes than recorded
constexpr int kErrZipCreate = 20003;   // the archive cannot be created
constexpr int kErrFileRead = 20006;    // a file cannot be opened to read it
constexpr int kErrNetAlloc = 20009;    // a transfer that has no connection
constexpr int kErrNetResolve = 20011;  // a host name cannot be resolved

struct err_msg_struct {
  int code;
  const char* text;  // null in the row that ends the table
};
// The user's text of every known code, ended by a row with a null text.
extern const err_msg_struct kErrMsgs[];

// The user's text for `code`; "Unknown error occurred (<code>)" for a code
// the table does not hold (0 among them; the zip layer's codes that a
// damaged archive gives are held).
std::string error_str(int code);
// 1 when a result of make_folder is to be shown to the user (neither 0 nor
// 17, the folder already being there), else 0.
int show_make_dir_err(int code);
// Deletion failures are never shown to the user: always 0.
int show_del_err(int code);

// Where the latest failing file or archive operation failed: a source file
// name ("" before any failure) and line (-1 before any failure). Never
// cleared on success; the archive operations print it in their log reports.
const char* io_err_file();
int io_err_line();

// ---- Files and folders ---------------------------------------------------

// Creates the folder `path` (one trailing '/' ignored) with permission bits
// `mode` (0755 unless given) before the umask; only the last component is
// created. 0, or the error number (17 when it exists, 2 when a parent is
// missing).
int make_folder(const std::string& path, unsigned mode = 0755);
// app_path + path is a regular file or a folder that can be opened for
// reading; a pipe, socket or device is not (and is not waited for).
bool file_exists(std::string path);
// The size in bytes of what stands at `path` (a link itself, not followed);
// -1 when nothing does.
long long file_bytes(const std::string& path);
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

// ---- Walking down a folder tree without following links -----------------
// Every step that makes, writes, renames or removes something inside the
// installation acts through a descriptor of the folder it acts in, reached
// from the installation folder one name at a time without following a
// link: a folder swapped for a link while a step runs is never gone
// through, and a name checked is the name used.

// The components of a name whose separators are already '/'.
std::vector<std::string> split_components(const std::string& s);
// True when every component names something below a folder: there is at
// least one, and none is empty (which also refuses an absolute name), "."
// or "..".
bool components_are_plain(const std::vector<std::string>& parts);

// Where a walk down from a folder stands: the deepest folder entered and
// how many components lead there from where the walk began.
struct folder_walk {
  fd_owner at;
  size_t depth = 0;
};
// Starts a walk at the open folder `base_fd` (the descriptor is duplicated).
// 0 or the error number.
int start_walk(int base_fd, folder_walk& walk);
// Goes on down parts[walk.depth..count), one component at a time. 0 when
// it got there; otherwise the walk stays in the deepest folder it entered
// and the answer says why parts[walk.depth] could not be entered: 22
// (EINVAL) it is a link, 2 it is missing, 20 it is no folder, or another
// error number. So a caller may mend that one component and go on.
int walk_down(folder_walk& walk, const std::vector<std::string>& parts, size_t count);
// Opens the folder parts[0..count) below the open folder `base_fd`, never
// following a link (in one call where the kernel resolves a whole path
// beneath a folder, else one component at a time); `out` then holds it. 0,
// or as walk_down, with the index of the component that could not be
// entered in *failed_at when given.
int open_folder_below(int base_fd, const std::vector<std::string>& parts, size_t count,
                      fd_owner& out, size_t* failed_at = nullptr);
// Opens for reading the file at `rel` ('/'-separated) below the open folder
// `base_fd`, following links only as long as they stay below it (where the
// kernel cannot resolve beneath a folder, links are followed as the system
// does: a read, never a write). 0 or the error number.
int open_file_beneath(int base_fd, const std::string& rel, fd_owner& out);
// Tests only: false makes open_folder_below walk one component at a time,
// as on a kernel without the beneath-resolution call. Returns the old value.
bool set_resolve_beneath_allowed(bool allowed);

// The names in the open folder `dir_fd` (which keeps its position), "."
// and ".." left out, and, when `keep` is given, only those it accepts.
std::vector<std::string> folder_entry_names(int dir_fd, bool (*keep)(const char*) = nullptr);

// ---- Temporaries held by their run ---------------------------------------
// A run holds an advisory lock on each temporary file it makes, from its
// creation until it is renamed into place or removed, and on the marker of
// its private temporary folder for as long as it runs. A lock is dropped
// when its holder ends however it ends, and it is seen from every pid
// namespace, so a clean-up takes only what no live run holds.

// Locks the temporary file just created at `fd` (O_CREAT | O_EXCL) for
// this run. 0; 116 (ESTALE) when a clean-up removed it in the moment
// before the lock was taken (the caller makes another), or the error number.
int hold_new_temporary(int fd);
// Removes the regular file `name` in the open folder `dir_fd` when no run
// holds it: it is locked without waiting, and removed only while the lock
// is held and the name still leads to it. 0 when removed; 11 (EAGAIN)
// when a run holds it; 22 (EINVAL) when it is no regular file; or the
// error number.
int remove_unheld_file(int dir_fd, const std::string& name);

// ---- Zip archives --------------------------------------------------------

// A file is unpacked first under a hidden temporary name beside its place:
// kUnzipTempPrefix, the process id, '-', a serial number, kUnzipTempSuffix.
extern const char kUnzipTempPrefix[];
extern const char kUnzipTempSuffix[];

// Unpacks every entry of the archive `zip` below the folder `out_dir` (both
// taken after app_path): folders created, files written with their stored
// permission bits and time, symbolic links re-created, the "__MACOSX" tree
// skipped. Returns 0, or the code of the first failing entry (20001 the
// archive cannot be opened, 20002 an entry is short, 22 an entry that would
// land outside the folder or is malformed, an error number, or a zip layer
// code); entries before it stay on disk. A failed entry leaves what was at
// its path untouched.
//
// `first_name`, when given, receives the name of the first entry that was
// checked and unpacked (the "__MACOSX" tree not counted); it is left empty
// when there is none. With `use_name` set the first entry is written under
// the name *first_name held at the call. `contain_dir`, when not empty, is a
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
// What the entries of archive `zip` unpack to, as its table of entries
// records it, counted up to just past `limit` (a larger archive gives
// limit + 1). The result is as for zip_entry_names; *total holds what was
// counted up to a damage.
int zip_unpacked_bytes(std::string zip, long long limit, long long* total);

// Writes a new archive `zip` holding the one file `source` (deflated), with
// its name, mode and modification time. 0, 20006 when the source cannot be
// read, 20003 when the archive cannot be created, or a zip writer code.
int file_to_zip(std::string source, std::string zip);
