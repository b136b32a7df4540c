// Owns a file descriptor and closes it when it goes, so that every early
// return of the walks down a folder tree (one name at a time, never through
// a link) leaves no descriptor open.
#pragma once
#include <unistd.h>

struct fd_owner {
  fd_owner() = default;
  explicit fd_owner(int f) : fd(f) {}
  ~fd_owner() {
    if (fd >= 0) close(fd);
  }
  fd_owner(const fd_owner&) = delete;
  fd_owner& operator=(const fd_owner&) = delete;
  fd_owner(fd_owner&& other) noexcept : fd(other.release()) {}
  fd_owner& operator=(fd_owner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  // Closes what it holds and takes `f`.
  void reset(int f) {
    if (fd >= 0) close(fd);
    fd = f;
  }
  // Hands the descriptor over; the owner no longer closes it.
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
  int fd = -1;
};
