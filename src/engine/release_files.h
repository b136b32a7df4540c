// The directory list in memory: one inner vector per listed file, holding
// that file's versions in list order; the last one is the current version.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct file_version_struct {
  int32_t kind_flag = 0;   // clamped to 0..1
  int32_t os_code = 0;     // operating-system code, clamped to 0..6
  int32_t aux_number = 0;  // stored as read; nothing reads it
  float zip_kb = 0;        // size of the file's archive on the server
  float disk_kb = 0;       // size of the installed file
  std::string sig_want;    // MD5 hex of this version, or "GONE"
  std::string sig_have;    // MD5 hex of the local file, or "NONE" (current version only)
  std::string path;        // relative path; its first component is the release's top folder
  int32_t up_to_date = 0;  // sig_have == sig_want
  int32_t to_download = 0;
  int32_t to_delete = 0;
};

// Operating-system codes of os_code and stg.download_os.
enum {
  kOsAll = 0,
  kOsMac = 1,
  kOsWindows = 2,
  kOsLinuxGeneric = 3,
  kOsLinuxP3 = 4,
  kOsLinuxAthlon = 5,
  kOsAnyLinux = 6
};

extern std::vector<std::vector<file_version_struct>> release_files;
// Folders of deleted files, removed at the end when left empty.
extern std::set<std::string> deleted_files;
// Set when a needed file is specific to one operating system; never cleared.
extern int this_install_has_exes;
