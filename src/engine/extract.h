// Work on the disk around the downloads: verified unpacking of a file's
// archive into place, remembering the folders files were deleted from, and
// at the end removing those left empty and renaming the installation folder.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Outcomes of extract_and_delete_file and settle_waiting_link.
enum {
  kExtractInstalled = 0,   // unpacked, matched its signature, now in place
  kExtractBadArchive = 1,  // damaged, wrong entries, wrong content, or an
                           // entry the unpacker refuses: fetch again
  kExtractLocalFail = 2,   // the disk refused, or something that stays is
                           // in the way (alert raised, stg.inst_error set)
  kExtractLinkWaits = 3,   // a link whose target is not what the list signs
                           // yet: kept beside its place under a temporary
                           // name until the other files are in
  kExtractKept = 4         // verified, but what stands at its place stays
                           // (may_replace said no): nothing was installed
};

// What the scheduler tells the unpacking about the list. Paths are
// relative to the installation folder.
struct extract_context {
  // The list removes the file or link at this path (and the user agreed):
  // it may be cleared to make room for a folder or a file of the same name.
  std::function<bool(const std::string&)> list_removes;
  // Asked right before such a path is removed to make room, with the
  // folder it is removed from (open) and its name there; false keeps it
  // (and what needed the room cannot be made). None: it may always go.
  std::function<bool(const std::string& rel, int dir_fd, const std::string& name)> may_remove;
  // Told after such a path was removed to make room.
  std::function<void(const std::string&)> removed;
  // Asked once the unpacked file is verified and written out, right before
  // it replaces what stands at `name` in the open folder `dir_fd`, where the
  // rename then acts; false keeps what stands there (kExtractKept). None:
  // it may always be replaced.
  std::function<bool(int dir_fd, const std::string& name)> may_replace;
  // True once the user cancelled the installation (at a question asked
  // through may_remove or may_replace): the step then ends without a
  // message of its own.
  std::function<bool()> cancelled;
  // A link whose target does not match yet may wait (kExtractLinkWaits);
  // its temporary path is then in `waiting_link`.
  bool link_may_wait = false;
  std::string waiting_link;
  // Why the archive was rejected (kExtractBadArchive), in words.
  std::string rejection;
};

// Earlier runs let an unpacked file wait for its signature check under a
// hidden name beside its place: kPartTempPrefix, the process id, '-', a
// serial number. Now it waits under the unpacker's own temporary name; what
// earlier runs left under this one is still cleared.
extern const char kPartTempPrefix[];

// Installs the file `local` from the downloaded archive `zip`. The archive
// must hold exactly one entry besides "__MACOSX" ones, first in the archive,
// a file or link named as the last component of `local`. It is unpacked to a
// temporary name beside `local` (held by this run), its MD5 compared with
// `sig_want`, and only then written out, checked, and renamed over `local`
// (a write the file system reports only then fails the file). Every step
// acts through a descriptor of the folder it acts in, reached from the
// run's installation folder (install_root.h): a link of another user on the
// way is never gone through. Links may point only inside the installation
// folder (or inside the folder a followed link led to). Missing folders on
// the way are made; with `ctx`, a file the list removes that stands where a
// folder or the file must go is cleared first, and a folder where the file
// must go is removed when the list removes everything in it (never one of
// the folders that make the installation); a link where the file goes is
// replaced, and what it leads to is left alone. An entry the
// unpacker refuses (its name, its type, a link target that is absolute or
// leaves the folder, more than `max_bytes` when that is not negative) is
// the archive's fault; only the disk's own failures, and what stays in the
// way, are local failures. The archive is deleted whatever happens.
int extract_and_delete_file(const std::string& zip, std::string local,
                            const std::string& sig_want, extract_context* ctx = nullptr,
                            long long max_bytes = -1);

