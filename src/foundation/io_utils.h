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
// the table does not hold (0 and the zip layer's codes among them).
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

// The components of a name whose separators are already '/'.
std::vector<std::string> split_components(const std::string& s);
// True when every component names something below a folder: there is at
// least one, and none is empty (which also refuses an absolute name), "."
// or "..".
bool components_are_plain(const std::vector<std::string>& parts);
// Opens the folder parts[0..count) below the open folder `base_fd`, one
// component at a time, never following a link; `out` then holds it. 0, or
// 22 (EINVAL) when a component is a link, 2 when one is missing, 20 when
// one is a file.
int open_folder_below(int base_fd, const std::vector<std::string>& parts, size_t count,
                      fd_owner& out);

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
