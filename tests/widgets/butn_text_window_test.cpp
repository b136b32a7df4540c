// A text field and a number field drawn in a real window (Xvfb): the white
// bar, the digits in it, the arrows around them and the text cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "draw/colr.h"
#include "draw/ins_texes.h"
#include "draw/ogl_prims.h"
#include "draw/ogl_text.h"
#include "draw/tman.h"
#include "installer/qz_types.h"
#include "shell/qz_init.h"
#include "shell/qz_mnw.h"
#include "support/gl_window.h"
#include "support/log_capture.h"
#include "widgets/butn_text.h"

namespace {

int brightness(rgb8 a) { return a.r + a.g + a.b; }

// Darkest pixel of a block: where glyphs or lines are drawn on the white bar.
int darkest(int x, int y, int w, int h) {
  const std::vector<unsigned char> px = back_pixels(x, y, w, h);
  int best = 3 * 255;
  for (size_t i = 0; i + 2 < px.size(); i += 3) best = std::min(best, px[i] + px[i + 1] + px[i + 2]);
  return best;
}

TEST(TextWidgetsWindow, FieldsShowTheirBarDigitsArrowsAndCursor) {
  REQUIRE_GL_WINDOW();
  log_capture log;
  gl_window_load_widget_images();
  gl_window_quiet_screen();
  mnw.blink = 1.0f;

  OGL_plot_back_col();
  const rgb8 back = back_pixel(600, 600);
  // Number field at (300, 400): 4 digits, value 1888; the digits sit in
  // cells of 10 px from x 304.
  float v = 1888;
  BTN_flt_range(300, 400, &v, 4, 0, 0, 9999, "");
  const rgb8 bar = back_pixel(302, 411);
  EXPECT_GT(rgb_diff(bar, back), 30);
  EXPECT_LT(darkest(325, 398, 10, 10), brightness(bar) - 150);  // an '8'
  // The arrows: above and below the first digit, nothing right of the field.
  EXPECT_GT(rgb_diff(back_pixel(306, 418), back) + rgb_diff(back_pixel(306, 414), back), 0);
  EXPECT_EQ(back_pixel(360, 420), back);

  // A focused, empty text field: its cursor stands at x + 1 over an
  // otherwise empty bar.
  std::string text;
  mnw.text_focus = 5;
  stl_input.clear();
  BTN_enterstring(300, 200, &text, 10, 5, "");
  EXPECT_LT(darkest(300, 201, 3, 5), brightness(back_pixel(320, 203)) - 150);
  EXPECT_GT(darkest(310, 199, 40, 10), brightness(back_pixel(320, 203)) - 60);
  mnw.text_focus = -1;
}

}  // namespace
