// The widgets drawn from the built-in widget image in a real window (Xvfb),
// and a screenshot of a typical screen saved to the build folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "draw/colr.h"
#include "draw/image_io.h"
#include "draw/ins_texes.h"
#include "draw/ogl_prims.h"
#include "draw/ogl_text.h"
#include "draw/tman.h"
#include "installer/qz_types.h"
#include "shell/qz_init.h"
#include "shell/qz_mnw.h"
#include "support/gl_window.h"
#include "support/log_capture.h"
#include "widgets/butn.h"

namespace {

TEST(WidgetsWindow, PanelsAndButtonsStandOutAndAScreenshotIsSaved) {
  REQUIRE_GL_WINDOW();
  log_capture log;
  gl_window_load_widget_images();
  gl_window_quiet_screen();

  OGL_plot_back_col();
  OGL_2dquad(377, 48, 1.0f, 0, 0, 0, 0, 0, 768, 0, 0.75f, 1024, 768, 1, 0.75f, 1024, 0, 1, 0, 1,
             5);
  // Widgets with their labels on the backdrop, as the installer screen has them.
  int keep = 1, os = 3;
  BTN_bool(300, 660, &keep, "Rename folder", 0);
  BTN_is_int(300, 630, &os, 3, "|Linux Generic x86");
  BTN_is_int(300, 610, &os, 4, "|Linux Pentium 3");
  // A plain panel with its text, a progress bar and two push buttons.
  BTN_frame2(15, 212, 200, 600, 330, "Velkaro installer");
  OGL_string(48, 232, 490, "The release and what it needs on this computer.", 560, 100);
  OGL_string(48, 232, 470, "Installing Resources/a.txt", 560, 100);
  BTN_frame1(4, 512, 320, 452, 0);
  BTN_frame1(5, 286 + 0.6f * 226, 320, 452 * 0.6f, 0);
  BTN_action(420, 240, 120, 0, 1, "INSTALL");
  BTN_action(604, 240, 120, 0, 1, "QUIT");

  // A text in a field frame with its side labels, on the backdrop.
  OGL_boxed_string(700, 660, "Release|name", "Velkaro 8.50", 100, 44);

  // The panel shows over the backdrop, and the button face over the panel.
  const rgb8 backdrop = back_pixel(100, 100);
  const rgb8 panel = back_pixel(700, 420);
  const rgb8 button = back_pixel(420, 240);
  EXPECT_GT(rgb_diff(panel, backdrop), 6);
  EXPECT_GT(rgb_diff(button, panel), 6);
  // The field frame stands out from the backdrop at its left end.
  const float w = boxed_string_width("Velkaro 8.50", 100);
  EXPECT_GT(rgb_diff(back_pixel(static_cast<int>(700 - w / 2 + 2), 663), backdrop), 6);

  OGL_screenshot(0);
  const std::string path = build_folder() + "widgets_frame.png";
  ASSERT_FALSE(build_folder().empty());
  EXPECT_EQ(write_png_to_disk(path, 1024, 768, 3), 1);
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
}

}  // namespace
