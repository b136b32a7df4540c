// Walking down a folder tree, and opening what lies in it, without being
// led astray by links.
//
// Every step that makes, writes, renames or removes something inside the
// installation acts through a descriptor of the folder it acts in, reached
// from the installation folder one name at a time: a folder swapped for a
// link while a step runs is never gone through, and a name checked is the
// name used. A link on the way is followed only when the walk trusts its
// owner (link_trust_fn); it is checked on the link itself, and its target
// read from that same link, so nothing swapped in meanwhile is followed.
// The target is walked the same way, one name at a time from the link's
// own folder (or from '/'): every link met on it, wherever it stands, is
// followed only when the walk trusts its owner too. Folders on the way are
// opened for search only (O_PATH), as the kernel crosses them; a folder is
// opened for reading only where it is listed. Where the kernel can resolve
// a path beneath a folder without links, one call does the walk.
//
// The installation folder itself, and the settings file, are reached by
// the same walk from '/' or the current folder (open_trusted,
// open_trusted_place): one walker follows every link, wherever it is met.
//
// The walks and openings answer 0 or an error number; nothing here throws.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "foundation/fd_owner.h"
#include "foundation/io_errors.h"

// The components of a name whose separators are already '/'.
std::vector<std::string> split_components(const std::string& s);
// True when every component names something below a folder: there is at
// least one, and none is empty (which also refuses an absolute name), "."
// or "..".
bool components_are_plain(const std::vector<std::string>& parts);
// parts[0..count) joined by '/'.
std::string join_components(const std::vector<std::string>& parts, size_t count);

// Whose links a walk follows. A link of anyone else is never followed,
// except by open_beneath while it stays below the folder it is bounded to.
using link_trust_fn = bool (*)(uid_t owner);
// The effective user's own links.
bool link_of_effective_user(uid_t owner);
// The effective user's links and root's (root can write anywhere already).
bool link_of_effective_user_or_root(uid_t owner);
// Links followed one after another at most, as the kernel allows.
constexpr int kMaxLinkHops = 40;

// A link that a walk met and did not follow, as the user is shown it.
struct refused_link {
  std::string path;  // where it stands, no trailing '/': below the walk's shown folder, or absolute
  uid_t owner = 0;
};
// A link that a walk followed to a target that is not there: nothing
// stands at a name on that target's way (or at its end).
struct dangling_link {
  std::string path;    // where it stands, as refused_link::path
  std::string target;  // what it says it leads to, as read from it
};
// The target of the link `name` in the folder `dir_fd` (AT_FDCWD: the
// current folder; "" with a descriptor of the link itself, opened O_PATH).
// 0; 2 for an empty target; 36 for one longer than a path may be; or the
// error number.
int read_link_target(int dir_fd, const char* name, std::string* target);
// The owner of a link as the user is shown it: "the user NAME (id N)", or
// "the user id N" when no account has that id.
std::string link_owner_shown(uid_t owner);

// Opens `path`, an absolute path from '/' or a relative one from the
// folder `from_fd` (AT_FDCWD: the current folder), following a link on the
// way (and at its end) only when `trust` accepts its owner, each link of a
// target as well: with `flags` < 0 a folder, for search (O_PATH);
// otherwise the file with `flags` (O_CLOEXEC is added). `shown` is how the
// user is shown `from_fd`. 0; kErrLinkRefused for a link that is not
// followed (named in `refused` when given); ELOOP after kMaxLinkHops links
// (links in a loop); or the error number (2 missing, 20 something on the
// way is no folder).
int open_trusted(int from_fd, const std::string& path, int flags, link_trust_fn trust,
                 fd_owner& out, refused_link* refused = nullptr, const std::string& shown = "");
// Finds the place that `path` names, walked as open_trusted walks it, for
// making or replacing what stands there: a link at the end is followed too
// (when `trust` accepts its owner, and that of every link on its target's
// way), up to the first name that is no link or names nothing yet. `dir`
// then holds the folder that name is in (for search), and `name` the name.
// 0; kErrLinkRefused for a link that is not followed (named in `refused`
// when given); ELOOP after kMaxLinkHops links; EISDIR when the path, or a
// link's target, ends in no name ("/", ".."); or the error number.
// When a followed link leads nowhere, whether the walk still found the
// place (the name its target ends in is missing, its folder there) or not
// (2, a folder on the target's way is missing), that link is named in
// `dangling` (when given); of links leading one to another, the last,
// whose own target is missing.
int open_trusted_place(int from_fd, const std::string& path, link_trust_fn trust, fd_owner& dir,
                       std::string& name, refused_link* refused = nullptr,
                       const std::string& shown = "", dangling_link* dangling = nullptr);

