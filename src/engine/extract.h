// Work on the disk around the downloads: verified unpacking of a file's
// archive into place, remembering the folders files were deleted from, and
// at the end removing those left empty and renaming the installation folder.
#pragma once
#include <string>

// Outcomes of extract_and_delete_file.
enum {
  kExtractInstalled = 0,   // unpacked, matched its signature, now in place
  kExtractBadArchive = 1,  // damaged, wrong entries or wrong content: fetch again
  kExtractLocalFail = 2    // the disk refused (alert raised, stg.inst_error set)
};

// The unpacked file waits for its signature check under a hidden name beside
// its place: kPartTempPrefix, the process id, '-', a serial number.
extern const char kPartTempPrefix[];

// Installs the file `local` from the downloaded archive `zip`. The archive
// must hold exactly one entry besides "__MACOSX" ones, first in the archive,
// a file or link named as the last component of `local`. It is unpacked to a
// temporary name beside `local`, its MD5 compared with `sig_want`, and only
// then renamed over `local`. Links may point only inside dest_dir_path. An
// entry the unpacker refuses to write (EINVAL: a link on the way, a link
// target leaving the folder) is a local failure, not a reason to fetch the
// archive again. The archive is deleted whatever happens.
int extract_and_delete_file(const std::string& zip, std::string local,
                            const std::string& sig_want);

// True when `local` names something strictly below dest_dir_path: no "." or
// ".." component, and no link among the folders that already exist on the
// way (the unpacker walks through none).
bool path_inside_dest(const std::string& local);

// Adds the folders between the deleted file `local` and dest_dir_path (that
// folder itself excluded) to deleted_files. Paths not below dest_dir_path
// add nothing.
void record_deleted_folders(const std::string& local);

// End of an installation: removes the recorded folders left empty (deepest
// first), then renames the installation folder to install_name when allowed.
void end_of_installation();

// True when install_name may name the installation folder: not empty, "."
// or "..", no separator and no control character.
bool install_name_ok(const std::string& name);
// Renames the installation folder to install_name when this_install_has_exes
// and stg.rename_folder are set and the name and folder are fit for it;
// dest_dir_path then names the new folder. Returns the rename's result, or
// -1 when it was not tried.
int rename_install_folder();
