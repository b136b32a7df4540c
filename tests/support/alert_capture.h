// Records alerts raised during a test instead of showing them. A fatal
// alert throws fatal_alert, so the test sees it instead of the process
// ending.
#pragma once
#include <stdexcept>
#include <vector>

#include "shell/alert.h"

struct fatal_alert : std::runtime_error {
  explicit fatal_alert(const alert_record& r) : std::runtime_error(r.lines[0]), record(r) {}
  alert_record record;
};

class alert_capture {
 public:
  alert_capture();
  ~alert_capture();
  alert_capture(const alert_capture&) = delete;
  alert_capture& operator=(const alert_capture&) = delete;

  const std::vector<alert_record>& alerts() const;
  // First line of the latest alert, or "" when none was raised.
  std::string last_line1() const;
  void clear();

 private:
  alert_hook_fn previous_;
};
