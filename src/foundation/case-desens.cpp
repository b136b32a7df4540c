// Letter-case correction of paths against the disk, so that a path written
// with the wrong case still finds an existing file.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "foundation/qz_string.h"

int findPath(char* path) {
  struct stat st;
  if (stat(path, &st) == 0) return 0;

  char* p = path;
  while (*p) {
    DIR* dir;
    if (*p == '/') {
      ++p;
      dir = opendir("/");
    } else if (p != path) {
      // Open the prefix that ends just before the separator in front of p.
      p[-1] = '\0';
      dir = opendir(path);
      p[-1] = '/';
    } else {
      dir = opendir(".");
    }
    if (!dir) return 0;

    char* end = std::strchr(p, '/');
    const bool more = end != nullptr;
    if (more) *end = '\0';
    bool found = false;
    if (*p) {
      while (struct dirent* ent = readdir(dir)) {
        if (strcasecmp(ent->d_name, p) == 0) {
          std::memcpy(p, ent->d_name, std::strlen(p));
          found = true;
          break;
        }
      }
    }
    closedir(dir);
    if (!more) break;
    *end = '/';
    p = end + 1;
    if (!found) break;
  }
  return 0;
}
