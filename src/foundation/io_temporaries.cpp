// Temporaries held by the run that made them: their locks, their names and
// the removal of those no run holds.
#include "foundation/io_temporaries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "foundation/md5.h"
#include "foundation/qz_string.h"

const char kUnzipTempPrefix[] = ".vk-unzip-";
const char kUnzipTempSuffix[] = ".part";

bool lock_unavailable(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

int hold_new_temporary(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Someone who opened the file in the moment after its creation holds
    // it; waiting for them could last for ever.
    if (errno == EWOULDBLOCK) return EAGAIN;
    // A file system without locks: the run goes on without holding it, and
    // a clean-up judges such a file by the run its name names.
    if (lock_unavailable(errno)) break;
    return errno;
  }
  // A clean-up that took the file before the lock did has removed it; it
  // held its lock while it did, so once ours is granted the count is final.
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  return st.st_nlink > 0 ? 0 : ESTALE;
}

namespace {
std::atomic<fresh_file_hook> g_fresh_file_hook{nullptr};
}  // namespace

fresh_file_hook set_fresh_file_hook(fresh_file_hook hook) {
  return g_fresh_file_hook.exchange(hook);
}

int make_held_file(int dir_fd, const char* name, int flags, mode_t mode, fd_owner* file) {
  fd_owner fd(openat(dir_fd, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.fd < 0) return errno;
  if (const fresh_file_hook hook = g_fresh_file_hook.load()) hook(dir_fd, name);
  const int err = hold_new_temporary(fd.fd);
  if (err == 0) {
    *file = std::move(fd);
    return 0;
  }
  // Removed only while the name still leads to this file: a clean-up may
  // have taken it already, and the name be another's now.
  struct stat made, named;
  if (err != ESTALE && fstat(fd.fd, &made) == 0 &&
      fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && made.st_dev == named.st_dev &&
      made.st_ino == named.st_ino)
    unlinkat(dir_fd, name, 0);
  return err;
}

unsigned long long own_pid_namespace() {
  static const unsigned long long id = [] {
    char buf[64];
    const ssize_t n = readlink("/proc/self/ns/pid", buf, sizeof buf - 1);
    if (n <= 0) return 0ULL;
    buf[n] = '\0';
    const char* open = std::strchr(buf, '[');
    return open ? std::strtoull(open + 1, nullptr, 10) : 0ULL;
  }();
  return id;
}

const std::string& own_boot_id() {
  static const std::string id = [] {
    std::string hex;
    const fd_owner fd(open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
    char buf[64];
    const ssize_t n = fd.fd < 0 ? -1 : read(fd.fd, buf, sizeof buf);
    for (ssize_t i = 0; i < n && buf[i] != '\n'; ++i) {
      const char c = buf[i];
      if (c == '-') continue;
      if (!is_lower_hex(&c, 1)) return std::string();
      hex += c;
    }
    return hex.size() == kBootIdLength ? hex : std::string();
  }();
  return id;
}

const char* const kMachineIdFiles[2] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

std::string machine_id_from(const char* const* files, size_t count) {
  constexpr size_t kIdLength = 32;
  for (size_t i = 0; i < count; ++i) {
    const fd_owner fd(open(files[i], O_RDONLY | O_CLOEXEC));
    char buf[kIdLength + 2];
    const ssize_t n = fd.fd < 0 ? -1 : read(fd.fd, buf, sizeof buf);
    // "uninitialized" and an empty file, as a machine's first start may
    // leave them, are no id: the next file is asked.
    const bool whole = n == static_cast<ssize_t>(kIdLength) ||
                       (n == static_cast<ssize_t>(kIdLength) + 1 && buf[kIdLength] == '\n');
    if (!whole || !is_lower_hex(buf, kIdLength)) continue;
    // Keyed with the program's own text, so that the hash names this
    // machine to the installer alone.
    const std::string keyed = "velkaro:" + std::string(buf, kIdLength);
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(keyed.data()),
              static_cast<unsigned>(keyed.size()));
    MD5Final(&ctx);
    return md5_digest_text(ctx.digest).substr(0, kMachineIdLength);
  }
  return "";
}

const std::string& own_machine_id() {
  static const std::string id = machine_id_from(kMachineIdFiles, std::size(kMachineIdFiles));
  return id;
}

std::string new_temporary_name() {
  static std::atomic<unsigned> serial{0};
  std::string name = kUnzipTempPrefix + std::to_string(getpid()) + "-" + std::to_string(++serial);
  if (const unsigned long long ns = own_pid_namespace()) {
    name += "-" + std::to_string(ns);
    if (!own_boot_id().empty()) {
      name += "-" + own_boot_id();
      if (!own_machine_id().empty()) name += "-" + own_machine_id();
    }
  }
  return name + kUnzipTempSuffix;
}

int make_temporary_file(int dir_fd, std::string* name, fd_owner* file) {
  int err = EEXIST;
  for (int tries = 0; tries < kTemporaryTries && (err == EEXIST || err == ESTALE || err == EAGAIN);
       ++tries) {
    *name = new_temporary_name();
    // Held from its creation, so that no clean-up of another run takes it,
    // and no one else's to open: a user who could read the folder could
    // otherwise open it and lock it first, every time.
    err = make_held_file(dir_fd, name->c_str(), O_RDWR, 0600, file);
    if (err == 0) return 0;
  }
  name->clear();
  return err;
}

int make_temporary_link(int dir_fd, const std::string& target, std::string* name) {
  int err = EEXIST;
  for (int tries = 0; tries < kTemporaryTries && err == EEXIST; ++tries) {
    *name = new_temporary_name();
    err = symlinkat(target.c_str(), dir_fd, name->c_str()) == 0 ? 0 : errno;
  }
  if (err != 0) name->clear();
  return err;
}

int remove_unheld_file(int dir_fd, const std::string& name, run_ended_fn ended) {
  struct stat named;
  if (fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  auto still_there = [&](const struct stat& held) {
    struct stat now;
    return fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == held.st_dev && now.st_ino == held.st_ino;
  };
  if (S_ISLNK(named.st_mode)) {
    // A link cannot be locked: only a run known to have ended lets it go.
    if (!ended || !ended(name, named)) return EAGAIN;
    if (!still_there(named)) return EAGAIN;
    return unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
  }
  const fd_owner fd(
      openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) return errno == ELOOP ? EAGAIN : errno;
  struct stat held;
  if (fstat(fd.fd, &held) != 0) return errno;
  if (!S_ISREG(held.st_mode)) return EINVAL;
  if (flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return EAGAIN;
    if (!lock_unavailable(err)) return err;
    if (!ended || !ended(name, held)) return EAGAIN;
  }
  if (!still_there(held)) return EAGAIN;
  return unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
}
