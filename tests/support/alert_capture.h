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

// The alert window draws its four lines 40 pixels apart, each wrapped at
// the window's width less 20 into rows 10 pixels apart: a line holds four
// rows before it runs into the next one.
constexpr int kAlertRowsPerLine = 4;
// How many rows `line` takes in the alert window.
int alert_rows(const std::string& line);
