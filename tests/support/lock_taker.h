// Another process that locks the files the program makes to hold
// (make_held_file) in the moment after their creation, before their maker
// locks them, as anyone who can open them could.
#pragma once
#include <sys/types.h>

#include <vector>

class lock_taker {
 public:
  // Takes a shared lock on each of the next `count` files made, from a
  // child process that opens the file itself and holds the lock until the
  // taker goes. One taker at a time.
  explicit lock_taker(int count);
  ~lock_taker();
  lock_taker(const lock_taker&) = delete;
  lock_taker& operator=(const lock_taker&) = delete;

  // How many files it has locked.
  int taken() const { return taken_; }

 private:
  static void take(int dir_fd, const char* name);

  int count_;
  int taken_ = 0;
  int until_end_[2] = {-1, -1};  // the children hold until its write end closes
  std::vector<pid_t> children_;
  void (*previous_)(int, const char*) = nullptr;
};
