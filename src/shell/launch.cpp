// Starting another program in place of this one.
#include "shell/launch.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "foundation/io_errors.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/log.h"
#include "shell/qz_init.h"

namespace {

// Closes every descriptor from 3 up, so the started program inherits
// neither the log nor any socket or window connection of this one.
void close_inherited_fds(int keep) {
#ifdef SYS_close_range
  if (keep < 0) {
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
  } else {
    syscall(SYS_close_range, 3u, static_cast<unsigned>(keep) - 1u, 0u);
    if (syscall(SYS_close_range, static_cast<unsigned>(keep) + 1u, ~0u, 0u) == 0) return;
  }
#endif
  const long max = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd)
    if (fd != keep) close(fd);
}

}  // namespace

int launch_app(const std::string& app, const std::string& arg) {
  std::string path = app;
  // Too long a path is a failure, not the end of the program.
  if (app_path.size() + path.size() >= static_cast<size_t>(kPathBufSize)) return ENAMETOOLONG;
  set_dir_chars(path);
  if (!path.empty() && is_path_sep(path.back())) path.pop_back();
  path = app_path + path;

  xer << "Launching: " << path << " with " << arg << "\n";
  xer.flush();  // nothing buffered may be written twice by the child

  // The child reports a failed exec through this pipe; a successful exec
  // closes it without a word.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;

  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    return err;
  }
  if (pid == 0) {
    close(report[0]);
    close_inherited_fds(report[1]);
    const char* argv[4] = {path.c_str(), nullptr, nullptr, nullptr};
    if (!arg.empty()) {
      argv[1] = "-path";
      argv[2] = arg.c_str();
    }
    execv(path.c_str(), const_cast<char* const*>(argv));
    const int err = errno;
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(err ? err : 1);
  }

  close(report[1]);
  int child_err = 0;
  ssize_t got;
  do {
    got = read(report[0], &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_err)) {
    waitpid(pid, nullptr, 0);
    xer << "Launching failed: " << error_str(child_err) << "\n";
    xer.flush();
    return child_err ? child_err : ENOEXEC;
  }

  MACIBM_finishup(1);
  std::exit(1);
}
