// A window of the program's own screen code on a private Xvfb, for tests
// that drive it with real X input (xdotool). One per test process; a child
// process started by a death test takes over the display of its parent.
#pragma once
#include <atomic>
#include <string>
#include <thread>

// True when window tests may run (the test Xvfb of ./test.sh is up).
bool gui_tests_enabled();
// Starts the private display (once) and points DISPLAY at it.
const std::string& gui_display();
// Makes the program's X connection (dpy) to DISPLAY for a window fixture,
// trying again for up to kPatience: an X server refuses, or drops, a
// connection made while it resets, which it does each time its last
// client leaves, and the test Xvfb is shared by every test program. True
// once connected (at once when already); the shell's own opening then
// takes this connection.
bool gui_connect_display();
// Opens the window, GL and the widget image like start-up does (once).
void gui_open_window();
// Runs frames until `done` answers true or kPatience passes; true when done.
template <class F>
bool gui_frames_until(F done);
// Runs `command` (an xdotool argument list) again and again, pausing
// `pause_ms` between runs, until the object goes.
class x_driver {
 public:
  x_driver(const std::string& xdotool_args, int pause_ms, bool repeat = true);
  ~x_driver();
  x_driver(const x_driver&) = delete;
  x_driver& operator=(const x_driver&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
// The program window's id in decimal (for "--window").
std::string gui_window_id();
// Lets frames run for a moment so that start-up events are handled.
void gui_settle();

#include <chrono>

#include "shell/qz_mnw.h"
#include "support/patience.h"

template <class F>
bool gui_frames_until(F done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    MACIBM_event_proc();
  }
  return done();
}
