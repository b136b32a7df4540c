// The pieces of one frame that depend only on the clock and the record.
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "shell/qz_mnw.h"

using namespace frame_loop;

namespace {

// Runs the periodic flags over a scripted clock; returns, per frame, the
// flags as a string of ten '0'/'1' (index 0 = the 10 s flag).
std::vector<std::string> run_flags(const std::vector<float>& clock) {
  float last[10] = {};
  int on[10] = {};
  std::vector<std::string> out;
  for (float t : clock) {
    update_periodic_flags(t, last, on);
    std::string s;
    for (int k = 0; k < 10; ++k) s += on[k] ? '1' : '0';
    out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(PeriodicFlags, FramesThirtyMillisecondsApart) {
  // run_time as the previous frame left it: 0, 0.03, 0.06, ...
  std::vector<float> clock;
  for (int i = 0; i < 9; ++i) clock.push_back(0.03f * i);
  const auto f = run_flags(clock);
  // Frame 0: the clock is still 0, nothing fires.
  EXPECT_EQ(f[0], "0000000000");
  // 0.025 and 0.01 fire every frame from then on.
  for (size_t i = 1; i < f.size(); ++i) {
    EXPECT_EQ(f[i][8], '1') << i;
    EXPECT_EQ(f[i][9], '1') << i;
  }
  // 0.05 fires every second frame: at 0.06, 0.12, 0.18, 0.24.
  std::string fifty, tenth;
  for (const auto& s : f) {
    fifty += s[7];
    tenth += s[6];
  }
  EXPECT_EQ(fifty, "001010101");
  // 0.1 fires every fourth frame: at 0.12 and 0.24.
  EXPECT_EQ(tenth, "000010001");
}

TEST(PeriodicFlags, ExactPeriodDoesNotFireAndSlowFramesFireEveryTime) {
  struct Case {
    std::vector<float> clock;
    int index;
    std::string expected;
  } cases[] = {
      // 0.5 s flag: 0.5 is not more than 0 + 0.5; 0.75 is.
      {{0.5f, 0.75f, 1.0f, 1.25f, 1.5f}, 4, "01001"},
      // 1 s flag with frames 2 s apart fires in every frame.
      {{2.0f, 4.0f, 6.0f}, 3, "111"},
      // 10 s flag: fires at 10.5, next only after 20.5.
      {{10.0f, 10.5f, 15.0f, 20.5f, 20.6f}, 0, "01001"},
  };
  for (const auto& c : cases) {
    const auto f = run_flags(c.clock);
    std::string got;
    for (const auto& s : f) got += s[c.index];
    EXPECT_EQ(got, c.expected) << "flag " << c.index;
  }
}

TEST(SelectTimeout, AlertWinsOverFullSpeed) {
  struct Case {
    int cur_win, use_max_cpu, us;
  } cases[] = {{0, 0, 16000}, {0, 1, 0}, {995, 0, 160000}, {995, 1, 160000},
               {998, 1, 0},   {2, 0, 16000}};
  for (const auto& c : cases)
    EXPECT_EQ(select_timeout_us(c.cur_win, c.use_max_cpu), c.us) << c.cur_win << "/" << c.use_max_cpu;
}

TEST(ButtonTiming, HeldLongPressAndRelease) {
  struct Step {
    int down, up;
    float t;
    int held, held_long;
    float click_time;
  };
  // A press at 1.0, held: long only once more than 0.25 s has passed.
  const Step hold[] = {{1, 0, 1.0f, 1, 0, 1.0f},
                       {0, 0, 1.2f, 1, 0, 1.0f},
                       {0, 0, 1.25f, 1, 0, 1.0f},
                       {0, 0, 1.3f, 1, 1, 1.0f},
                       {0, 1, 1.4f, 0, 0, 1.0f}};
  mnw_struct m;
  m.text_focus = 7;
  for (const auto& s : hold) {
    m.click_down = s.down;
    m.click_up = s.up;
    update_button_timing(m, s.t);
    EXPECT_EQ(m.mouse_held, s.held) << s.t;
    EXPECT_EQ(m.mouse_held_long, s.held_long) << s.t;
    EXPECT_FLOAT_EQ(m.click_time, s.click_time) << s.t;
  }
  EXPECT_EQ(m.text_focus, -1);
  EXPECT_FLOAT_EQ(m.last_mouse_time, 1.0f);

  // Press and release in the same frame: nothing stays held.
  mnw_struct q;
  q.click_down = 1;
  q.click_up = 1;
  update_button_timing(q, 3.0f);
  EXPECT_EQ(q.mouse_held, 0);
  EXPECT_EQ(q.mouse_held_long, 0);
  EXPECT_FLOAT_EQ(q.click_time, 3.0f);
}

TEST(Pulse, ColoursFollowThePulseValue) {
  struct Case {
    float f;
    rgb c75, c76, c77, c78, c79;
  } cases[] = {
      {1.0f, {1, 1, 1}, {1, 0.3f, 0.3f}, {0.3f, 0.3f, 1}, {0.2f, 0.8f, 0.2f}, {0.7f, 0.7f, 0.2f}},
      {0.4f,
       {0.4f, 0.4f, 0.4f},
       {0.4f, 0.12f, 0.12f},
       {0.12f, 0.12f, 0.4f},
       {0.08f, 0.32f, 0.08f},
       {0.28f, 0.28f, 0.08f}},
  };
  for (const auto& c : cases) {
    rgb out[5];
    pulse_colours(c.f, out);
    const rgb want[5] = {c.c75, c.c76, c.c77, c.c78, c.c79};
    for (int i = 0; i < 5; ++i) {
      EXPECT_NEAR(out[i].r, want[i].r, 1e-6) << 75 + i;
      EXPECT_NEAR(out[i].g, want[i].g, 1e-6) << 75 + i;
      EXPECT_NEAR(out[i].b, want[i].b, 1e-6) << 75 + i;
    }
  }
  // The pulse stays within [0.4, 1.0] and starts at 0.7.
  EXPECT_FLOAT_EQ(pulse_value(0.0f), 0.7f);
  for (float t = 0.0f; t < 1.0f; t += 0.013f) {
    EXPECT_GE(pulse_value(t), 0.4f - 1e-6f);
    EXPECT_LE(pulse_value(t), 1.0f + 1e-6f);
  }
}

TEST(PeriodEstimates, AdaptEveryTenthFrameTowardTheMeasuredPeriod) {
  // Screen 0 at 40 ms a frame: the first frame shrinks the estimate by
  // 0.5^0.25 (ratio clamped at 0.5), the 11th adapts from ten frames.
  period_estimate fm, ui;
  float prd_FM = 0.02f, rat_FM = 1.0f, prd_UI = 0.02f, rat_UI = 1.0f;
  update_period_estimates(fm, ui, 0, 0, 0.0f, &prd_FM, &rat_FM, &prd_UI, &rat_UI);
  EXPECT_FLOAT_EQ(rat_FM, 0.5f);
  EXPECT_NEAR(prd_FM, 0.02f * std::pow(0.5f, 0.25f), 1e-7);
  EXPECT_NEAR(prd_UI, prd_FM, 1e-9);
  const float after_first = prd_FM;
  for (int i = 1; i <= 9; ++i)
    update_period_estimates(fm, ui, 0, 0, 0.04f * i, &prd_FM, &rat_FM, &prd_UI, &rat_UI);
  EXPECT_FLOAT_EQ(prd_FM, after_first);  // no adaptation in frames 2..10
  update_period_estimates(fm, ui, 0, 0, 0.4f, &prd_FM, &rat_FM, &prd_UI, &rat_UI);
  // ratio = 0.1 * 0.4 / 0.0168 = 2.38, clamped to 1.5.
  EXPECT_FLOAT_EQ(rat_FM, 1.5f);
  EXPECT_NEAR(prd_FM, after_first * std::pow(1.5f, 0.25f), 1e-7);
}

TEST(PeriodEstimates, WhichScreensCount) {
  struct Case {
    int cur_win, sec_mon;
    bool fm_counts, ui_counts;
  } cases[] = {{0, 0, true, true},     {1, 0, false, true},   {994, 0, false, true},
               {995, 0, false, false}, {999, 0, false, false}, {995, 1, true, false}};
  for (const auto& c : cases) {
    period_estimate fm, ui;
    fm.last_time = ui.last_time = -5.0f;
    float pf = 0.02f, rf = 1.0f, pu = 0.02f, ru = 1.0f;
    update_period_estimates(fm, ui, c.cur_win, c.sec_mon, 2.0f, &pf, &rf, &pu, &ru);
    EXPECT_EQ(fm.counter, c.fm_counts ? 1 : 0) << c.cur_win;
    EXPECT_EQ(ui.counter, c.ui_counts ? 1 : 0) << c.cur_win;
    // A frame that does not count moves the reference time; one that does
    // adapts (first frame) and moves it as well.
    EXPECT_FLOAT_EQ(fm.last_time, 2.0f);
    EXPECT_FLOAT_EQ(ui.last_time, 2.0f);
    EXPECT_EQ(pf != 0.02f, c.fm_counts) << c.cur_win;
    EXPECT_EQ(pu != 0.02f, c.ui_counts) << c.cur_win;
  }
}

TEST(PeriodEstimates, LimitsHold) {
  period_estimate e;
  float prd = 0.0011f, rat = 1.0f;
  // Very fast frames drive the model estimate to its floor.
  for (int i = 0; i < 400; ++i) count_estimate_frame(e, i * 1e-6f, &prd, &rat, 0.0010001f, 1.0f / 19.0f);
  EXPECT_FLOAT_EQ(prd, 0.0010001f);
  period_estimate s;
  float slow = 0.05f;
  for (int i = 0; i < 400; ++i) count_estimate_frame(s, i * 1.0f, &slow, &rat, 0.0001f, 0.1f);
  EXPECT_FLOAT_EQ(slow, 0.1f);
}

TEST(HoverHelp, Geometry) {
  struct Case {
    size_t bytes;
    float mx, my, win_x, win_y;
    int on_sec;
    float x, y, h;
  } cases[] = {
      {149, 600, 300, 0, 0, 0, 200, 300, 60},      // 40 raised to 60
      {1500, 600, 300, 0, 0, 0, 200, 300, 300},    // 320 lowered to 300
      {250, 600, 300, 0, 0, 0, 200, 300, 70},      // 20 + 10 x 5
      {10, 50, 300, 0, 0, 0, 10, 300, 60},         // near the left edge
      {10, 50, 300, 312, 269, 0, -302, 300, 60},   // in screen 995: 10 - win_x
      {10, 1100, 300, 0, 0, 0, 614, 300, 60},      // right limit
      {10, 600, 5, 0, 0, 0, 200, 10, 60},          // bottom limit
      {10, 600, 760, 0, 0, 0, 200, 688, 60},       // top: 748 - h
      {10, 600, 760, 0, 269, 0, 200, 419, 60},     // top in a screen
      {10, 1000, 300, 0, 0, 1, 1034, 300, 60},     // second monitor offset
  };
  for (const auto& c : cases) {
    const help_box b = hover_help_geometry(c.bytes, c.mx, c.my, c.win_x, c.win_y, c.on_sec, 1024);
    EXPECT_FLOAT_EQ(b.h, c.h) << c.bytes << " " << c.mx << "," << c.my;
    EXPECT_FLOAT_EQ(b.x, c.x) << c.bytes << " " << c.mx << "," << c.my;
    EXPECT_FLOAT_EQ(b.y, c.y) << c.bytes << " " << c.mx << "," << c.my;
  }
}
