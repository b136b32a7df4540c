// Helpers shared by the thread and worker-pool tests.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "installer/qz_types.h"
#include "shell/qz_init.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace thread_test {

// Routes the log to a private "Log.txt" for the test's lifetime.
class log_to_temp {
 public:
  log_to_temp() { MACIBM_open_log(dir_.path()); }
  ~log_to_temp() { xer.close(); }
  std::string text() {
    xer.flush();
    return read_file(dir_ / "Log.txt");
  }

 private:
  temp_dir dir_;
};

// Polls `done` until it holds or `limit` passes; answers whether it held.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A gate where calls wait until the test opens it (or a safety limit
// passes, so that a failing test cannot hang its process). It opens itself
// when it goes out of scope.
class gate {
 public:
  ~gate() { open(); }
  // Counts the caller in and blocks until the gate opens.
  void pass() {
    std::unique_lock<std::mutex> lock(m_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait_for(lock, kPatience, [this] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  int arrived() {
    std::lock_guard<std::mutex> lock(m_);
    return arrived_;
  }
  // Waits (bounded) until `n` callers wait at the gate.
  bool wait_arrived(int n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, kPatience, [&] { return arrived_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

}  // namespace thread_test
