/*
 * Forks, and under root drops only the two permission-bypass capabilities from the effective set
 * before running the body, so file ownership still counts.
 */
#include "support/ordinary_user.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

int as_ordinary_user(int (*body)(const std::string&), const std::string& arg) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0) {
      __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2] = {};
      // Failing to read or set capabilities exits 200 or 201, which the caller sees as the body's
      // own status.
      if (syscall(SYS_capget, &head, data) != 0) _exit(200);
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
      if (syscall(SYS_capset, &head, data) != 0) _exit(201);
    }
    _exit(body(arg));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
