/*
 * Hooks file creation so that each of the first count new files gets a shared flock from a forked
 * child. The child reports 'y' or 'n' over a one-byte pipe and then blocks reading until_end_. The
 * destructor restores the previous hook and closes that pipe's write end, which ends the
 * children's reads before they are reaped.
 */
#include "support/lock_taker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/io_temporaries.h"

namespace {
lock_taker* g_taker = nullptr;
}  // namespace

lock_taker::lock_taker(int count) : count_(count) {
  if (pipe2(until_end_, O_CLOEXEC) != 0) until_end_[0] = until_end_[1] = -1;
  g_taker = this;
  previous_ = set_fresh_file_hook(&lock_taker::take);
}

lock_taker::~lock_taker() {
  set_fresh_file_hook(previous_);
  g_taker = nullptr;
  // This close comes first because it turns each child's blocking read into end-of-file; waiting
  // for the children before it would hang.
  if (until_end_[1] >= 0) close(until_end_[1]);
  for (const pid_t child : children_) waitpid(child, nullptr, 0);
  if (until_end_[0] >= 0) close(until_end_[0]);
}

void lock_taker::take(int dir_fd, const char* name) {
  lock_taker* t = g_taker;
  if (!t || t->taken_ >= t->count_ || t->until_end_[0] < 0) return;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    // Only calls that are safe in the child of a process with threads.
    close(t->until_end_[1]);
    const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const char word = fd >= 0 && flock(fd, LOCK_SH) == 0 ? 'y' : 'n';
    if (write(ready[1], &word, 1) != 1) _exit(1);
    char c;
    while (read(t->until_end_[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  char word = 'n';
  if (child > 0) {
    t->children_.push_back(child);
    if (read(ready[0], &word, 1) != 1) word = 'n';
  }
  close(ready[0]);
  if (word == 'y') ++t->taken_;
}
