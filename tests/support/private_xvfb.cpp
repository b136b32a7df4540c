#include "support/private_xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/patience.h"

private_xvfb::private_xvfb(const std::string& screen, bool glx) : owner_(getpid()) {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Made before fork: the child of a program with threads may not allocate.
  const std::string fd = std::to_string(fds[1]);
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
           "-nolisten", "tcp", glx ? "+extension" : "-extension", "GLX",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  const std::string num = first_line(fds[0]);
  close(fds[0]);
  if (!num.empty()) display_ = ":" + num;
}

private_xvfb::~private_xvfb() {
  // A child forked from the test program (a death test's) that ends by
  // exit() runs this too; the server is its parent's, which still uses it.
  if (pid_ > 0 && getpid() == owner_) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}
