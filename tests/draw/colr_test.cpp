/*
 * Checks the colour table held by colr_class: the defaults and gamma table of a fresh instance,
 * the rule that turns an index and alpha into a GL colour, refusal of indices outside 0..100, the
 * spectrum ramps and lookup, and the lighting colours. The fixture routes the colour inputs and
 * the GL colour sink through g_in and g_sent, so a test steers the inputs by writing g_in and sees
 * what apply sent by reading g_sent.
 */
#include "draw/colr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/alert_capture.h"
#include "support/program_state.h"

namespace {

// Reset in SetUp, so an alpha or mono setting from one test never reaches the next.
colour_inputs g_in{1.0f, 0, 0.0f, 0.0f};
// Each colour handed to the GL sink is appended here; empty means nothing was sent.
std::vector<gl_colour> g_sent;

// The colour table as the program starts with it; the rule's inputs and
// its GL colours go through the test.
class Colour : public program_test {
 protected:
  void SetUp() override {
    g_in = {1.0f, 0, 0.0f, 0.0f};
    g_sent.clear();
  }
  // The rule reads whatever the test last wrote into g_in, because the source returns it on every
  // call.
  value_guard<colour_inputs (*)()> inputs_{colour_inputs_source, [] { return g_in; }};
  value_guard<void (*)(const gl_colour&)> sink_{gl_colour_sink,
                                                [](const gl_colour& c) { g_sent.push_back(c); }};
};

TEST_F(Colour, DefaultsAndGammaTable) {
  // A fresh instance, not the shared colr that other tests assign into.
  const colr_class fresh;
  EXPECT_FLOAT_EQ(fresh.col_rgb[74][1], 0.43f);
  EXPECT_FLOAT_EQ(fresh.col_rgb[21][0], 0.9f);
  EXPECT_FLOAT_EQ(fresh.col_rgb[11][0], 0.0f);
  EXPECT_FLOAT_EQ(fresh.col_rgb[100][2], 1.0f);
  EXPECT_EQ(fresh.gamma[0], 0);
  EXPECT_EQ(fresh.gamma[1], 3);
  EXPECT_EQ(fresh.gamma[128], 145);
  EXPECT_EQ(fresh.gamma[255], 255);
  EXPECT_FLOAT_EQ(fresh.spectrum[500][1], 0.0f);
}

// Entry 100 becomes grey and 44 and 45 white. Index 44 still comes out as entry 100's 0.5 grey,
// while 45 keeps its white. The colour counts as opaque only when alpha times global alpha lies
// above 0.99. In mono mode red and blue are 0 and green carries a value capped at 1.
TEST_F(Colour, RuleTintsLowIndicesAndChoosesThreeOrFourComponents) {
  colr.assign(100, 0.5f, 0.5f, 0.5f);
  colr.assign(44, 1, 1, 1);
  colr.assign(45, 1, 1, 1);
  const struct {
    int index;
    float alpha, global_alpha;
    int mono;
    gl_colour want;
  } cases[] = {
      {44, 1.0f, 1.0f, 0, {0.5f, 0.5f, 0.5f, 1.0f, true}},
      {45, 1.0f, 1.0f, 0, {1, 1, 1, 1.0f, true}},
      {45, 0.99f, 1.0f, 0, {1, 1, 1, 0.99f, true}},  // 0.99f lies above 0.99
      {45, 0.98f, 1.0f, 0, {1, 1, 1, 0.98f, false}},
      {45, 1.0f, 0.5f, 0, {1, 1, 1, 0.5f, false}},
      {1, 1.0f, 1.0f, 1, {0, 0.4f, 0, 1.0f, true}},   // tinted 0.8 -> 0.4, then mono
      {45, 1.0f, 1.0f, 1, {0, 1.0f, 0, 1.0f, true}},  // sum 3 capped at 1
      {9, 1.0f, 1.0f, 1, {0, 0.15f, 0, 1.0f, true}},
      {11, 1.0f, 1.0f, 1, {0, 0.01f, 0, 1.0f, true}},  // black
  };
  for (const auto& c : cases) {
    g_in.global_alpha = c.global_alpha;
    g_in.mono_green = c.mono;
    gl_colour got;
    // ASSERT, since got is left unset when an index is refused.
    ASSERT_TRUE(colr.rule(c.index, c.alpha, &got));
    EXPECT_NEAR(got.r, c.want.r, 1e-6) << c.index;
    EXPECT_NEAR(got.g, c.want.g, 1e-6) << c.index;
    EXPECT_NEAR(got.b, c.want.b, 1e-6) << c.index;
    EXPECT_FLOAT_EQ(got.a, c.want.a);
    EXPECT_EQ(got.opaque, c.want.opaque) << c.index << " alpha " << c.alpha;
  }
}

TEST_F(Colour, IndicesOutsideTheTableAreRefused) {
  const colr_class before = colr;
  for (int bad : {-1, 101, 1 << 30}) {
    EXPECT_FALSE(colr.assign(bad, 0.1f, 0.2f, 0.3f));
    // Filled with 9s so that a write into c by the refused rule call would show.
    gl_colour c{9, 9, 9, 9, false};
    EXPECT_FALSE(colr.rule(bad, 1.0f, &c));
    EXPECT_EQ(c.r, 9);
    colr.apply(bad);
  }
  EXPECT_TRUE(g_sent.empty());
  // Byte for byte, the table is unchanged by the refused assigns.
  EXPECT_EQ(std::memcmp(before.col_rgb, colr.col_rgb, sizeof colr.col_rgb), 0);
  // One valid call sends exactly one colour, so the empty sink above comes from refusal and not
  // from a dead sink.
  colr.apply(100, 0.5f);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_FALSE(g_sent[0].opaque);
}

TEST_F(Colour, SpectrumRamps) {
  colr.spectrum_init(0);
  EXPECT_NEAR(colr.spectrum[0][0], 1, 1e-5);
  EXPECT_NEAR(colr.spectrum[100][1], 0.16f, 1e-4);
  EXPECT_NEAR(colr.spectrum[100][2], 0.04f, 1e-4);
  EXPECT_NEAR(colr.spectrum[200][1], 0.32f, 1e-4);
  EXPECT_NEAR(colr.spectrum[999][0], 0.796f, 2e-3);
  EXPECT_NEAR(colr.spectrum[999][2], 0.801f, 2e-3);
  colr.spectrum_init(2);
  EXPECT_NEAR(colr.spectrum[500][1], 0.5f, 1e-6);
  EXPECT_EQ(colr.spectrum[500][0], 0.0f);
  // The mode 2 value at entry 500 survives, so unknown modes leave the table as it is.
  colr.spectrum_init(7);  // unknown mode: unchanged
  EXPECT_NEAR(colr.spectrum[500][1], 0.5f, 1e-6);

  const struct {
    float v, r, g, b;
  } cases[] = {{-1, 0, 0, 0}, {0.25f, 1, 0.16f, 0.04f}, {2, 0.8f, 0, 0.8f}, {1, 0.8f, 0, 0.8f},
               {NAN, 0.8f, 0, 0.8f}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    const gl_colour g = spectrum_colour(c.v);
    EXPECT_NEAR(g.r, c.r, 1e-4) << c.v;
    EXPECT_NEAR(g.g, c.g, 1e-4) << c.v;
    EXPECT_NEAR(g.b, c.b, 1e-4) << c.v;
    EXPECT_FALSE(g.opaque);
  }
}

TEST_F(Colour, LightingColours) {
  colr.assign(100, 0.5f, 0.9f, 0.2f);
  // Red of entry 100 goes from 0.5 to 0.75 while green keeps its 0.9.
  colr.set_lites_for_interface();
  EXPECT_FLOAT_EQ(colr.col_rgb[100][0], 0.75f);
  EXPECT_FLOAT_EQ(colr.col_rgb[100][1], 0.9f);
  g_in.lit_level = 0.8f;
  g_in.lit_level_alt = 0.3f;
  // Mode 0 writes lit_level 0.8 into red of entry 47, and mode 2 writes lit_level_alt 0.3 into
  // blue.
  colr.set_lit_col(0);
  EXPECT_FLOAT_EQ(colr.col_rgb[47][0], 0.8f);
  EXPECT_FLOAT_EQ(colr.col_rgb[47][1], 0.9f);
  colr.set_lit_col(2);
  EXPECT_FLOAT_EQ(colr.col_rgb[47][2], 0.3f);
  alert_capture alerts;
  // Mode 3 is outside the accepted ones and raises a fatal alert.
  EXPECT_THROW(colr.set_lit_col(3), fatal_alert);
  EXPECT_EQ(alerts.last_line1(), "bad col_type!");
}

}  // namespace
