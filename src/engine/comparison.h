// What the comparison of the list with the disk saw at every listed file's
// place, and the one rule that follows from it: a file is replaced or
// removed only while it still holds what the comparison saw there.
//
// The rule, step by step:
// - The comparison hashes the current version of every listed file where it
//   stands. Of a file it finds, it also keeps a record of what is cheap to
//   tell a file by: its device, inode, size, modification and change times,
//   taken from the status the digest reads anyway.
// - A record is kept only when it can tell a later write: the file's change
//   time lies at least one tick of its file system's clock before the
//   moment its status was taken. A second write within the same tick could
//   leave every time as it was. The tick is 2 s for a file whose times carry
//   no part of a second (file systems that stamp whole seconds, some of them
//   in steps of two), else 100 ms. The moment is read before the status, so
//   a file that takes long to hash is not trusted any sooner for it.
// - Right before a step replaces or removes what stands at a listed file's
//   place, it looks at that name in the very folder it then renames or
//   removes in, through the descriptor it acts through, without following a
//   link at the name. Nothing there: nothing of the user's can be lost. A
//   file whose kept record still matches is what was compared. Otherwise
//   its bytes are read (through a link at the name as the comparison read
//   it): the bytes that were compared, or those of any listed version of
//   the file, are no change of the user's.
// - A file that changed is asked about with the question the decisions ask
//   (mode 0 overwrite, 1 delete). Each file is asked about once per
//   installation, and an answer for a whole folder holds for the rest of
//   it. Where nobody can be asked, the file stays.
//
// What the comparison saw is forgotten whenever a list is read; the
// answers when an installation starts.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class install_root;

// ---- Taking the records (the comparison) ------------------------------------

// What stands at one listed file's place, as the comparison tells it.
struct place_look {
  std::string sig = "NONE";  // as sig_have takes it: an MD5, "NONE", kSigUnreadable or kSigLoop
  bool record = false;   // `st` is kept: it can tell a later write
  struct stat st {};
  std::string loop;      // with kSigLoop: the link where the loop begins (its whole path)
};
// Looks at the place of the listed path `listed_path` below `root`: a file
// there is hashed, its status read first; "NONE" for nothing there (or a
// folder, or behind a link that is not followed). Safe on any thread.
place_look look_at_place(const install_root& root, const std::string& listed_path);

// Forgets what the last comparison saw and prepares for one of `files`
// listed files hashed by `threads` threads, `root` null when no folder
// stands at the destination.
void comparison_begin(unsigned threads, size_t files, bool root);
// Notes what thread `thread` saw of file `file`. Each thread notes its own
// files, in list order; only that thread writes its notes.
void comparison_note(unsigned thread, size_t file, const place_look& look);
// Once every thread ended.
void comparison_end();
// Forgets what the last comparison saw: reading a list does this first.
void forget_comparison();

// True when a status `st` taken at `taken_ns` (the wall clock, as
// comparison_now_ns reads it) can tell a later write: its change time lies
// at least comparison_tick_ns(st) before then.
bool record_can_tell(const struct stat& st, int64_t taken_ns);
// The tick of the clock that stamped `st`: 2 s when its times carry no part
// of a second, else 100 ms.
int64_t comparison_tick_ns(const struct stat& st);
// The wall clock, in nanoseconds, as the file systems stamp times.
int64_t comparison_now_ns();

// A listed file behind a loop, and the link where the loop begins.
struct compared_loop {
  size_t file;
  std::string link;
};
// The files the last comparison found behind a loop, in list order.
const std::vector<compared_loop>& compared_loops();

// ---- The check, where a step acts -------------------------------------------

// True when what stands at `name` in the open folder `dir_fd` (where the
// step is about to rename over or remove it) is not what the comparison saw
// at the place of listed file `file`, and the comparison would have asked
// about it: other bytes than it hashed, or anything where it found nothing,
// unless they are the bytes of a listed version of the file. Nothing there
// now is no change. A file it cannot read counts as changed.
bool changed_since_comparison(size_t file, int dir_fd, const std::string& name);

// What a step may do with the place of a listed file.
enum act_verdict {
  kActOn,        // it holds what was compared (or nothing), or the user lets it go
  kKeepChanged,  // it changed since, and the user keeps it
  kKeepUnasked,  // it changed since, and nobody could be asked: it stays
  kCancelled,    // it changed since, and the user cancelled the installation
};
// The rule at one step: whether the file at `name` in `dir_fd`, the place
// of listed file `file`, may be replaced (mode 0) or removed (mode 1) now.
// A file that changed since the comparison is asked about once; a later
// call for it gives the same verdict. `fresh` (when given) is set when this
// call decided it, so the caller records the outcome once. A file kept, or
// a cancel, is logged.
act_verdict may_act_on(size_t file, int mode, int dir_fd, const std::string& name,
                       bool* fresh = nullptr);
// A new installation starts with no answers.
void forget_changed_answers();

// ---- Test seams ---------------------------------------------------------------

// The clock the records are judged by, and how the file system shows a
// status (say, stamped in whole seconds): every status the rule reads,
// at the comparison and at a check, passes through `stamped`. Either may be
// null. Read by the comparison's hashing threads too.
struct comparison_clock_seam {
  int64_t (*now_ns)();
  void (*stamped)(struct stat* st);
};
// Null puts the real clock back; the previous seam is returned.
const comparison_clock_seam* set_comparison_clock(const comparison_clock_seam* seam);
