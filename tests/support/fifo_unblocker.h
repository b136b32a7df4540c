// Guards a test that opens a named pipe which nothing writes to: when the
// open is still blocked after a bounded wait, the pipe's writing end is
// opened and closed, so a faulty blocking open makes the test fail rather
// than hang it. A guard of a writer opens the reading end instead and keeps
// it until the guard goes.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class fifo_unblocker {
 public:
  // Makes the named pipe `path` and starts watching it.
  explicit fifo_unblocker(const std::string& path, bool guards_writer = false);
  // Stops watching (at once when the guarded call returned in time).
  ~fifo_unblocker();
  fifo_unblocker(const fifo_unblocker&) = delete;
  fifo_unblocker& operator=(const fifo_unblocker&) = delete;

  // The pipe was made.
  bool made() const { return made_; }
  // The guarded call had to be released: it blocked.
  bool fired();

 private:
  std::string path_;
  bool made_ = false;
  bool done_ = false;
  bool fired_ = false;
  bool guards_writer_ = false;
  int reader_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread watcher_;
};
