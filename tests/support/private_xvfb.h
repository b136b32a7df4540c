// An Xvfb of the test's own, on the first free display number, with or
// without GLX. Stopped when the object goes.
#pragma once
#include <sys/types.h>

#include <string>

class private_xvfb {
 public:
  // `screen` as Xvfb takes it, e.g. "1024x768x24". Waits for the server to
  // name its display (at most kPatience; at once over when it ends first);
  // display() stays "" when it does not.
  private_xvfb(const std::string& screen, bool glx);
  ~private_xvfb();
  private_xvfb(const private_xvfb&) = delete;
  private_xvfb& operator=(const private_xvfb&) = delete;
  // ":N", or "" when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  pid_t owner_;  // the process that started the server
  std::string display_;
};
