// Temporaries held by the run that made them: their locks, their names,
// and their removal once no run holds them.
//
// A run holds an advisory lock on each temporary file it makes, from its
// creation until it is renamed into place or removed, and on the marker of
// its private temporary folder for as long as it runs. A lock is dropped
// when its holder ends however it ends, and it is seen from every pid
// namespace, so a clean-up takes what no live run holds. A run never waits
// for a lock: whoever opens a fresh temporary and locks it first cannot
// stall the run, which drops that temporary and makes another. Where the
// file system has no locks, and for links, which cannot be locked, the name
// tells which run made it: its process id, its pid namespace, the boot id
// of the machine it ran on, and that machine's identity.
//
// Files and links are made and removed in an open folder, never through a
// link at the name; nothing here throws.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "foundation/fd_owner.h"

// The ends of every temporary's name (new_temporary_name): hidden beside
// the files of its folder, and told from them by a clean-up.
extern const char kUnzipTempPrefix[];
extern const char kUnzipTempSuffix[];

// The error numbers that say a file system cannot lock at all (rather than
// that someone holds the lock).
bool lock_unavailable(int err);
// Locks the temporary file just created at `fd` (O_CREAT | O_EXCL) for
// this run, without waiting. 0, also where the file system has no locks
// (the file is then not held); 116 (ESTALE) when a clean-up removed it in
// the moment before the lock was taken; 11 (EAGAIN) when someone else who
// opened it holds a lock on it; or the error number. After ESTALE or
// EAGAIN the caller drops that file and makes another.
int hold_new_temporary(int fd);
// Makes the regular file `name` in the open folder `dir_fd` exclusively,
// never through a link at the name (`flags` O_RDWR or O_WRONLY, `mode`
// before the umask), and holds it (hold_new_temporary). 0 with its open
// descriptor in *file; otherwise the error number (17 when the name is
// taken, 116 and 11 as hold_new_temporary gives them), and nothing it made
// stays: a file someone else holds is removed while its name still leads
// to it.
int make_held_file(int dir_fd, const char* name, int flags, mode_t mode, fd_owner* file);
// Tests only: called with the folder and the name of each file that
// make_held_file has just made, before it is held. Returns the old hook.
using fresh_file_hook = void (*)(int dir_fd, const char* name);
fresh_file_hook set_fresh_file_hook(fresh_file_hook hook);
// The id of this process's pid namespace (the number the system shows in
// /proc/self/ns/pid); 0 when it cannot be read.
unsigned long long own_pid_namespace();
// The boot id of this machine (/proc/sys/kernel/random/boot_id, drawn anew
// at every start of the machine) as kBootIdLength lowercase hex digits
// without its dashes; "" when it cannot be read.
constexpr size_t kBootIdLength = 32;
const std::string& own_boot_id();
// The identity of this machine, which stays when it restarts (where the
// boot id changes): kMachineIdLength lowercase hex digits of an MD5 of its
// machine id, read from kMachineIdFiles (the first that holds one), hashed
// so that no name shows the id itself. "" when none can be read.
constexpr size_t kMachineIdLength = 16;
extern const char* const kMachineIdFiles[2];  // /etc/machine-id, /var/lib/dbus/machine-id
const std::string& own_machine_id();
// The identity as own_machine_id gives it, from the first of the `count`
// files at `files` that holds a machine id (32 lowercase hex digits, then
// a line end or nothing); "" when none does.
std::string machine_id_from(const char* const* files, size_t count);
// A new name for a temporary beside the files of a folder: kUnzipTempPrefix,
// the process id, '-', a serial number unique in this process, then '-' and
// own_pid_namespace() when known, after it '-' and own_boot_id() when known,
// after that '-' and own_machine_id() when known, and kUnzipTempSuffix.
std::string new_temporary_name();
// How many new names a temporary is tried under before it fails.
constexpr int kTemporaryTries = 100;
// Makes a regular file of mode 0600 (only this user may open it, so no one
// else can lock it first; the caller gives the file its own mode once it
// is whole) under a new temporary name in the open folder `dir_fd`,
// exclusively, and holds it for this run (make_held_file). 0 with its name
// and open descriptor (reading and writing); otherwise the error number
// (after kTemporaryTries names that were taken, taken away or held by
// someone else, the last cause: 17, 116 or 11), and nothing of it stays.
int make_temporary_file(int dir_fd, std::string* name, fd_owner* file);
// Makes the link `target` under a new temporary name in the open folder
// `dir_fd` (a link is never held: only its name tells its run). 0 with its
// name; otherwise the error number (17 after kTemporaryTries names that were
// taken), with *name empty.
int make_temporary_link(int dir_fd, const std::string& target, std::string* name);
// Decides for a clean-up that cannot ask a lock (a link, or a file system
// without locks) whether the run that made the temporary `name` (its status
// in `st`, not followed) has ended.
using run_ended_fn = bool (*)(const std::string& name, const struct stat& st);
// Removes the temporary `name` in the open folder `dir_fd` when no run
// holds it: a regular file is locked without waiting, and removed only
// while the lock is held and the name still leads to it; a link, or a file
// where the file system has no locks, only when `ended` says its run has
// ended. 0 when removed; 11 (EAGAIN) when a run holds it or may still;
// 22 (EINVAL) when it is neither a regular file nor a link; or the error
// number.
int remove_unheld_file(int dir_fd, const std::string& name, run_ended_fn ended = nullptr);

