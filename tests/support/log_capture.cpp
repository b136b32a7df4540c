/*
 * Reopens the shared stream xer onto a truncated Log.txt in a temporary folder; text() flushes
 * before reading it back.
 */
#include "support/log_capture.h"

#include "shell/log.h"

log_capture::log_capture() : path_(dir_ / "Log.txt") {
  xer.close();
  xer.clear();
  xer.open(path_, std::ios::out | std::ios::trunc);
}

log_capture::~log_capture() {
  xer.close();
  xer.clear();
}

std::string log_capture::text() const {
  xer.flush();
  return read_file(path_);
}
