// Zip archives: unpacking them and writing a one-file archive.
//
// An archive comes from the network, so every entry is treated as hostile:
// its name must stay inside the output folder without passing through any
// symbolic link, a link it creates may only point inside the containment
// folder, and a file is written beside its target under a held temporary
// name (io_temporaries.h) and renamed over it only once every byte arrived
// and matched its checksum, so a failed entry never costs the file that was
// there before.
//
// Paths are taken after app_path, in the program's notation (':', '\' and
// '/' all separate folders, see set_dir_chars), and normalised before use.
// Results are 0, an error number, one of the program's codes or a zip
// layer code (io_errors.h); nothing here throws.
#pragma once
#include <string>
#include <vector>

#include "foundation/fd_owner.h"

// Unpacks every entry of the archive `zip` below the folder `out_dir` (both
// taken after app_path): folders created, files written with their stored
// permission bits less the process's umask (set-id bits dropped) and time,
// symbolic links re-created, the "__MACOSX" tree skipped. Returns 0, or
// the code of the first failing entry (20001 the archive cannot be opened,
// 20002 an entry is short, 22 an entry that would land outside the folder
// or is malformed, an error number, or a zip layer code); entries before it
// stay on disk. A failed entry leaves what was at its path untouched.
//
// `first_name`, when given, receives the name of the first entry that was
// checked and unpacked (the "__MACOSX" tree not counted); it is left empty
// when there is none. With `use_name` set the first entry outside the
// "__MACOSX" tree is written under the name *first_name held at the call.
// `contain_dir`, when not empty, is a folder that must hold `out_dir` (else
// 22) and that link targets may point into (by default only `out_dir`
// itself); `out_dir` is then reached from it without following links.
int zip_to_file(std::string zip, std::string out_dir, std::string* first_name = nullptr,
                int use_name = 0, const std::string& contain_dir = std::string());

// A file or link unpacked under a temporary name, not yet in its place.
struct unpacked_temporary {
  std::string name;  // its name in the folder; "" when nothing was unpacked
  fd_owner file;     // a file: open for reading and writing, and held
  bool link = false;
  // Why the entry was refused, in words, when the refusal is about the
  // entry itself (a link whose target may not be, a folder, a bad name).
  std::string refusal;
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
