// The folder chooser in a real window (Xvfb): one pass over a private
// folder tree draws the list with its hover bar, the staircase of levels
// and the typed name. A screenshot is saved to the build folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "draw/colr.h"
#include "draw/image_io.h"
#include "draw/ins_texes.h"
#include "draw/ogl_prims.h"
#include "draw/tman.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/qz_init.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "support/gl_window.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "widgets/file_dialogs.h"

namespace {

// Pixels of a block that differ clearly from `ground`.
int marked_pixels(int x, int y, int w, int h, rgb8 ground) {
  const std::vector<unsigned char> p = back_pixels(x, y, w, h);
  int n = 0;
  for (size_t i = 0; i + 2 < p.size(); i += 3)
    if (rgb_diff(rgb8{p[i], p[i + 1], p[i + 2]}, ground) > 60) ++n;
  return n;
}

TEST(FileDialogsWindow, FolderChooserDraws) {
  REQUIRE_GL_WINDOW();
  log_capture log;
  gl_window_load_widget_images();
  const mnw_struct saved = mnw;
  const std::string saved_app = app_path, saved_wrk = wrk_path;
  MACIBM_clear_menus(1);
  MACIBM_startwind(0);
  active_popup_code = select_popup_code = popup_menu_select = 0;

  temp_dir td;
  for (const char* d : {"Applications", "Profiles", "Resources", "my-files", "Output"})
    std::filesystem::create_directories(td / d);

  folder_chooser_state s;
  folder_chooser_open(td.path().c_str(), &s);
  ASSERT_EQ(mnw.cur_win, kChooserWin);
  stl_input = "New Brennick";
  // The pointer rests on the row above the middle one.
  mnw.mouse_x = 150;
  mnw.mouse_y = 190;
  char out[kPathBufSize] = {};
  EXPECT_EQ(folder_chooser_frame(&s, out), -1);
  EXPECT_EQ(s.hover, s.centre - 1);

  const int ox = static_cast<int>(mnw.win_x), oy = static_cast<int>(mnw.win_y);
  // The hover bar darkens its row beside the names.
  EXPECT_GT(rgb_diff(back_pixel(ox + 280, oy + 190), back_pixel(ox + 280, oy + 170)), 6);
  // The staircase and the typed name leave text in their places; the
  // panel's empty lower part has none.
  const rgb8 panel = back_pixel(ox + 250, oy + 310);
  EXPECT_GT(marked_pixels(ox + 40, oy + 392, 150, 10, panel), 20);
  EXPECT_EQ(marked_pixels(ox + 200, oy + 305, 80, 10, panel), 0);
  const rgb8 field = back_pixel(ox + 250, oy + 52);
  EXPECT_GT(marked_pixels(ox + 25, oy + 48, 70, 10, field), 20);

  OGL_screenshot(0);
  EXPECT_EQ(write_png_to_disk(build_folder() + "folder_chooser.png", 1024, 768, 3), 1);

  MACIBM_startwind(0);
  menu.clear();
  stl_input.clear();
  app_path = saved_app;
  wrk_path = saved_wrk;
  mnw = saved;
}

}  // namespace
