#include "support/gui_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "installer/qz_types.h"
#include "shell/lin_globals.h"
#include "shell/qz_init.h"
#include "shell/qz_mnw.h"

namespace {

constexpr const char* kInheritedDisplay = "VELKARO_TEST_GUI_DISPLAY";

// An Xvfb of its own, stopped at process exit by the process that started
// it.
struct private_display {
  pid_t pid = -1;
  std::string name;

  void start() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "+extension", "GLX", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string num;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < end) {
      char c;
      const ssize_t n = read(fds[0], &c, 1);
      if (n == 1) {
        if (c == '\n') break;
        num += c;
      } else if (n == 0) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    close(fds[0]);
    if (!num.empty()) name = ":" + num;
  }
  ~private_display() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

bool gui_tests_enabled() {
  const char* v = std::getenv("VELKARO_TEST_XVFB");
  return v && std::string(v) == "1";
}

const std::string& gui_display() {
  static private_display d;
  static std::string name;
  if (name.empty()) {
    const char* inherited = std::getenv(kInheritedDisplay);
    if (inherited && *inherited) {
      name = inherited;
    } else {
      d.start();
      name = d.name;
      setenv(kInheritedDisplay, name.c_str(), 1);
    }
    setenv("DISPLAY", name.c_str(), 1);
  }
  return name;
}

void gui_open_window() {
  static bool open = false;
  if (open) return;
  open = true;
  gui_display();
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
    // Bounded: at most 30 s of driving.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      if (std::system(cmd.c_str()) != 0 || !repeat) break;
      for (int waited = 0; waited < pause_ms && !stop_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

x_driver::~x_driver() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}
