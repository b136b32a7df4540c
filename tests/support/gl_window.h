// A real window with the program's GLX context for drawing tests. Only
// under the private Xvfb of ./test.sh (VELKARO_TEST_XVFB=1); elsewhere the
// tests that need it skip.
#pragma once
#include <string>
#include <vector>

#include "support/test_env.h"  // build_folder(): where the pictures are saved

// Opens the 1024 by 768 window once per test program (the shell's own
// window and context creation, the capability probe), and at every call
// puts the design area and screen 0 of that window in place, so that a
// window test starts the same after any other test. False when window
// tests are not enabled here.
bool gl_test_window();

// Fresh texture slots with the built-in images loaded and the interface
// colours taken from the widget image, as start-up leaves them (also fills
// the sine and cosine tables).
void gl_window_load_widget_images();
// A still main screen for drawing widgets: origin 0, the pointer outside the
// window, no press, no open menu.
void gl_window_quiet_screen();

// Skips the calling test when there is no test window.
#define REQUIRE_GL_WINDOW()                                                   \
  do {                                                                        \
    if (!gl_test_window()) GTEST_SKIP() << "window tests need VELKARO_TEST_XVFB=1"; \
  } while (0)

// The RGB of window pixel (x, y), y from the bottom, from the back buffer
// (the frame being drawn, before the swap).
struct rgb8 {
  unsigned char r, g, b;
  bool operator==(const rgb8& o) const { return r == o.r && g == o.g && b == o.b; }
};
rgb8 back_pixel(int x, int y);
// How far apart two colours are: the sum of the channel differences.
int rgb_diff(rgb8 a, rgb8 b);
// A w by h block of the back buffer, rows from the bottom, 3 bytes a pixel.
std::vector<unsigned char> back_pixels(int x, int y, int w, int h);
