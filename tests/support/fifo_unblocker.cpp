#include "support/fifo_unblocker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/patience.h"

fifo_unblocker::fifo_unblocker(const std::string& path, bool guards_writer)
    : path_(path), guards_writer_(guards_writer) {
  made_ = mkfifo(path.c_str(), 0644) == 0;
  if (!made_) return;
  watcher_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    // A guarded call that does not block returns in moments; one that
    // blocks never would. The wait tells them apart however loaded the
    // machine is.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done_) {
      if (cv_.wait_until(lock, until) != std::cv_status::timeout) continue;
      if (guards_writer_) {
        // Blocked: a writer waiting in open() is let through by a reader,
        // kept open until the guard goes so that its writes do not fail.
        if (reader_ < 0) reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader_ >= 0) fired_ = true;
        cv_.wait_for(lock, std::chrono::milliseconds(10));
        continue;
      }
      // Blocked: a reader waiting in open() lets a non-blocking writer in.
      const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        fired_ = true;
        close(fd);
      }
      cv_.wait_for(lock, std::chrono::milliseconds(10));
    }
  });
}

fifo_unblocker::~fifo_unblocker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  if (reader_ >= 0) close(reader_);
}

bool fifo_unblocker::fired() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}
