// The preferences file: a header ("I", "8500 version") and one line per
// setting, "tag value". Read once at start-up, written once at an orderly
// end of the program.
#pragma once
#include <map>
#include <string>

#include "foundation/fd_owner.h"

// Version of the preferences file's header.
constexpr int kPrefVersion = 8500;
// Which list of settings IO_set reads or writes.
enum { kPrefWindowSet = 10, kPrefInstallerSet = 11 };
// File name of the installer's settings, in the per-user settings folder.
extern const char kPrefFileName[];  // "Velkaro Installer.prf"

// A tag file held for one read or one write. Read mode loads every
// "tag value" line of a file with a good header into `tags` (the last of
// repeated tags wins); a path that is not a regular file gives nothing.
// Write mode opens the global stream ouf through ouf_open on a new file
// beside the path, with the header, appends one line per call, and the
// destructor renames it over the path. The file replaced keeps its
// permission bits but the set-user and set-group bits (a new one is made
// 0600, less the umask). A path that is not a regular file, or a file that
// cannot be written, is left alone and the user is told (a message alert);
// the program goes on.
//
// A link on the path, at its end, or on the way of a link's target, is
// followed only when it belongs to the effective user or to root; through
// another user's link the file is neither read nor written (when writing,
// the user is told as above, the link and its owner named). A followed
// link whose target is missing is told in the log, once a run; when the
// folder it leads into is there, writing makes the file it names.
class scan_class {
 public:
  scan_class(const std::string& path, int mode);
  ~scan_class();
  scan_class(const scan_class&) = delete;
  scan_class& operator=(const scan_class&) = delete;

  // Read: true when the tag was read, *value set from its leading decimal
  // integer (0 without digits, clamped to the int range). Write: writes
  // "tag value" and answers false.
  bool int_io(int* value, const std::string& tag);
  // Read: the whole value text. Write: nothing for an empty text, nor for
  // one holding a line end, which would split the line.
  bool str_io(std::string* value, const std::string& tag);
  // As int_io for a decimal number written with six decimals; a value
  // that is not a finite number reads as 0.
  bool flt_io(float* value, const std::string& tag);

  int mode;  // 0 read, 1 write
  std::map<std::string, std::string> tags;

 private:
  void open_for_writing(const std::string& given);
  void keep_old_mode();
  std::string shown_;  // write: the path as the user is told it
  fd_owner dir_;       // write: the folder that holds the file
  std::string name_;   // write: the file's name in dir_
  std::string temp_;   // write: the name in dir_ of the file written beside it; "" when none
  fd_owner temp_fd_;   // write: that file, open while it is written
};

class pref_class {
 public:
  // Loads (write 0) or stores (write 1) set 11, the installer's settings,
  // or set 10, the window settings. Other set numbers do nothing. Loaded
  // installer settings are held to their ranges: an operating system
  // outside 1 to 5 becomes 3, a switch 0 or 1, at most four streams, and a
  // proxy port outside 1 to 65535 (number or text) means no proxy.
  void IO_set(int which, int write);
  // Does nothing.
  int IO_sta(int, int, std::string) { return 0; }
  // The file of a set: set 11 in the per-user settings folder (relative
  // "Resources:preferences:" without a home folder), set 10
  // "Resources:preferences:Res Brennick.prf".
  static std::string path_of(int which);
};

extern pref_class pref;

// The proxy port that a text names: its number when it is a whole number
// from 1 to kMaxPort (foundation/http.h), else 0 (no proxy).
int proxy_port_of(const std::string& text);

// Writes the installer's settings at the end of the program, but only
// once they were read in this run (so an early end never replaces the
// user's file with bare defaults) and not with "--fps_test".
void pref_store_at_exit();
// 1 once IO_set(11, 0) ran in this run.
extern int pref_installer_loaded;
// The link that leads nowhere last told in the log (its place, a line end
// and its target), so that the log tells it once a run.
extern std::string pref_dangling_link_told;
