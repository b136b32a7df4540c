/*
 * Gives window tests a display and input. The display name is started once or inherited from a
 * parent process through an environment variable, and the connection is tried again until
 * kPatience runs out. The window is opened once, as start-up does, and xdotool commands replay on
 * a background thread. Frames run by calling MACIBM_event_proc in bounded loops.
 */
#include "support/gui_session.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "installer/qz_types.h"
#include "shell/lin_globals.h"
#include "shell/qz_init.h"
#include "shell/qz_mnw.h"
#include "support/patience.h"
#include "support/private_xvfb.h"

namespace {

constexpr const char* kInheritedDisplay = "VELKARO_TEST_GUI_DISPLAY";

}  // namespace

bool gui_tests_enabled() {
  const char* v = std::getenv("VELKARO_TEST_XVFB");
  // Only the exact value 1 enables; an unset or other value disables.
  return v && std::string(v) == "1";
}

const std::string& gui_display() {
  static std::string name;
  if (name.empty()) {
    const char* inherited = std::getenv(kInheritedDisplay);
    // A death test's child finds its parent's display here instead of starting its own.
    if (inherited && *inherited) {
      name = inherited;
    } else {
      // Stopped at process exit by the process that started it.
      static private_xvfb x("1024x768x24", true);
      name = x.display();
      setenv(kInheritedDisplay, name.c_str(), 1);
    }
    setenv("DISPLAY", name.c_str(), 1);
  }
  return name;
}

bool gui_connect_display() {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!dpy) {
    dpy = XOpenDisplay(nullptr);
    if (dpy) break;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void gui_open_window() {
  static bool open = false;
  if (open) return;
  open = true;
  gui_display();
  gui_connect_display();
  init_tables();
  MACIBM_open_window();
  stls[603] = "OK";
}

std::string gui_window_id() { return std::to_string(static_cast<unsigned long>(win)); }

void gui_settle() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) MACIBM_event_proc();
}

x_driver::x_driver(const std::string& xdotool_args, int pause_ms, bool repeat) {
  const std::string cmd = "xdotool " + xdotool_args + " >/dev/null 2>&1";
  thread_ = std::thread([this, cmd, pause_ms, repeat] {
    // Bounded: at most kPatience of driving.
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      // Stops on the first failing xdotool run, or after one run when repeat is false.
      if (std::system(cmd.c_str()) != 0 || !repeat) break;
      // Sleeps in 10 ms steps, so the destructor's stop_ is noticed within about 10 ms.
      for (int waited = 0; waited < pause_ms && !stop_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

x_driver::~x_driver() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}
