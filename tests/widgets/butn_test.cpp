// Widget frames and panels (quad layout), labels and the press zones of the
// push button, check box and radio button. Drawing goes nowhere here: no
// context is current.
#include "widgets/butn.h"

#include <gtest/gtest.h>

#include "draw/ogl_text.h"
#include "installer/qz_types.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "support/alert_capture.h"
#include "support/design_screen.h"

namespace {

struct widget_fixture : design_screen_test {
  void SetUp() override {
    MACIBM_startwind(995);  // 400 x 230
  }
  void press_at(float x, float y) {
    mnw.mouse_x = x;
    mnw.mouse_y = y;
    mnw.click_down = 1;
  }
};

std::vector<widget_quad> bar(int style, float xc, float yc, float w) {
  std::vector<widget_quad> q;
  EXPECT_TRUE(frame1_layout(style, xc, yc, w, 0, 0, &q));
  return q;
}

}  // namespace

TEST(WidgetFrames, RoundingHalfAwayFromZero) {
  EXPECT_EQ(round_half_away(50.5f), 51.0f);
  EXPECT_EQ(round_half_away(-50.5f), -51.0f);
  EXPECT_EQ(round_half_away(50.49f), 50.0f);
  EXPECT_EQ(round_half_away(-0.2f), 0.0f);
}

TEST(WidgetFrames, BarsCentreOnEvenPixels) {
  struct Case {
    int style;
    float xc, w, left, right;
  } cases[] = {
      {2, 101, 52, 76, 128},     // centred at 102
      {2, -101, 52, -128, -76},  // centred at -102
      {2, 100, 51, 74, 126},     // the width too is made even: 52
      {9, 0, 0, -2, 2},          // width 0 of style 9 is still 4 px
      {10, 0, 20, -12, 12},      // caps only: no middle tile fits
      {0, 512, 1024, 0, 1024},
  };
  for (const auto& c : cases) {
    const auto q = bar(c.style, c.xc, 0, c.w);
    ASSERT_GE(q.size(), 2u);
    EXPECT_EQ(q.front().x0, c.left) << c.style << " " << c.xc;
    EXPECT_EQ(q.back().x1, c.right) << c.style << " " << c.xc;
  }
}

TEST(WidgetFrames, BarSlices) {
  // Style 2: caps of 10, middle texels 10 to 42 (32 wide), strip at s 304.
  // A middle of exactly two tiles ends with a third of zero width.
  auto q = bar(2, 0, 100, 84);
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[0].x0, -42);
  EXPECT_EQ(q[0].x1, -32);
  EXPECT_EQ(q[0].s0, 304);
  EXPECT_EQ(q[0].s1, 314);
  EXPECT_EQ(q[1].x1 - q[1].x0, 32);
  EXPECT_EQ(q[1].s0, 314);
  EXPECT_EQ(q[1].s1, 346);
  EXPECT_EQ(q[3].x0, q[3].x1);  // the zero-width tile before the right cap
  EXPECT_EQ(q[4].x0, 32);
  EXPECT_EQ(q[4].s0, 346);
  EXPECT_EQ(q[4].s1, 356);
  EXPECT_EQ(q[0].y0, 87);  // 26 rows centred on y
  EXPECT_EQ(q[0].y1, 113);
  EXPECT_EQ(q[0].t0, 486);
  EXPECT_EQ(q[0].t1, 512);

  // A cut tile takes as many texels as it is wide.
  q = bar(2, 0, 0, 60);
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[2].x1 - q[2].x0, 8);
  EXPECT_EQ(q[2].s1 - q[2].s0, 8);

  // Narrower than its caps: the caps overlap, the middle shows nothing.
  q = bar(2, 0, 0, 10);
  EXPECT_EQ(q.front().x1, 5);
  EXPECT_EQ(q.back().x0, -5);
  for (size_t i = 1; i + 1 < q.size(); ++i) EXPECT_LE(q[i].x1, q[i].x0);
  // Far narrower: nothing at all; so is style 10 at width 0 (4 px against
  // caps of 26).
  EXPECT_TRUE(bar(0, 0, 0, -400).empty());
  EXPECT_TRUE(bar(10, 0, 0, 0).empty());

  // The menu bar sits 3 px lower and reaches one row past the image.
  q = bar(0, 512, 759, 1024);
  EXPECT_EQ(q[0].y0, 743);
  EXPECT_EQ(q[0].t1, 513);

  std::vector<widget_quad> none;
  for (int style : {-1, 6, 11}) EXPECT_FALSE(frame1_layout(style, 0, 0, 50, 0, 0, &none));
}

