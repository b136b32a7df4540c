// Drawing in a real window (Xvfb): pixels read back from the back buffer
// before the swap, textures read back from GL, and a screenshot of a frame
// that uses every kind of drawing, saved to the build folder.

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "draw/builtin_images.h"
#include "draw/colr.h"
#include "draw/image_io.h"
#include "draw/ins_texes.h"
#include "draw/ogl_prims.h"
#include "draw/oglp.h"
#include "draw/tman.h"
#include "installer/qz_types.h"
#include "shell/qz_init.h"
#include "shell/qz_mnw.h"
#include "support/gl_window.h"
#include "support/image_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

constexpr int kBack = 33, kInk = 90;
const rgb8 kBackRgb{0, 0, 51}, kInkRgb{255, 0, 0};

struct DrawWindow : ::testing::Test {
  void SetUp() override {
    REQUIRE_GL_WINDOW();
    std::memcpy(saved_colours_, colr.col_rgb, sizeof saved_colours_);
    gl_window_load_widget_images();
    colr.assign(kBack, 0.0f, 0.0f, 0.2f);
    colr.assign(kInk, 1.0f, 0.0f, 0.0f);
    mnw.win_x = mnw.win_y = 0;
    OGL_plot_back_col();
  }
  void TearDown() override {
    std::memcpy(colr.col_rgb, saved_colours_, sizeof saved_colours_);
    mnw.win_x = mnw.win_y = 0;
  }
  float saved_colours_[colr_class::kEntries][3];
  log_capture log_;
};

// What a texel drawn with white, blending on, gives over the background.
rgb8 over_background(const unsigned char* texel, rgb8 back) {
  const float a = texel[3] / 255.0f;
  auto mix = [a](int t, int b) {
    return static_cast<unsigned char>(std::lround(t * a + b * (1.0f - a)));
  };
  return rgb8{mix(texel[0], back.r), mix(texel[1], back.g), mix(texel[2], back.b)};
}

bool close_to(rgb8 p, rgb8 q, int tol) {
  return std::abs(p.r - q.r) <= tol && std::abs(p.g - q.g) <= tol && std::abs(p.b - q.b) <= tol;
}

TEST_F(DrawWindow, SpectrumScaleRunsFromLowToHighColour) {
  colr.spectrum_init(0);
  colr.spectrum_plotscale(300, 20, -1.0f, 3.0f);
  EXPECT_FLOAT_EQ(colr.plot_range, 4.0f);
  // Points are 4 pixels wide and centred on their place: the bottom one is
  // the spectrum's first colour (red), a middle one its colour at that height.
  EXPECT_EQ(back_pixel(300, 20), (rgb8{255, 0, 0}));
  const float* mid = colr.spectrum[500];
  const rgb8 want{static_cast<unsigned char>(std::lround(mid[0] * 255)),
                  static_cast<unsigned char>(std::lround(mid[1] * 255)),
                  static_cast<unsigned char>(std::lround(mid[2] * 255))};
  EXPECT_TRUE(close_to(back_pixel(300, 520), want, 8));
  std::memset(colr.spectrum, 0, sizeof colr.spectrum);
}

TEST_F(DrawWindow, RectanglesOutlinesAndLinesLandOnTheirPixels) {
  // A filled rectangle at the lower-left corner covers window pixel (0, 0).
  OGL_fillrect(kInk, 1.0f, 0, 0, 10, 10);
  EXPECT_EQ(back_pixel(0, 0), kInkRgb);
  EXPECT_EQ(back_pixel(9, 9), kInkRgb);
  EXPECT_EQ(back_pixel(10, 0), kBackRgb);
  EXPECT_EQ(back_pixel(0, 10), kBackRgb);

  // One negative side is counter-clockwise and culled; two are clockwise.
  OGL_fillrect(kInk, 1.0f, 100, 100, -10, 10);
  EXPECT_EQ(back_pixel(95, 105), kBackRgb);
  OGL_fillrect(kInk, 1.0f, 200, 200, -10, -10);
  EXPECT_EQ(back_pixel(195, 195), kInkRgb);

  // The outline of (300, 300, 5, 5) lights columns 300 and 305, rows 300 and 305.
  OGL_framerect(kInk, 1.0f, 300, 300, 5, 5);
  for (auto xy : {std::make_pair(300, 302), std::make_pair(305, 302), std::make_pair(302, 300),
                  std::make_pair(302, 305)})
    EXPECT_EQ(back_pixel(xy.first, xy.second), kInkRgb) << xy.first << "," << xy.second;
  EXPECT_EQ(back_pixel(302, 302), kBackRgb);
  EXPECT_EQ(back_pixel(306, 302), kBackRgb);

  // A line lies on pixel centres: row 400 from column 400 to 409.
  OGL_line(kInk, 1.0f, 400, 400, 410, 400);
  EXPECT_EQ(back_pixel(400, 400), kInkRgb);
  EXPECT_EQ(back_pixel(409, 400), kInkRgb);
  EXPECT_EQ(back_pixel(405, 401), kBackRgb);
  EXPECT_EQ(back_pixel(405, 399), kBackRgb);

  // Coordinates are relative to the current screen's origin.
  mnw.win_x = 600;
  mnw.win_y = 50;
  OGL_fillrect(kInk, 1.0f, 0, 0, 4, 4);
  EXPECT_EQ(back_pixel(600, 50), kInkRgb);
  EXPECT_EQ(back_pixel(599, 50), kBackRgb);
  mnw.win_x = mnw.win_y = 0;

  // Half alpha blends with what lies below.
  OGL_fillrect(kInk, 0.5f, 700, 700, 4, 4);
  EXPECT_TRUE(close_to(back_pixel(701, 701), rgb8{128, 0, 25}, 1));

  // A colour outside the table draws nothing.
  OGL_fillrect(101, 1.0f, 500, 500, 10, 10);
  OGL_fillrect(-1, 1.0f, 500, 500, 10, 10);
  EXPECT_EQ(back_pixel(505, 505), kBackRgb);
}

