// What runs of the installer that ended abruptly (killed, a crash, a power
// cut) leave behind: temporary files beside the files they were to replace
// in the installation folder, and the run's private temporary folder. A run
// holds a lock on each of them while it lives (see hold_new_temporary), so
// they are removed only once no run holds them, whatever pid namespace the
// run and the clean-up are in; anything that merely resembles them stays.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// ---- Temporary files in the installation folder ----------------------------

// Which run made a temporary or a private folder, as its name or marker
// tells it.
struct run_origin {
  pid_t pid = 0;
  unsigned long long ns = 0;  // the id of its pid namespace; 0 unknown
  std::string boot;           // its machine's boot id (own_boot_id); "" unknown
  std::string machine;        // its machine's identity (own_machine_id); "" unknown
};

// True when `name` is one of the installer's temporary file names, exactly
// as they are made (new_temporary_name) or as earlier runs made them:
//   kUnzipTempPrefix PID '-' SERIAL '-' NS '-' BOOT '-' MACHINE kUnzipTempSuffix
//   kUnzipTempPrefix PID '-' SERIAL '-' NS '-' BOOT kUnzipTempSuffix
//   kUnzipTempPrefix PID '-' SERIAL '-' NS kUnzipTempSuffix
//   kUnzipTempPrefix PID '-' SERIAL kUnzipTempSuffix
//   kPartTempPrefix PID '-' SERIAL
// where every number is plain decimal (no sign, no leading zero; PID and
// NS not 0, NS at most 2^64 - 1, SERIAL at most 2^32 - 1), BOOT is 32 and
// MACHINE kMachineIdLength lowercase hex digits. What the name tells goes
// to *origin.
bool temporary_file_origin(const std::string& name, run_origin* origin);
// The process id in `name` when it is one of those names; 0 for any other.
pid_t temporary_file_owner(const std::string& name);

// Whether the run `origin`, which last changed what has the status `st`,
// has certainly ended. For what cannot be locked: links, and files where
// the file system has no locks.
//
// Another machine's run is never judged ended: the folder is shared over
// the network, and a live run there has an id that names nothing here, in
// a namespace whose id is the same on every machine. The clock is no help
// either: another machine's clock and start need not agree with this one's.
//
// With a boot id, a run of this machine since its last start is judged by
// its process: its pid namespace is this process's own, and no process has
// its id now, or the one that has it started after `st` last changed. A run
// of this machine (its identity is own_machine_id) with another boot id
// ran before the machine last started, and has ended: nothing runs across
// a restart. Another identity is another machine's run. Without an
// identity (the names made before it was added, or a machine whose
// identity cannot be read), another boot id may be either, so such a run
// is not judged ended, and its links stay (its files, too, where nothing
// can be locked).
//
// Without a boot id (the older forms, or a machine whose boot id cannot be
// read), as before: ended when `st` last changed before this machine
// started, or by the process id as above.
bool run_has_ended(const run_origin& origin, const struct stat& st);
// run_has_ended for the temporary `name` by the run its name names; false
// for a name of no known form.
bool temporary_run_ended(const std::string& name, const struct stat& st);

// Removes the installer's temporary files that no run holds from the
// run's installation folder `root` and from every folder that holds a file
// of release_files, each reached from `root` as every step of a run
// reaches it (one name at a time, following only a link of the effective
// user or root, each on its target's way too), never above it. Only
// regular files and links directly in those folders are removed: a file
// when its lock can be had (or, where the file system has no locks, when
// its run has ended), a link when its run has ended. A listed file is
// never taken for a temporary. Every removal is logged. Returns the number
// removed. It reads only the files' paths, so it may run while other
// threads fill in their signatures.
class install_root;
int remove_dead_temporaries_of_release(const install_root& root);

// ---- Private temporary folders ---------------------------------------------

// A run's private folder is kRunFolderPrefix followed by kRunFolderRandom
// characters of mkdtemp, made with mode 0700 under one of run_temp_bases().
extern const char kRunFolderPrefix[];
constexpr size_t kRunFolderRandom = 6;
// The marker file in it that names the run. Its name holds a separator of
// the path notation, so no unpacked entry can ever take it. It holds the
// process id, the pid namespace as the system names it ("pid:[NS]"), the
// boot id and the machine's identity (as in temporary names), one a line:
//   "PID\npid:[NS]\nBOOT\nMACHINE\n"
// Earlier runs wrote no machine line, or no boot line either, and an empty
// namespace line where they could not read it; the boot line is written
// only after a namespace, the machine line only after a boot line.
extern const char kRunMarker[];

// Writes the marker of this process into the private folder `folder`
// (ending in '/' or not), opened by its name in the folder that holds it
// and never through a link at that name, and holds its lock until the
// process ends. 0; 40 (ELOOP) or 20 (ENOTDIR) when no folder stands at
// the name (a link included); 116 (ESTALE) when a clean-up removed the
// folder before the lock was taken, or someone else holds the marker (it
// is removed, and the folder when empty): the caller makes another
// folder; or an error number.
int write_run_marker(const std::string& folder);

// Removes under `base` the private folders that runs of this user left when
// they ended without removing them: a name of the run-folder form, a folder
// (not a link) owned by this user with mode 0700, holding a marker that no
// run holds (where the file system has no locks: whose run has ended, by
// run_has_ended for the run the marker names). Folders without a marker, or
// with one of no known form, stay. Returns the number of folders removed.
int remove_stale_run_folders(const std::string& base);

// Removes the folder `path` with everything in it, never following a link
// (a link inside is removed itself). 0 or the error number of the last step
// that failed.
int remove_tree(const std::string& path);
