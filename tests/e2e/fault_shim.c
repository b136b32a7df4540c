/* Faults of the machines and file systems the installer meets, put in front
 * of the C library with LD_PRELOAD for one process, chosen by environment
 * variables (each unset means "as the system does"):
 *
 *   VK_FAULT_FLOCK_PREFIXES  flock fails with ENOLCK on files whose path
 *                            begins with one of these ':'-separated folders
 *                            (a network file system without a lock service)
 *   VK_FAULT_LOCK_TAKEN      before each of the first this many exclusive
 *   VK_FAULT_LOCK_TAKEN_PATH flock calls on files whose path holds this
 *                            text, the file is opened anew and a shared
 *                            lock taken on that opening and kept: as when
 *                            someone else opened a fresh file and locked it
 *                            first (flock tells two openings of a file
 *                            apart as it tells two processes apart)
 *   VK_FAULT_OPENAT2         openat2 fails with this error number, from a
 *                            seccomp filter as a container's answers (EPERM,
 *                            1); the process and its children keep it
 *   VK_FAULT_RENAMEAT2       renameat2 fails with this error number
 *   VK_FAULT_RENAMEAT_TO     renameat to a new name equal to this fails with
 *   VK_FAULT_RENAMEAT_ERRNOS the error numbers of this ','-separated list,
 *                            one call after another, then does as the
 *                            system does (a folder that came to the name,
 *                            then a full disk, say)
 *   VK_FAULT_CLOSE           close fails with this error number, after
 *                            closing, for files whose path holds
 *                            VK_FAULT_CLOSE_PATH (a late write error that a
 *                            network file system reports at close)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

/* The number in the environment variable `name`; 0 when it is unset. */
static int env_number(const char* name) {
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

/* How many locks VK_FAULT_LOCK_TAKEN has taken so far. */
static int taken_locks = 0;

int flock(int fd, int op) {
  static int (*real)(int, int) = NULL;
  if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  const char* taken_path = getenv("VK_FAULT_LOCK_TAKEN_PATH");
  if (taken_path && *taken_path && (op & LOCK_EX)) {
    char path[4096];
    fd_path(fd, path, sizeof path);
    if (strstr(path, taken_path) &&
        __atomic_fetch_add(&taken_locks, 1, __ATOMIC_RELAXED) < env_number("VK_FAULT_LOCK_TAKEN")) {
      char again[64];
      snprintf(again, sizeof again, "/proc/self/fd/%d", fd);
      const int other = open(again, O_RDONLY | O_CLOEXEC);
      if (other >= 0) real(other, LOCK_SH);
    }
  }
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

/* The refusal is the kernel's, as in a container, rather than a wrapper of
 * syscall(): a wrapper cannot know how many arguments a call it passes on
 * has, and reading more than were given is undefined (and read as a fault
 * by the sanitizers). openat2 has the same number on every architecture. */
__attribute__((constructor)) static void refuse_openat2(void) {
  const int fault = env_number("VK_FAULT_OPENAT2");
  if (!fault) return;
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((unsigned)fault & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {sizeof code / sizeof code[0], code};
  /* Every thread, should one have started already. */
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog) != 0) {
    /* A test that believes the call refused must not run with it allowed. */
    fprintf(stderr, "fault_shim: cannot refuse openat2: %s\n", strerror(errno));
    _exit(125);
  }
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int) = NULL;
  if (!real)
    real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  const int fault = env_number("VK_FAULT_RENAMEAT2");
  if (fault) {
    errno = fault;
    return -1;
  }
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

/* How many renameat calls VK_FAULT_RENAMEAT_ERRNOS has failed so far. */
static int failed_renames = 0;

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  static int (*real)(int, const char*, int, const char*) = NULL;
  if (!real) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  const char* to = getenv("VK_FAULT_RENAMEAT_TO");
  const char* list = getenv("VK_FAULT_RENAMEAT_ERRNOS");
  if (to && list && strcmp(newpath, to) == 0) {
    /* The error number of this call in the list, when there is one left. */
    const char* p = list;
    for (int i = 0; i < failed_renames && p; ++i) {
      p = strchr(p, ',');
      if (p) ++p;
    }
    if (p && *p) {
      ++failed_renames;
      errno = atoi(p);
      return -1;
    }
  }
  return real(olddirfd, oldpath, newdirfd, newpath);
}

int close(int fd) {
  static int (*real)(int) = NULL;
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  const int fault = env_number("VK_FAULT_CLOSE");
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
