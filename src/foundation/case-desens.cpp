// Letter-case correction of paths against the disk, so that a path written
// with the wrong case still finds an existing file.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "foundation/qz_string.h"

namespace {

// Searches the folder `folder` for an entry equal to `name` ignoring case
// and copies the first one the folder lists over `name` (same length).
bool match_in_folder(const char* folder, char* name) {
  DIR* dir = opendir(folder);
  if (!dir) return false;
  bool found = false;
  while (struct dirent* ent = readdir(dir)) {
    if (strcasecmp(ent->d_name, name) == 0) {
      std::memcpy(name, ent->d_name, std::strlen(name));
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

int findPath(char* path) {
  struct stat st;
  if (stat(path, &st) == 0) return 0;

  char* p = path;
  while (*p) {
    // The folder to search: the root, the prefix before p, or the current one.
    char* sep_before = nullptr;
    const char* folder = ".";
    if (*p == '/') {
      ++p;
      folder = "/";
    } else if (p != path) {
      sep_before = p - 1;
    }

    char* end = std::strchr(p, '/');
    const bool more = end != nullptr;
    if (more) *end = '\0';
    bool found = false;
    if (*p) {
      // A component that exists as written is kept: only a missing one is
      // looked up, so a folder is never swapped for a sibling whose name
      // differs only in case.
      found = lstat(path, &st) == 0;
      if (!found) {
        if (sep_before) {
          *sep_before = '\0';
          found = match_in_folder(path, p);
          *sep_before = '/';
        } else {
          found = match_in_folder(folder, p);
        }
      }
    }
    if (!more) break;
    *end = '/';
    p = end + 1;
    if (!found) break;
  }
  return 0;
}