// The glyph of `code` drawn at pen (x, 102 - 2) matches its cell texel for
// texel over the background.
void expect_glyph_cell(int x, int code, int grid_s) {
  int col = 0, row = 0;
  glyph_cell(code, &col, &row);
  const std::vector<unsigned char> px = back_pixels(x, 100, kGlyphCellW, kGlyphCellH);
  int ink = 0;
  for (int ty = 0; ty < kGlyphCellH; ++ty) {
    for (int tx = 0; tx < kGlyphCellW; ++tx) {
      const int s = grid_s + col * kGlyphCellW + tx, t = row * kGlyphCellH + ty;
      const unsigned char* texel = t_interface_dat + (static_cast<size_t>(t) * 512 + s) * 4;
      if (texel[3] > 0) ++ink;
      const unsigned char* p = &px[(static_cast<size_t>(ty) * kGlyphCellW + tx) * 3];
      const rgb8 got{p[0], p[1], p[2]};
      ASSERT_TRUE(close_to(got, over_background(texel, kBackRgb), 1))
          << "glyph " << static_cast<char>(code) << " texel " << tx << "," << ty;
    }
  }
  EXPECT_GT(ink, 0) << static_cast<char>(code);
}

TEST_F(DrawWindow, AGlyphCellIsDrawnTexelForTexel) {
  colr.assign(0, 1, 1, 1);
  OGL_string(0, 100, 102, "A", 9999, 100);
  expect_glyph_cell(100, 'A', kPropGridS);
  OGL_string(0, 140, 102, "g", 9999, 101);
  expect_glyph_cell(140, 'g', kMonoGridS);
  OGL_number(0, 200, 102, 7, 1, 0, 102);
  expect_glyph_cell(200, '7', kMonoGridS);
}

TEST_F(DrawWindow, TheBackdropShowsBottomRowFirst) {
  const unsigned char* img = t_ins_back_1_dat;
  // The test means something only when the image is not the same upside down.
  ASSERT_NE(std::memcmp(img, img + static_cast<size_t>(767) * 1024 * 4, 1024 * 4), 0);
  colr.assign(0, 1, 1, 1);
  OGL_2dquad(377, 0, 1.0f, 0, 0, 0, 0, 0, 768, 0, 0.75f, 1024, 768, 1, 0.75f, 1024, 0, 1, 0, 1,
             al_blend);
  for (int row : {0, 1, 383, 766, 767}) {
    const std::vector<unsigned char> px = back_pixels(0, row, 1024, 1);
    int bad = 0;
    for (int x = 0; x < 1024; ++x) {
      const unsigned char* texel = img + (static_cast<size_t>(row) * 1024 + x) * 4;
      const rgb8 got{px[x * 3], px[x * 3 + 1], px[x * 3 + 2]};
      if (!close_to(got, over_background(texel, kBackRgb), 1)) ++bad;
    }
    EXPECT_EQ(bad, 0) << "window row " << row;
  }
}

std::vector<unsigned char> texture_image(int ref, int w, int h, GLenum format, int bytes) {
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * bytes, 0xAB);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ref));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, out.data());
  tman.reset_bind();
  return out;
}

TEST_F(DrawWindow, TexturesReadBackEqualTheirSource) {
  for (const builtin_image& b : kBuiltin) {
    const int side = b.ref == 375 ? 512 : 1024;
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(b.ref));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    ASSERT_EQ(w, side) << b.ref;
    ASSERT_EQ(h, side) << b.ref;
    const std::vector<unsigned char> tex = texture_image(b.ref, side, side, GL_RGBA, 4);
    EXPECT_EQ(std::memcmp(tex.data(), b.data, b.bytes), 0) << b.ref;
    // Past the stored texels the texture is transparent black.
    size_t nonzero = 0;
    for (size_t i = b.bytes; i < tex.size(); ++i) nonzero += tex[i] != 0;
    EXPECT_EQ(nonzero, 0u) << b.ref;
  }

  // A texture read from a file: a 24-bit BMP, bottom row first.
  temp_dir dir;
  const std::string file = dir.path() + "pattern.bmp";
  write_file(file, make_bmp24(64, 32, [](int x, int y) {
               return static_cast<uint32_t>((x * 4) << 16 | (y * 8) << 8 | ((x ^ y) & 0xFF));
             }));
  const int ref = tman.load_texture(kFailSilent, 0, 1, kTexLoaded, dir.path() + "pattern.png");
  ASSERT_EQ(ref, kFirstAutoRef);
  ASSERT_EQ(tman.slot(ref)->gl_format, GL_RGB);
  const std::vector<unsigned char> tex = texture_image(ref, 64, 32, GL_RGB, 3);
  int bad = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const unsigned char* t = &tex[(static_cast<size_t>(y) * 64 + x) * 3];
      bad += t[0] != x * 4 || t[1] != y * 8 || t[2] != ((x ^ y) & 0xFF);
    }
  EXPECT_EQ(bad, 0);
}

