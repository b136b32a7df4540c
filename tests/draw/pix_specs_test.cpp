// The design area from the window size, and the projection it builds.
#include <gtest/gtest.h>

#include "draw/OGL_extensions.h"
#include "draw/oglp.h"
#include "shell/qz_mnw.h"
#include "support/program_state.h"

// The design area from the program's start state.
using PixSpecs = program_test;

TEST_F(PixSpecs, DesignAreaAndViewport) {
  struct Case {
    int w, h;
    float area_x, area_y;
  } cases[] = {{1024, 768, 0, 0}, {1280, 1024, 128, 256}, {800, 600, -112, -168},
               {1025, 768, 0.5f, 0}};
  for (const auto& c : cases) {
    mnw = mnw_struct{};
    mnw.x_res = c.w;
    mnw.y_res = c.h;
    mnw.cur_win = -1;  // before the first screen: no projection yet
    xcam = xcam_class();
    OGL_pix_specs(0);
    EXPECT_FLOAT_EQ(mnw.area_x, c.area_x) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(mnw.area_y, c.area_y) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(mnw.area_xc, c.area_x + 512) << c.w;
    EXPECT_FLOAT_EQ(mnw.area_yc, 384);
    EXPECT_FLOAT_EQ(mnw.view_x, 0);
    EXPECT_FLOAT_EQ(mnw.view_y, 0);
    EXPECT_FLOAT_EQ(mnw.view_dx, static_cast<float>(c.w));
    EXPECT_FLOAT_EQ(mnw.view_dy, static_cast<float>(c.h));
    EXPECT_FLOAT_EQ(mnw.pix_scale, 1.0f);
    EXPECT_EQ(xcam.read_back, 1) << "no projection built before a screen exists";

    // With a screen open the orthographic projection covers the window.
    mnw.cur_win = 0;
    OGL_pix_specs(0);
    EXPECT_EQ(xcam.is_ortho, 1);
    EXPECT_EQ(xcam.read_back, 0);
    EXPECT_EQ(xcam.ortho_left, 0);
    EXPECT_EQ(xcam.ortho_right, c.w);
    EXPECT_EQ(xcam.ortho_bottom, 0);
    EXPECT_EQ(xcam.ortho_top, c.h);
    EXPECT_DOUBLE_EQ(xcam.proj[0], 2.0 / c.w);
    EXPECT_DOUBLE_EQ(xcam.proj[13], -1.0);
  }
}
