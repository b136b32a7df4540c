// The GL state cache, the context defaults, the pixel projection and the end
// of a frame against a real GL context (Xvfb only).
#include <gtest/gtest.h>

#include "draw/OGL_extensions.h"
#include "draw/colr.h"
#include "draw/ogl_prims.h"
#include "draw/oglp.h"
#include "installer/qz_types.h"
#include "shell/lin_globals.h"
#include "shell/qz_mnw.h"
#include "shell/qz_screen.h"
#include "support/gl_window.h"
#include "support/gui_session.h"

#include <GL/gl.h>

#include <cstdlib>
#include <vector>

namespace {

// The test window of the program, shared with the other window tests: one
// context, so the state cache, which outlives every test, always speaks of
// the context the tests draw with.
void ensure_context() {
  gl_test_window();
  ren.max_tex_units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &ren.max_tex_units);
}

bool enabled_on_unit(int unit) {
  glActiveTexture(GL_TEXTURE0 + unit);
  const bool on = glIsEnabled(GL_TEXTURE_2D);
  glActiveTexture(GL_TEXTURE0);
  return on;
}

struct gl_fixture : ::testing::Test {
  void SetUp() override {
    if (!gui_tests_enabled()) GTEST_SKIP() << "window tests run only under the test Xvfb";
    ensure_context();
  }
};

}  // namespace

TEST_F(gl_fixture, ContextDefaults) {
  // Taken before any OGL_setstate call of this program.
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_DITHER));
  EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
  EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_FALSE(glIsEnabled(GL_NORMALIZE));
  GLint v = 0;
  glGetIntegerv(GL_FRONT_FACE, &v);
  EXPECT_EQ(v, GL_CW);
  glGetIntegerv(GL_CULL_FACE_MODE, &v);
  EXPECT_EQ(v, GL_BACK);
  glGetIntegerv(GL_SHADE_MODEL, &v);
  EXPECT_EQ(v, GL_SMOOTH);
  glGetIntegerv(GL_DEPTH_FUNC, &v);
  EXPECT_EQ(v, GL_LEQUAL);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &v);
  EXPECT_EQ(v, 1);
  glGetIntegerv(GL_PACK_ALIGNMENT, &v);
  EXPECT_EQ(v, 1);
  glGetIntegerv(GL_BLEND_SRC, &v);
  EXPECT_EQ(v, GL_SRC_ALPHA);
  glGetIntegerv(GL_BLEND_DST, &v);
  EXPECT_EQ(v, GL_ONE_MINUS_SRC_ALPHA);
  glGetIntegerv(GL_FOG_MODE, &v);
  EXPECT_EQ(v, GL_LINEAR);
  GLboolean mask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_EQ(mask, GL_FALSE);
  EXPECT_EQ(mnw.alias_got, 0);
}

TEST_F(gl_fixture, StateCacheFollowsGl) {
  struct Case {
    int fog, tex, lit, alpha, depth_r, depth_w;
  } cases[] = {
      {fog_fals, 0, lit_fals, al_none, deR_fals, deW_fals},
      {fog_true, 1, lit_true, al_blend, deR_true, deW_true},
      {fog_fals, 0, lit_fals, al_test, deR_fals, deW_fals},
      {fog_fals, 1, lit_fals, al_both, deR_fals, deW_true},
      {fog_fals, 0, lit_fals, al_none, deR_true, deW_fals},
      {fog_true, 0, lit_true, al_blend, deR_fals, deW_fals},
      {fog_fals, 0, lit_fals, al_test, deR_fals, deW_fals},
      {fog_fals, 0, lit_fals, al_none, deR_fals, deW_fals},
  };
  for (const auto& c : cases) {
    OGL_setstate(c.fog, c.tex, c.lit, c.alpha, c.depth_r, c.depth_w);
    const auto at = testing::Message() << c.fog << "/" << c.tex << "/" << c.lit << "/" << c.alpha
                                       << "/" << c.depth_r << "/" << c.depth_w;
    EXPECT_EQ(glIsEnabled(GL_FOG) == GL_TRUE, c.fog == fog_true) << at;
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D) == GL_TRUE, c.tex > 0) << at;
    EXPECT_EQ(glIsEnabled(GL_LIGHTING) == GL_TRUE, c.lit == lit_true) << at;
    EXPECT_EQ(glIsEnabled(GL_LIGHT0) == GL_TRUE, c.lit == lit_true) << at;
    EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.alpha == al_blend || c.alpha == al_both) << at;
    EXPECT_EQ(glIsEnabled(GL_ALPHA_TEST) == GL_TRUE, c.alpha == al_test || c.alpha == al_both) << at;
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, c.depth_r == deR_true) << at;
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask == GL_TRUE, c.depth_w == deW_true) << at;
  }
}

