// The program itself: without a display, and its window under the test Xvfb
// from start-up to the orderly end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/gui_session.h"
#include "support/patience.h"
#include "support/private_xvfb.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

// A private copy of the program, so its "Log.txt" lands in `dir`.
std::string copy_program(const temp_dir& dir) {
  const std::string to = dir / "velkaro-installer";
  fs::copy_file(build_folder() + "velkaro-installer", to);
  return to;
}

// The home folder that a program started by start() uses: its own, in the
// test's folder, so that its preferences never reach anyone else's.
std::string home_of(const temp_dir& dir) { return dir / "home/"; }

// Starts the copy of the program in `dir` with DISPLAY set to `display`
// (unset when null) and HOME at home_of(dir); its output goes to
// out.txt there.
pid_t start(const temp_dir& dir, const char* display) {
  const std::string exe = dir / "velkaro-installer", home = home_of(dir),
                    out_path = dir / "out.txt";
  fs::create_directories(home);
  const pid_t pid = fork();
  if (pid == 0) {
    if (display)
      setenv("DISPLAY", display, 1);
    else
      unsetenv("DISPLAY");
    setenv("HOME", home.c_str(), 1);
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits up to kPatience for the child; -1 when it is still running.
int wait_status(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

Window find_named(Display* d, const char* name) {
  Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) {
      char* wn = nullptr;
      if (XFetchName(d, kids[i], &wn) && wn) {
        if (std::string(wn) == name) found = kids[i];
        XFree(wn);
      }
    }
    if (kids) XFree(kids);
  }
  return found;
}

// Waits up to kPatience for the program's window to appear; 0 when it does
// not.
Window wait_for_named(Display* d, const char* name) {
  Window w = 0;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!w && std::chrono::steady_clock::now() < end) {
    w = find_named(d, name);
    if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return w;
}

std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Fewer distinct colours than this: no drawn screen (the first one, the
// folder chooser or the installer screen, has over a hundred with its
// panels, buttons and text) but a flat or nearly flat window.
constexpr int kDrawnFrameColours = 16;

// Saves the window `id` as the PNG `shot` until the picture holds at least
// kDrawnFrameColours distinct colours, for at most kPatience; the count of the
// last picture taken (0 when none could be read).
int capture_drawn_frame(const std::string& display, const std::string& id,
                        const std::string& shot) {
  int colours = 0;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  do {
    run_capture("DISPLAY=" + display + " import -window " + id + " " + shot + " 2>&1");
    colours = std::atoi(run_capture("identify -format %k " + shot + " 2>/dev/null").c_str());
    if (colours >= kDrawnFrameColours) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < end);
  return colours;
}

// Ends a child that did not end by itself.
void kill_child(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The window manager's close, as a WM_DELETE_WINDOW message to `w`.
void send_wm_close(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

}  // namespace

TEST(Program, WithoutDisplayPrintsAndExitsOne) {
  temp_dir dir;
  copy_program(dir);
  struct Case {
    const char* display;
  } cases[] = {{":4711"}, {nullptr}};
  for (const auto& c : cases) {
    const pid_t pid = start(dir, c.display);
    const int status = wait_status(pid);
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_file(dir / "out.txt").find("Opening the X display failed"), std::string::npos);
    // The log header was written before the window was tried.
    const std::string log = read_file(dir / "Log.txt");
    EXPECT_EQ(log.rfind("log.txt for Velkaro 8.50 Installer  build 85017", 0), 0u);
    EXPECT_EQ(log.find("OpenGL Situation"), std::string::npos);
  }
}

TEST(Program, WindowFromStartToOrderlyEnd) {
  if (!gui_tests_enabled()) GTEST_SKIP() << "window tests run only under the test Xvfb";
  // A display of its own: other window tests run beside this one.
  private_xvfb x("1280x1024x24", true);
  ASSERT_FALSE(x.display().empty());
  temp_dir dir;
  copy_program(dir);
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const pid_t pid = start(dir, x.display().c_str());

  const Window w = wait_for_named(d, "Brennick");
  if (!w) {
    kill_child(pid);
    FAIL() << "no window; output: " << read_file(dir / "out.txt");
  }

  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
  EXPECT_EQ(attrs.width, 1024);
  EXPECT_EQ(attrs.height, 768);

  const std::string id = std::to_string(w);
  const std::string props = run_capture("DISPLAY=" + x.display() + " xprop -id " + id);
  const char* expected[] = {
      "WM_NAME(STRING) = \"Brennick\"",
      "WM_CLASS(STRING) = \"main_window\", \"Velkaro\"",
      "_NET_WM_NAME(UTF8_STRING) = \"Brennick\"",
      "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL",
      "_NET_WM_ALLOWED_ACTIONS(ATOM) = _NET_WM_ACTION_CLOSE, _NET_WM_ACTION_FULLSCREEN, "
      "_NET_WM_ACTION_MOVE",
      "program specified minimum size: 1024 by 768",
      "program specified maximum size: 1024 by 768",
      "window gravity: Center",
  };
  for (const char* e : expected) EXPECT_NE(props.find(e), std::string::npos) << e << "\n" << props;
  // The test screen is larger than the window: no full-screen state, and no
  // start-up id when none was given.
  EXPECT_NE(props.find("_NET_WM_STATE(ATOM) = \n"), std::string::npos) << props;
  EXPECT_EQ(props.find("_NET_STARTUP_ID"), std::string::npos);

  // The first drawn frame, as a picture beside the build. A window that
  // shows one flat colour (nothing drawn yet, or nothing drawn at all) is
  // taken again until a frame with the backdrop and widgets appears.
  const std::string shot = build_folder() + "first_frame.png";
  const int colours = capture_drawn_frame(x.display(), id, shot);
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_GE(colours, kDrawnFrameColours) << "the captured window was not drawn: " << shot;

  // The window manager's close ends the frame loop; shutdown runs in order.
  send_wm_close(d, w);
  const int status = wait_status(pid);
  if (status == -1) {
    kill_child(pid);
    FAIL() << "the program did not end after the close";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(find_named(d, "Brennick"), Window{0});
  XCloseDisplay(d);
  // The settings were stored at the end, in the home folder it was given.
  EXPECT_NE(read_file(home_of(dir) + ".velkaro/Velkaro Installer.prf").find("_dest_dir_path " +
                                                                           home_of(dir)),
            std::string::npos);

  const std::string log = read_file(dir / "Log.txt");
  EXPECT_EQ(log.rfind("log.txt for Velkaro 8.50 Installer  build 85017 compiled on ", 0), 0u);
  const char* lines[] = {"\nstart ANY of your Brennick applications.\n\n",
                         "\nprocessor\t: 0\n",
                         "\nMemTotal:",
                         "\nBrennick folder= case sensitive=1\n",
                         "\nOpenGL Situation :\nOpenGL Vendor    :",
                         "\nmax point size   :"};
  for (const char* l : lines) EXPECT_NE(log.find(l), std::string::npos) << l;
  // Header, machine lines, then the probe's block, in that order.
  EXPECT_LT(log.find("MemTotal"), log.find("Brennick folder="));
  EXPECT_LT(log.find("Brennick folder="), log.find("OpenGL Situation"));
}

TEST(Program, WithoutGlxVisualPrintsAndExitsOne) {
  if (!gui_tests_enabled()) GTEST_SKIP() << "window tests run only under the test Xvfb";
  private_xvfb x("1024x768x24", false);
  ASSERT_FALSE(x.display().empty());
  temp_dir dir;
  copy_program(dir);
  const pid_t pid = start(dir, x.display().c_str());
  const int status = wait_status(pid);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(read_file(dir / "out.txt")
                .find("Whoah -- no matter how hard I tried, I failed to get a GLX visual. "
                      "Something's seriously wonky on your machine."),
            std::string::npos)
      << read_file(dir / "out.txt");
}

TEST(Program, FullScreenStateByScreenSize) {
  if (!gui_tests_enabled()) GTEST_SKIP() << "window tests run only under the test Xvfb";
  struct Case {
    const char* screen;
    const char* state;       // _NET_WM_STATE while running
    const char* setres_line; // printed at shutdown, or "" for none
  } cases[] = {
      {"1024x768x24", "_NET_WM_STATE(ATOM) = _NET_WM_STATE_FULLSCREEN", ""},
      // Only the width matches: no full-screen state; the screen is too
      // small, so shutdown brings the window back to its wanted size.
      {"1024x600x24", "_NET_WM_STATE(ATOM) = \n", "1024 vs 1024 X 600 vs 768\n"},
  };
  for (const auto& c : cases) {
    private_xvfb x(c.screen, true);
    ASSERT_FALSE(x.display().empty());
    temp_dir dir;
    copy_program(dir);
    Display* d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    const pid_t pid = start(dir, x.display().c_str());
    const Window w = wait_for_named(d, "Brennick");
    ASSERT_NE(w, Window{0}) << c.screen;
    const std::string props =
        run_capture("DISPLAY=" + x.display() + " xprop -id " + std::to_string(w));
    EXPECT_NE(props.find(c.state), std::string::npos) << c.screen << "\n" << props;
    send_wm_close(d, w);
    const int status = wait_status(pid);
    if (status == -1) kill_child(pid);
    ASSERT_NE(status, -1) << c.screen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.screen;
    const std::string out = read_file(dir / "out.txt");
    if (*c.setres_line)
      EXPECT_NE(out.find(c.setres_line), std::string::npos) << out;
    else
      EXPECT_EQ(out.find(" vs "), std::string::npos) << out;
    XCloseDisplay(d);
  }
}
