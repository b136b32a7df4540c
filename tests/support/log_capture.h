// Points the log stream xer at a private file for the life of the object,
// so a test can read what was logged. The stream is closed again after.
#pragma once
#include <string>

#include "support/temp_dir.h"

class log_capture {
 public:
  log_capture();
  ~log_capture();
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  // Everything logged so far (the stream is flushed first).
  std::string text() const;
  const std::string& path() const { return path_; }

 private:
  temp_dir dir_;
  std::string path_;
};