TEST_F(DrawWindow, AFailedTextureDrawsUntextured) {
  const int ref = tman.load_texture(kFailSilent, 0, 2, kTexLoaded, "no/such/picture.png");
  ASSERT_EQ(ref, kFirstAutoRef);
  colr.assign(0, 1, 1, 1);
  OGL_2dquad(ref, kInk, 1.0f, 10, 10, 0, 0, 10, 20, 0, 1, 20, 20, 1, 1, 20, 10, 1, 0, 1, al_blend);
  EXPECT_EQ(back_pixel(15, 15), kInkRgb);
}

// A frame with the backdrop, panels, rectangles, lines, circles, text in
// the three charsets and numbers, written to the build folder as
// draw_frame.png for the README.
TEST_F(DrawWindow, ScreenshotOfAFrame) {
  std::memcpy(colr.col_rgb, saved_colours_, sizeof saved_colours_);
  assign_interface_colours(tman_scratch());
  OGL_plot_back_col();
  OGL_2dquad(377, 0, 1.0f, 0, 0, 0, 0, 0, 768, 0, 0.75f, 1024, 768, 1, 0.75f, 1024, 0, 1, 0, 1,
             al_blend);

  // A translucent panel with an outline and a title.
  OGL_fillrect(0, 0.85f, 40, 300, 944, 420);
  OGL_framerect(6, 0.8f, 40, 300, 944, 420);
  OGL_string(45, 60, 696, "Drawing layer: rectangles, lines, text and numbers", 9999, 100);
  OGL_line(6, 0.5f, 60, 686, 964, 686);

  // Colour swatches with outlines.
  const int swatches[] = {1, 10, 15, 53, 65, 49, 50, 51, 52, 96};
  for (int i = 0; i < 10; ++i) {
    const float x = 60.0f + i * 90.0f;
    OGL_fillrect(swatches[i], 1.0f, x, 610, 70, 60);
    OGL_framerect(6, 1.0f, x, 610, 70, 60);
    OGL_number(45, x + 20, 592, static_cast<float>(swatches[i]), 3, 0, 101);
  }

  // Lines, a fan, circles and an arc.
  for (int i = 0; i <= 12; ++i)
    OGL_line(i % 2 ? 53 : 61, 1.0f, 80, 330, 80 + i * 20.0f, 560);
  OGL_fillcircle(53, 420, 450, 50);
  OGL_framecircle(17, 420, 450, 70);
  EXPECT_TRUE(close_to(back_pixel(420, 520), rgb8{0, 0, 153}, 1));  // angle 0 is at the top
  OGL_arc(49, 420, 450, 80, 84, 0, 270);

  // Text in the three charsets, with wrapping.
  OGL_string(45, 560, 560, "Charset 100 (proportional): The quick brown fox jumps over the lazy dog.",
             380, 100);
  OGL_string(45, 560, 520, "Charset 101: 0123456789 ABC abc", 9999, 101);
  OGL_string(45, 560, 500, "Charset 102: 0123456789", 9999, 102);
  OGL_string(46, 560, 478, "Highlighted text \xC1\xE9\xED\xF3\xFA \xF1 \xBF?", 9999, 100);

  // Numbers: decimals, thousands marks, the overflow form, a negative value
  // and a value that is not a number.
  const struct {
    float v;
    int digits, decimals;
  } nums[] = {{3.14159f, 5, 2}, {1234567, 7, 0}, {123456, 3, 0}, {-0.04f, 3, 1},
              {99999999.7f, 8, 0}, {std::numeric_limits<float>::quiet_NaN(), 4, 0}};
  for (int i = 0; i < 6; ++i) {
    OGL_number(44, 580, 440 - i * 20.0f, nums[i].v, nums[i].digits, nums[i].decimals, 102);
    OGL_number(45, 720, 440 - i * 20.0f, nums[i].v, nums[i].digits, nums[i].decimals, 101);
  }
  OGL_gray_string(0, 512, 320, "Text on a translucent box");

  OGL_screenshot(0);
  const std::string path = build_folder() + "draw_frame.png";
  ASSERT_FALSE(build_folder().empty());
  EXPECT_EQ(write_png_to_disk(path, 1024, 768, 3), 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 10000);
  // The screenshot buffer holds the frame bottom row first.
  EXPECT_EQ(std::memcmp(tman_scratch(), back_pixels(0, 0, 1024, 1).data(), 1024 * 3), 0);
}

}  // namespace