// Checks a link that was kept waiting at `temp` for the file `local`: in
// place when it now matches `sig_want` (kExtractInstalled, or
// kExtractLocalFail when it cannot be put there). Otherwise it keeps waiting
// (kExtractLinkWaits), or with `last_chance` is removed and counts as a
// rejected archive (kExtractBadArchive).
int settle_waiting_link(const std::string& temp, const std::string& local,
                        const std::string& sig_want, extract_context* ctx,
                        bool last_chance);

// True when `local` names something strictly below dest_dir_path by plain
// names only (no empty, "." or ".." component), whatever is on the disk.
bool path_below_dest(const std::string& local);

// The first link on the way from the run's installation folder to `local`
// that is not followed (it belongs to neither the effective user nor root,
// in the installation or on the way of a link that is followed): its path
// without a trailing '/', with its owner; "" when there is none. `rel`
// then holds the path, relative to the installation folder, of what
// stands in the way on the file's own path: that link, or the followed
// link whose target's way it is on.
std::string link_on_the_way(const std::string& local, std::string* rel = nullptr,
                            uid_t* owner = nullptr);

// Removes the file or link `local` below the run's installation folder, in
// its folder reached as every step reaches it. `may_remove`, when given, is
// asked right before, with that folder (open) and the name in it: false
// keeps what stands there (*kept set, 0). 0 or the error number: 22
// (EINVAL) for a path that is not below the folder; kErrLinkRefused when a
// link that is not followed is on the way (then named in `link` and
// `owner`, with `link_rel` as link_on_the_way gives it).
int remove_in_installation(
    const std::string& local, std::string* link = nullptr, std::string* link_rel = nullptr,
    uid_t* owner = nullptr,
    const std::function<bool(int dir_fd, const std::string& name)>& may_remove = nullptr,
    bool* kept = nullptr);

// Removes the link that waited for its target at `temp`, through the folder
// this run opened (whatever now stands at its path).
void discard_waiting_link(const std::string& temp);

// Tells the user that the folder `link` (its whole path), which `listed`
// needs, is a link of `owner` that is not followed: nothing is written
// through it. `listed` is a file or folder below the installation folder,
// or the installation folder (or a folder above it) when it is being
// opened or made. The first line says where the link stands: it is the
// installation folder itself, a folder on the way to it, or inside it
// (also on the way of a link of the user's there). The alert names the
// link, its owner and what the link says it leads to (read from the link),
// and advises choosing the folder it leads to as the destination, or
// removing only the link (inside, where the destination is right, only
// the latter).
void linked_folder_alert(const std::string& link, const std::string& listed, uid_t owner);

// This run's removal has just removed the file `local`: the folders
// between it and the installation folder that the run opened (that folder
// itself excluded) go to deleted_files, by their paths below it ending in
// '/'. A path not below that folder, or with no folder open, adds nothing.
void record_deleted_folders(const std::string& local);

// The end of every run that got to its files, complete or not: removes the
// folders recorded by its removals that are left empty, deepest first,
// while the installation folder is the one compared (run_installation),
// and forgets the record. The folders that make the installation and the
// standard folders stay, and so does a folder reached through a link (or
// a link itself): only folders the run's own removals emptied go.
void remove_emptied_folders();

// The end of a complete installation: remove_emptied_folders, then renames
// the installation folder to install_name when allowed.
void end_of_installation();

// True when install_name may name the installation folder: not empty, "."
// or "..", no separator and no control character.
bool install_name_ok(const std::string& name);
// Renames the installation folder to install_name when this_install_has_exes
// and stg.rename_folder are set and the name and folder are fit for it: not
// the root folder, nor the home folder of any user, and nothing of the new
// name there already (also where the system cannot rename without
// replacing in one step). Only the folder this run opened is renamed.
// dest_dir_path then names the new folder, in the same parent folder, and
// stays absolute. A refusal or a failure is logged with its cause. Returns
// the rename's result, or -1 when it was not tried.
int rename_install_folder();

// The home folders that are never renamed: HOME and every home folder of
// the password database by default; tests put their own list in its place.
using home_folders_fn = std::vector<std::string> (*)();
home_folders_fn set_home_folders_source(home_folders_fn fn);  // null restores the default