TEST(WidgetFrames, TroughAndPanels) {
  std::vector<widget_quad> q;
  frame0_layout(100, 200, 45, 0, 0, &q);
  EXPECT_EQ(q.front().y0, 173);       // 54 px high around 200
  EXPECT_EQ(q.back().y1, 227);
  EXPECT_EQ(q.front().x0, 90);
  EXPECT_EQ(q.front().x1, 110);

  // Style 11 over a whole 400 x 230 screen: 9 px beyond left and right,
  // 14 below, 4 above; four columns and rows at this size (corner 40,
  // middle 20), bottom row first.
  ASSERT_TRUE(frame2_layout(11, 0, 0, 400, 230, 5, 7, &q));
  float minx = 1e9f, maxx = -1e9f, miny = 1e9f, maxy = -1e9f;
  for (const auto& e : q) {
    minx = std::min(minx, e.x0), maxx = std::max(maxx, e.x1);
    miny = std::min(miny, e.y0), maxy = std::max(maxy, e.y1);
  }
  EXPECT_EQ(minx, -4);
  EXPECT_EQ(maxx, 414);
  EXPECT_EQ(miny, -7);
  EXPECT_EQ(maxy, 241);
  EXPECT_EQ(q.size(), 19u * 11u);  // 1 + 17 + 1 columns, 1 + 9 + 1 rows
  EXPECT_EQ(q[0].y0, -7);
  EXPECT_EQ(q[0].s0, 1);
  EXPECT_EQ(q[0].t0, 358);
  EXPECT_EQ(q[1].x0, q[0].x1);

  // Panel titles: centred, left-aligned for style 20, higher for style 11.
  const float tw = static_cast<float>(text_width("Title", 100));
  panel_title t = frame2_title(15, 10, 20, 100, 50, "Title");
  EXPECT_FLOAT_EQ(t.x, 60 - tw / 2);
  EXPECT_FLOAT_EQ(t.y, 54);
  EXPECT_EQ(t.color, 46);
  t = frame2_title(11, 10, 20, 100, 50, "Title");
  EXPECT_FLOAT_EQ(t.y, 57);
  EXPECT_EQ(t.color, 39);
  t = frame2_title(20, 10, 20, 100, 50, "Title");
  EXPECT_FLOAT_EQ(t.x, 20);
  for (int style : {10, 21}) EXPECT_FALSE(frame2_layout(style, 0, 0, 9, 9, 0, 0, &q));
}