TEST_F(gl_fixture, UnchangedStateReachesNoGl) {
  OGL_setstate(fog_fals, 0, lit_fals, al_blend, deR_fals, deW_fals);
  ASSERT_TRUE(glIsEnabled(GL_BLEND));
  // Behind the cache's back: a second identical call must not touch GL.
  glDisable(GL_BLEND);
  glEnable(GL_FOG);
  OGL_setstate(fog_fals, 0, lit_fals, al_blend, deR_fals, deW_fals);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_TRUE(glIsEnabled(GL_FOG));
  // Put GL and the cache back in step.
  glEnable(GL_BLEND);
  glDisable(GL_FOG);
  OGL_setstate(fog_fals, 0, lit_fals, al_none, deR_fals, deW_fals);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(gl_fixture, TextureUnits) {
  ASSERT_GE(ren.max_tex_units, 4);
  GLint active = -1;
  OGL_setstate(fog_fals, 0, lit_fals, al_none, deR_fals, deW_fals);
  OGL_setstate(fog_fals, 2, lit_fals, al_none, deR_fals, deW_fals);
  EXPECT_TRUE(enabled_on_unit(0));
  EXPECT_TRUE(enabled_on_unit(1));
  EXPECT_FALSE(enabled_on_unit(2));
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(active, GL_TEXTURE0);
  OGL_setstate(fog_fals, 3, lit_fals, al_none, deR_fals, deW_fals);
  EXPECT_TRUE(enabled_on_unit(2));
  EXPECT_EQ(num_units, 3);
  OGL_setstate(fog_fals, 1, lit_fals, al_none, deR_fals, deW_fals);
  EXPECT_TRUE(enabled_on_unit(0));
  EXPECT_FALSE(enabled_on_unit(1));
  EXPECT_FALSE(enabled_on_unit(2));
  OGL_setstate(fog_fals, 0, lit_fals, al_none, deR_fals, deW_fals);
  EXPECT_FALSE(enabled_on_unit(0));

  // More units than the GL has: clamped.
  const int real = ren.max_tex_units;
  ren.max_tex_units = 2;
  OGL_setstate(fog_fals, 3, lit_fals, al_none, deR_fals, deW_fals);
  EXPECT_EQ(num_units, 2);
  EXPECT_FALSE(enabled_on_unit(2));
  OGL_setstate(fog_fals, 0, lit_fals, al_none, deR_fals, deW_fals);
  EXPECT_FALSE(enabled_on_unit(1));
  ren.max_tex_units = real;
}

TEST_F(gl_fixture, OneUnitPerWindowPixelYUp) {
  MACIBM_startwind(0);
  colr.assign(33, 0, 0, 0);
  colr.assign(50, 1, 0, 0);
  OGL_plot_back_col();
  OGL_fillrect(50, 1.0f, 10, 20, 20, 20);  // window pixels 10..29 x 20..39
  glFinish();
  struct Case {
    int x, y;
    bool red;
  } cases[] = {{10, 20, true}, {29, 39, true}, {9, 25, false}, {30, 25, false},
               {15, 19, false}, {15, 40, false}, {20, 748, false}};
  for (const auto& c : cases) {
    unsigned char px[4] = {0, 0, 0, 0};
    glReadPixels(c.x, c.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0] == 255, c.red) << c.x << "," << c.y;
  }
  // In a centred screen the primitives add its origin.
  MACIBM_startwind(995);
  OGL_plot_back_col();
  OGL_fillrect(50, 1.0f, 0, 0, 5, 5);
  glFinish();
  unsigned char px[4] = {0, 0, 0, 0};
  glReadPixels(312, 269, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0], 255);
  glReadPixels(311, 269, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0], 0);
  OGL_sbuf();
  MACIBM_startwind(0);
}