// Where a walk down from a folder stands.
struct folder_walk {
  fd_owner at_fd;    // the deepest folder entered (for search only)
  size_t depth = 0;  // how many components lead there from where the walk began
  // The folder that a link met below must stay inside: where the walk
  // began (contain_fd holds nothing), or the folder that the last followed
  // link led to (held here), entered after contain_depth components.
  fd_owner contain_fd;
  size_t contain_depth = 0;
  int hops = 0;  // links followed
  // How the user is shown the folder the walk began in (no trailing '/'),
  // given by the walk's starter; links are named below it.
  std::string shown;
  // Set when the component that stopped the walk is a link.
  bool at_link = false;
  // The link that was not followed, when one stopped the walk
  // (kErrLinkRefused): that component itself, or a link on the way of its
  // target.
  refused_link refused;
  // When the links that begin at the component that stopped the walk lead
  // round in a loop (ELOOP): that component, as the user is shown it.
  std::string loop_link;
};
// Starts a walk at the open folder `base_fd` (the descriptor is duplicated),
// keeping walk.shown. 0 or the error number.
int start_walk(int base_fd, folder_walk& walk);
// Goes on down parts[walk.depth..count), one component at a time, following
// a link to a folder only when `trust` accepts its owner and that of every
// link on its target's way (never without one). 0 when it got there;
// otherwise the walk stays in the deepest folder it entered, and the
// answer says why parts[walk.depth] could not be entered: kErrLinkRefused
// a link on the way that is not followed (walk.refused; at_link set), 2 it
// is missing, 20 it is no folder (at_link set for a followed link whose
// target is missing or no folder, with 2 or 20), 40 (ELOOP) too many
// links, that is links in a loop (walk.loop_link names the link where
// they begin), or the error of the system as it came (13 for a folder that
// cannot be entered, say). When the name changes between the attempt and
// a look at it, the look decides, and a folder it found is the one
// entered. So a caller may mend that one component and go on.
int walk_down(folder_walk& walk, const std::vector<std::string>& parts, size_t count,
              link_trust_fn trust = nullptr);
// Opens the folder parts[0..count) below the open folder `base_fd` into
// `walk` (walk.at_fd), as walk_down does: in one call where the kernel
// resolves a path beneath a folder without links, else, or when a link or
// a failure is on the way, one component at a time.
int walk_below(int base_fd, const std::vector<std::string>& parts, size_t count,
               folder_walk& walk, link_trust_fn trust = nullptr);
// The same without following any link; `out` then holds the folder, and
// *failed_at (when given) the index of the component that could not be
// entered.
int open_folder_below(int base_fd, const std::vector<std::string>& parts, size_t count,
                      fd_owner& out, size_t* failed_at = nullptr);
// Opens `rel` ('/'-separated) below the open folder `base_fd` with `flags`
// (O_RDONLY and the like; O_CLOEXEC is added), following links only as long
// as they stay below it. With `trust`, a link on the way (not at the end of
// `rel`) that leads out of the folder and whose owner `trust` accepts counts
// as the folder it leads to (its target walked as open_trusted walks it),
// and ".." never leaves such a folder. `shown` is how the user is shown
// `base_fd`. 0; 18 (EXDEV) for an empty or absolute `rel`, a ".." above the
// folder, or a link that leads out and is not followed where no `trust` is
// given or at the end of `rel`; kErrLinkRefused for a link that `trust`
// refuses (named in `refused` when given), as every walk answers one; 40 (ELOOP)
// after kMaxLinkHops links; or the error number.
int open_beneath(int base_fd, const std::string& rel, int flags, fd_owner& out,
                 link_trust_fn trust = nullptr, refused_link* refused = nullptr,
                 const std::string& shown = "");
// Opens `rel` below `base_fd` with `flags` in one call when no link at all
// is on its way (nor at its end). 0; 40 (ELOOP) when a link is met; 38
// (ENOSYS) when the kernel cannot resolve so (the caller walks instead); or
// the error number (2 when a name on the way is missing).
int open_without_links(int base_fd, const std::string& rel, int flags, fd_owner& out);
// open_beneath for reading, without waiting on a pipe or taking a terminal.
int open_file_beneath(int base_fd, const std::string& rel, fd_owner& out,
                      link_trust_fn trust = nullptr, refused_link* refused = nullptr,
                      const std::string& shown = "");
// Tests only: false makes the walks go one component at a time, as on a
// kernel without the beneath-resolution call. Returns the old value.
bool set_resolve_beneath_allowed(bool allowed);