TEST_F(widget_fixture, BadCallsAreFatal) {
  alert_capture alerts;
  struct Case {
    std::function<void()> call;
    const char* line1;
  } cases[] = {
      {[] { BTN_frame1(6, 0, 0, 10, 0); }, "Bad BTN_frame1 call!"},
      {[] { BTN_frame2(21, 0, 0, 10, 10, "Tt"); }, "Bad BTN_frame2 call!"},
      {[] { BTN_frame0(7, 0, 0, 10); }, "Bad BTN_frame0 call!"},
      {[] { BTN_frame0(6, 0.5f, 0, 10); }, "BTN_frame0 non-int x_center!"},
      {[] { BTN_frame0(6, 1, 2.5f, 10); }, "BTN_frame0 non-int y_center!"},
      {[] { BTN_fillwin(1, 5); }, "Bad BTN_frame2 call!"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(c.call(), fatal_alert) << c.line1;
    EXPECT_EQ(alerts.last_line1(), c.line1);
  }
  EXPECT_EQ(alerts.alerts()[1].lines[3], "Tt");
  BTN_fillwin(1, 21);
  BTN_fillwin(0, 1);
  BTN_fillwin(1, 20);
  EXPECT_EQ(alerts.alerts().size(), 6u);
}

TEST_F(widget_fixture, SubwinDefaults) {
  float nx = 0, ny = 0;
  BTN_subwin(5, 15, -1, -1, -1, -1, "", &nx, &ny);
  EXPECT_EQ(nx, 400);
  EXPECT_EQ(ny, 230 - 5 - 18);
  BTN_subwin(0, 15, 20, 35, 100, 50, "", &nx, &ny);
  EXPECT_EQ(nx, 130);
  EXPECT_EQ(ny, 95);
}

TEST_F(widget_fixture, CloseBoxZones) {
  MACIBM_startwind(1);  // 500 x 300
  struct Case {
    float x, y;
    int hit;
  } cases[] = {
      {25, 299, 1}, {7, 281, 1}, {6, 290, 0}, {26, 290, 0}, {15, 280, 0}, {15, 300, 0},
      {475, 299, 1}, {493, 281, 1}, {474, 290, 0}, {494, 290, 0},
  };
  for (const auto& c : cases) {
    press_at(c.x, c.y);
    EXPECT_EQ(BTN_zap_boxes(0), c.hit) << c.x << "," << c.y;
  }
  mnw.click_down = 0;
  mnw.mouse_x = 15, mnw.mouse_y = 290;
  EXPECT_EQ(BTN_zap_boxes(1), 0);  // a position without a press
}

TEST(WidgetLabels, ExpandLabel) {
  struct Case {
    const char* label;
    const char* main;
    const char* side;
    const char* help;
  } cases[] = {
      {"Name|units{ help", "Name", "units", "help"},
      {"A{x|B", "A{x", "", "|B"},
      {"|run at full speed", "", "run at full speed", ""},
      {"Plain", "Plain", "", ""},
      {"M{ tip}", "M", "", "tip}"},
      {"M{", "M", "", ""},
      {"a|b|c", "a|b", "c", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    std::string m = "x", s = "x", h = "x";
    BTN_expand_label(c.label, &m, &s, &h);
    EXPECT_EQ(m, c.main) << c.label;
    EXPECT_EQ(s, c.side) << c.label;
    EXPECT_EQ(h, c.help) << c.label;
  }
}

TEST(WidgetLabels, LineSplitAndAlignment) {
  auto lay = label_layout(100, 50, 2, "Select a folder");
  ASSERT_EQ(lay.size(), 2u);
  EXPECT_EQ(lay[0].text, "Select");
  EXPECT_EQ(lay[0].y, 55);
  EXPECT_EQ(lay[1].text, "a folder");
  EXPECT_EQ(lay[1].y, 45);
  EXPECT_EQ(lay[1].x, 100);

  lay = label_layout(100, 50, 0, "Select a folder");
  ASSERT_EQ(lay.size(), 2u);
  EXPECT_EQ(lay[0].x, 100 - text_width("Select", 100));
  EXPECT_EQ(lay[1].x, 100 - text_width("a folder", 100));

  struct Case {
    int mode;
    const char* text;
    const char* line;  // the one line drawn, at y
  } whole[] = {
      {2, "Downloads", "Downloads"},
      {0, "-Destination folder:", "Destination folder:"},
      {2, "abcdefghijkl ", "abcdefghijkl "},  // the only blank is the last character
      {2, " abcdefghijkl", " abcdefghijkl"},  // ... or the first
      {1, "Select a folder", "Select a folder"},  // mode 1 never splits
      {2, "abcdefghijklmnop", "abcdefghijklmnop"},
  };
  for (const auto& c : whole) {
    lay = label_layout(10, 50, c.mode, c.text);
    ASSERT_EQ(lay.size(), 1u) << c.text;
    EXPECT_EQ(lay[0].text, c.line);
    EXPECT_EQ(lay[0].y, 50);
  }
  // Split at '-' or '/', whichever is nearest the middle.
  lay = label_layout(0, 0, 2, "left/right-hand side");
  ASSERT_EQ(lay.size(), 2u);
  EXPECT_EQ(lay[0].text, "left/right");
  EXPECT_EQ(lay[1].text, "hand side");
  EXPECT_TRUE(label_layout(0, 0, 3, "text").empty());
  EXPECT_TRUE(label_layout(0, 0, 2, "").empty());
}

TEST_F(widget_fixture, PushButtonZone) {
  const float w = action_width(0, "OK");
  EXPECT_EQ(w, text_width("OK", 100) + 21.0f);
  EXPECT_EQ(action_width(80, "OK"), 80);
  struct Case {
    float x, y;
    int hit;
  } cases[] = {
      {200, 28, 1}, {200, 29, 0}, {200, 8, 1}, {200, 7, 0},
      {200 + w / 2, 18, 1}, {200 + w / 2 + 1, 18, 0}, {200 - w / 2, 18, 1},
  };
  for (const auto& c : cases) {
    press_at(c.x, c.y);
    EXPECT_EQ(BTN_action(200, 18, 0, 0, 1, "OK"), c.hit) << c.x << "," << c.y;
    EXPECT_EQ(BTN_action(200, 18, 0, 0, 0, "OK{ no help for buttons"), c.hit);
  }
  EXPECT_TRUE(stls[1803].empty());
  press_at(200, 18);
  mnw.open_menu = kPopupMenu;  // a menu open: presses are ignored
  EXPECT_EQ(BTN_action(200, 18, 0, 0, 1, "OK"), 0);
  mnw.open_menu = -1;
  mnw.click_down = 0;
  EXPECT_EQ(BTN_action(200, 18, 0, 0, 1, "OK"), 0);
}

TEST_F(widget_fixture, CheckBoxesAndRadioButtons) {
  int v = 5;
  press_at(100, 50);
  EXPECT_EQ(BTN_bool(100, 50, &v, "Box|side{ The help", 0), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(stls[1803], "The help");
  EXPECT_EQ(BTN_bool(100, 50, &v, "Box", 0), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(stls[1803], "");  // a label without help empties the line

  struct Case {
    float x, y;
    int hit;
  } zone[] = {{92, 46, 1}, {108, 62, 1}, {91, 50, 0}, {109, 50, 0}, {100, 45, 0}, {100, 63, 0}};
  for (const auto& c : zone) {
    press_at(c.x, c.y);
    v = 0;
    EXPECT_EQ(BTN_bool(100, 50, &v, "B", 1), c.hit) << c.x << "," << c.y;
  }

  // Hovering alone shows the help but changes nothing.
  mnw.click_down = 0;
  mnw.mouse_x = 100, mnw.mouse_y = 50;
  stls[1803] = "old";
  v = 0;
  EXPECT_EQ(BTN_bool(100, 50, &v, "{ tip", 0), 0);
  EXPECT_EQ(stls[1803], "tip");
  mnw.mouse_x = 300;
  stls[1803] = "old";
  BTN_bool(100, 50, &v, "{ tip", 0);
  EXPECT_EQ(stls[1803], "old");

  // A menu open: no press, no help.
  press_at(100, 50);
  mnw.open_menu = kPopupMenu;
  EXPECT_EQ(BTN_bool(100, 50, &v, "B", 0), 0);
  EXPECT_EQ(v, 0);
  mnw.open_menu = -1;

  int choice = 2;
  EXPECT_EQ(BTN_is_int(100, 50, &choice, 3, "|three"), 1);
  EXPECT_EQ(choice, 3);
  EXPECT_EQ(BTN_is_int(100, 50, &choice, 3, "|three"), 1);  // already on: stays 3
  EXPECT_EQ(choice, 3);
  mnw.click_down = 0;
  EXPECT_EQ(BTN_is_int(100, 50, &choice, 4, "|four"), 0);
  EXPECT_EQ(choice, 3);

  press_at(100, 50);
  unsigned char b = 7;
  char c = 0;
  bool f = true;
  EXPECT_EQ(BTN_xbyt(100, 50, &b, ""), 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(BTN_xchr(100, 50, &c, ""), 1);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(BTN_xbol(100, 50, &f, ""), 1);
  EXPECT_FALSE(f);
}