// Mode 3 builds the frustum of the caller's extents in the caller's pixel
// box (scaled by pix_scale); mode 2 takes its box from the window record
// whatever it is given.
TEST_F(gl_fixture, ViewportModes) {
  const auto viewport = [] {
    GLint box[4];
    glGetIntegerv(GL_VIEWPORT, box);
    return std::vector<int>(box, box + 4);
  };
  mnw.pix_scale = 2.0f;
  OGL_viewport(3, -1, 10, -1, 5, 1, 110, 1, 55, 2, 50, 1.0f);
  EXPECT_EQ(viewport(), (std::vector<int>{20, 10, 200, 100}));
  // Extents -2..2 by -1..1 at the near distance 2 (the vertical ones follow
  // the box's 2:1 aspect), far 50.
  GLdouble m[16];
  glGetDoublev(GL_PROJECTION_MATRIX, m);
  EXPECT_DOUBLE_EQ(m[0], 1.0);
  EXPECT_DOUBLE_EQ(m[5], 2.0);
  EXPECT_DOUBLE_EQ(m[8], 0.0);
  EXPECT_DOUBLE_EQ(m[9], 0.0);
  EXPECT_NEAR(m[10], -52.0 / 48.0, 1e-6);  // GL keeps floats
  EXPECT_DOUBLE_EQ(m[11], -1.0);
  EXPECT_NEAR(m[14], -200.0 / 48.0, 1e-6);

  mnw.pix_scale = 1.0f;
  OGL_viewport(2, -1, 10, -1, 5, 1, 110, 1, 55, 2, 50, 1.0f);
  EXPECT_EQ(viewport(), (std::vector<int>{0, 0, mnw.x_res, mnw.y_res}));
  glGetDoublev(GL_PROJECTION_MATRIX, m);
  EXPECT_NEAR(m[0], 2.0 / mnw.x_res, 1e-6);
  EXPECT_NEAR(m[5], 2.0 / mnw.y_res, 1e-6);
  EXPECT_DOUBLE_EQ(m[11], 0.0);
}

TEST_F(gl_fixture, EndOfFrameColour) {
  struct Case {
    int mono;
    float alpha;
    float want[4];
  } cases[] = {{0, 1.0f, {1, 1, 1, 1}}, {1, 0.5f, {0, 1, 0, 0.5f}}};
  for (const auto& c : cases) {
    ren.mono_green = c.mono;
    ren.global_alpha = c.alpha;
    glColor4f(0.2f, 0.3f, 0.4f, 0.9f);
    OGL_sbuf();
    GLfloat col[4];
    glGetFloatv(GL_CURRENT_COLOR, col);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(col[i], c.want[i]) << c.mono << " " << i;
  }
  ren.mono_green = 0;
  ren.global_alpha = 1.0f;
}

// A state switch made before any context exists (as tests and early
// start-up code can do) sets nothing and leaves the cache to the context
// made later: in a fresh process, the first switch after the context is
// made still reaches GL.
TEST(GlStateCache, SwitchWithoutContextLeavesTheCacheToTheContext) {
  if (!gui_tests_enabled()) GTEST_SKIP() << "window tests run only under the test Xvfb";
  // A new process, not a copy of this one, whose cache other tests filled.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OGL_setstate(fog_fals, 1, lit_fals, al_blend, deR_fals, deW_fals);
        ensure_context();
        OGL_setstate(fog_fals, 1, lit_fals, al_blend, deR_fals, deW_fals);
        const bool ok = glIsEnabled(GL_TEXTURE_2D) && glIsEnabled(GL_BLEND);
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
