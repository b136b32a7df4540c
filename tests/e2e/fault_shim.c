/* Faults of the machines and file systems the installer meets, put in front
 * of the C library with LD_PRELOAD for one process, chosen by environment
 * variables (each unset means "as the system does"):
 *
 *   VK_FAULT_FLOCK_PREFIXES  flock fails with ENOLCK on files whose path
 *                            begins with one of these ':'-separated folders
 *                            (a network file system without a lock service)
 *   VK_FAULT_OPENAT2         openat2 fails with this error number (a
 *                            container's filter answers EPERM, 1)
 *   VK_FAULT_RENAMEAT2       renameat2 fails with this error number
 *   VK_FAULT_CLOSE           close fails with this error number, after
 *                            closing, for files whose path holds
 *                            VK_FAULT_CLOSE_PATH (a late write error that a
 *                            network file system reports at close)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

static int env_errno(const char* name) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : 0;
}

/* The path of the open descriptor `fd`; "" when it has none. */
static void fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

int flock(int fd, int op) {
  static int (*real)(int, int) = NULL;
  if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  const char* prefixes = getenv("VK_FAULT_FLOCK_PREFIXES");
  if (prefixes && *prefixes) {
    char path[4096];
    fd_path(fd, path, sizeof path);
    const char* p = prefixes;
    while (*p) {
      const char* end = strchr(p, ':');
      const size_t len = end ? (size_t)(end - p) : strlen(p);
      if (len > 0 && strncmp(path, p, len) == 0) {
        errno = ENOLCK;
        return -1;
      }
      if (!end) break;
      p = end + 1;
    }
  }
  return real(fd, op);
}

long syscall(long number, ...) {
  static long (*real)(long, ...) = NULL;
  if (!real) real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
  va_end(ap);
  const int fault = env_errno("VK_FAULT_OPENAT2");
  if (number == SYS_openat2 && fault) {
    errno = fault;
    return -1;
  }
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int) = NULL;
  if (!real)
    real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  const int fault = env_errno("VK_FAULT_RENAMEAT2");
  if (fault) {
    errno = fault;
    return -1;
  }
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

int close(int fd) {
  static int (*real)(int) = NULL;
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  const int fault = env_errno("VK_FAULT_CLOSE");
  const char* want = getenv("VK_FAULT_CLOSE_PATH");
  if (fault && want && *want) {
    char path[4096];
    fd_path(fd, path, sizeof path);
    if (strstr(path, want)) {
      real(fd);
      errno = fault;
      return -1;
    }
  }
  return real(fd);
}
