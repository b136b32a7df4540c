// The choice widgets in a real window (Xvfb): the name list's hover bar and
// scroll bar, and the popup list's button with its popup drawn by the
// shell. A screenshot is saved to the build folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "draw/colr.h"
#include "draw/image_io.h"
#include "draw/ins_texes.h"
#include "draw/ogl_prims.h"
#include "draw/tman.h"
#include "installer/qz_types.h"
#include "shell/qz_init.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "support/gl_window.h"
#include "support/log_capture.h"
#include "widgets/butn_lists.h"

namespace {

TEST(ListsWindow, NameListAndPopupListDraw) {
  REQUIRE_GL_WINDOW();
  log_capture log;
  gl_window_load_widget_images();
  const mnw_struct saved = mnw;
  mnw.win_x = mnw.win_y = 0;
  mnw.click_down = 0;
  mnw.mouse_held = 0;
  mnw.open_menu = -1;
  MACIBM_clear_menus(1);
  active_popup_code = select_popup_code = popup_menu_select = 0;

  OGL_plot_back_col();
  OGL_2dquad(377, 48, 1.0f, 0, 0, 0, 0, 0, 768, 0, 0.75f, 1024, 768, 1, 0.75f, 1024, 0, 1, 0, 1,
             5);
  for (int i = 0; i < 30; ++i) {
    g_file[i] = "Folder " + std::to_string(i);
    g_file_type[i] = 1;
  }
  // The pointer rests two rows below the middle row: entry 17 is hovered.
  int centre = 15, hover = 0;
  mnw.mouse_x = 150;
  mnw.mouse_y = 360;
  BTN_big_name_list(998, 0, 100, 380, 0, 0, &centre, &hover, 0, 29, nullptr, nullptr);
  EXPECT_EQ(hover, 17);

  // A popup list opened by a press, drawn by the shell's menu step.
  int sel = 1;
  mnw.mouse_x = 700;
  mnw.mouse_y = 504;
  mnw.click_down = 1;
  BTN_textlist(700, 500, &sel, "Macintosh-Windows-Linux Generic x86", "System:");
  mnw.click_down = 0;
  ASSERT_EQ(mnw.open_menu, kPopupMenu);
  MACIBM_draw_menus();

  // The hover bar darkens the hovered row beside the names; the rows above
  // and below it differ from it. The popup panel stands out from the
  // backdrop.
  const rgb8 hovered = back_pixel(360, 360);
  const rgb8 plain = back_pixel(360, 340);
  EXPECT_GT(rgb_diff(hovered, plain), 6);
  const rgb8 backdrop = back_pixel(700, 650);
  const rgb8 popup = back_pixel(menu[kPopupMenu].x2 - 3, 500);
  EXPECT_GT(rgb_diff(popup, backdrop), 6);

  OGL_screenshot(0);
  const std::string path = build_folder() + "widgets_lists.png";
  EXPECT_EQ(write_png_to_disk(path, 1024, 768, 3), 1);

  for (int i = 0; i < 30; ++i) g_file[i].clear();
  menu.clear();
  active_popup_code = 0;
  mnw = saved;
}

}  // namespace
