/*
 * Opens the shared GL test window once per process and, on each call, resets it to screen 0; the
 * other functions load the widget images and read the back buffer for drawing checks. A failed
 * first open is remembered and never tried again.
 */
#include "support/gl_window.h"

#include <GL/gl.h>
#include <unistd.h>

#include <cstdlib>

#include "draw/OGL_extensions.h"
#include "draw/ins_texes.h"
#include "draw/oglp.h"
#include "draw/tman.h"
#include "shell/qz_init.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "shell/qz_screen.h"
#include "support/gui_session.h"

namespace {

void window_size() {
  mnw.x_res_req = mnw.x_res = 1024;
  mnw.y_res_req = mnw.y_res = 768;
  mnw.col_res_req = mnw.col_res = 24;
  mnw.tex_res = 5;
}

}  // namespace

bool gl_test_window() {
  // -1 not tried yet, 0 disabled or failed, 1 open.
  static int state = -1;
  if (state < 0) {
    // Set before the opening steps, so a failed open is not tried again.
    state = 0;
    if (!gui_tests_enabled()) return false;
    window_size();
    gui_connect_display();  // still none: the shell's own opening below says so and ends
    MACIBM_make_context(0);
    glExt.init_extensions();
    glReadBuffer(GL_BACK);
    state = 1;
  }
  if (state != 1) return false;
  // Every window test starts on screen 0 of this window, with its
  // projection and viewport, whatever the tests before it left there.
  window_size();
  OGL_pix_specs(0);
  MACIBM_clear_menus(1);
  MACIBM_startwind(0);
  return true;
}

void gl_window_quiet_screen() {
  mnw.win_x = mnw.win_y = 0;
  mnw.mouse_x = mnw.mouse_y = -100;
  mnw.click_down = 0;
  mnw.open_menu = -1;
}

void gl_window_load_widget_images() {
  init_tables();
  tman.clear_all();
  recall_ins_texes();
  assign_interface_colours(tman_scratch());
}

std::vector<unsigned char> back_pixels(int x, int y, int w, int h) {
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 3);
  // Alignment 1 packs rows to exactly w*3 bytes, as the buffer assumes; the default of 4 would pad
  // a 1-pixel-wide row to 4 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, out.data());
  return out;
}

rgb8 back_pixel(int x, int y) {
  const std::vector<unsigned char> p = back_pixels(x, y, 1, 1);
  return rgb8{p[0], p[1], p[2]};
}

int rgb_diff(rgb8 a, rgb8 b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}
