// Files and folders: by path from the program's folders, and through the
// descriptor of an open folder.
#include "foundation/io_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/fd_owner.h"
#include "foundation/io_errors.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"

// ---- By path ---------------------------------------------------------------

namespace {

std::string normalised(std::string path) {
  set_dir_chars(path);
  return path;
}

// Normalises `path` in place for an operation that answers with a code: a
// path longer than the program's paths can be is ENAMETOOLONG, not the end
// of the program. 0 or ENAMETOOLONG.
int normalise(std::string& path) {
  if (path.size() >= static_cast<size_t>(kPathBufSize)) return ENAMETOOLONG;
  set_dir_chars(path);
  return 0;
}

void cut_one_slash(std::string& path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
}

}  // namespace

int make_folder(const std::string& path, unsigned mode) {
  std::string p = path;
  if (normalise(p) != 0) {
    IO_ERR_HERE();
    return ENAMETOOLONG;
  }
  cut_one_slash(p);
  if (mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    IO_ERR_HERE();
    return err;
  }
  return 0;
}

bool file_exists(std::string path) {
  const std::string p = normalised(app_path + path);
  // Without waiting: a named pipe at the path must not block the caller.
  const int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool readable = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  close(fd);
  return readable;
}

bool dir_exists(std::string path) {
  std::string p = normalised(app_path + path);
  cut_one_slash(p);
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int delete_file(std::string path) {
  std::string p = app_path + path;
  if (normalise(p) != 0) {
    IO_ERR_HERE();
    return ENAMETOOLONG;
  }
  if (p.empty()) return ENOENT;
  if (p.back() == '/') {
    p.pop_back();
    if (rmdir(p.c_str()) != 0) {
      const int err = errno;
      IO_ERR_HERE();
      return err;
    }
    return 0;
  }
  if (unlink(p.c_str()) != 0) {
    const int err = errno;
    IO_ERR_HERE();
    return err;
  }
  return 0;
}

int rename_file(const std::string& base, const std::string& from, const std::string& to) {
  std::string a = base + from;
  std::string b = base + to;
  if (normalise(a) != 0 || normalise(b) != 0) {
    IO_ERR_HERE();
    return ENAMETOOLONG;
  }
  if (rename(a.c_str(), b.c_str()) != 0) {
    const int err = errno;
    IO_ERR_HERE();
    return err;
  }
  return 0;
}

// ---- In an open folder ------------------------------------------------------

int open_child_folder(int dir_fd, const char* name) {
  // For search only: crossing a folder needs the right to search it, not
  // to read it, as when the kernel resolves a path.
  return openat(dir_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int folder_entry_names(int dir_fd, std::vector<std::string>* names, bool (*keep)(const char*)) {
  names->clear();
  const int own = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return errno;
  DIR* dir = fdopendir(own);
  if (!dir) {
    const int err = errno;
    close(own);
    return err;
  }
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (!e) {
      err = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!keep || keep(e->d_name)) names->emplace_back(e->d_name);
  }
  closedir(dir);
  if (err != 0) names->clear();
  return err;
}

namespace {

int remove_contents_below(int dir_fd, const std::string& prefix, const tree_removal& how,
                          bool check_only, std::string* at) {
  std::vector<std::string> names;
  if (const int err = folder_entry_names(dir_fd, &names)) {
    if (at) *at = prefix;
    return err;
  }
  for (const std::string& name : names) {
    const std::string rel = prefix + name;
    const fd_owner sub(open_child_folder(dir_fd, name.c_str()));
    if (sub.fd >= 0) {
      if (const int r = remove_contents_below(sub.fd, rel + "/", how, check_only, at)) return r;
      if (check_only) continue;
      if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        if (at) *at = rel + "/";
        return errno;
      }
      if (how.removed) how.removed(rel + "/");
      continue;
    }
    if (errno == ENOENT) continue;  // gone meanwhile
    if (errno != ENOTDIR && errno != ELOOP) {
      if (at) *at = rel;
      return errno;
    }
    if (how.may_remove && !how.may_remove(rel, dir_fd, name)) {
      if (at) *at = rel;
      return ENOTEMPTY;
    }
    if (check_only) continue;
    if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
      if (errno == ENOENT) continue;
      if (at) *at = rel;
      return errno;
    }
    if (how.removed) how.removed(rel);
  }
  return 0;
}

}  // namespace

int remove_folder_contents(int dir_fd, const tree_removal& how, bool check_only,
                           std::string* at) {
  return remove_contents_below(dir_fd, "", how, check_only, at);
}
