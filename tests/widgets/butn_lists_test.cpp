// The popup list and its handshake with the shell across frames, the
// scroll bar, horizontal slider and tabs, and the scrolling name list.
// Each frame sets the input, runs the shell's press handling where a press
// happened, then calls the widgets. Drawing goes nowhere: no context is
// current.
#include "widgets/butn_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "draw/ogl_text.h"
#include "foundation/xtim.h"
#include "installer/qz_types.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "support/alert_capture.h"
#include "support/design_screen.h"
#include "widgets/butn.h"

namespace {

struct lists_fixture : design_screen_test {
  void SetUp() override {
    MACIBM_startwind(995);  // 400 x 230, no close boxes, no menu bar
    mnw.mouse_x = mnw.mouse_y = -500;
  }
  // The start of a frame: the pointer moves to (x, y); with a press the
  // shell's event pass sees it before any widget runs.
  void frame(float x, float y, bool press = false) {
    mnw.mouse_x = x;
    mnw.mouse_y = y;
    mnw.click_down = 0;
    stls[1803].clear();
    if (press) {
      mnw.click_down = 1;
      mnw.mouse_held = 1;
      MACIBM_handleclick(0);
    }
  }
};

float half_widest(const std::vector<std::string>& items) {
  int w = 0;
  for (const auto& t : items) w = std::max(w, text_width(t, 100));
  return static_cast<float>(w) * 0.5f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Popup list
// ---------------------------------------------------------------------------

TEST(PopupListItems, SplitAtDashes) {
  struct Case {
    std::string texts;
    int rc;
    std::vector<std::string> items;
  } cases[] = {
      {"", 0, {""}},
      {"Alpha-Beta", 0, {"Alpha", "Beta"}},
      {"a--b", 0, {"a", "", "b"}},
      {"a-", 0, {"a", ""}},
      {"=Head-x [y]", 0, {"=Head", "x [y]"}},
      {"a-b|c", 1, {"a", "b"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> items;
    EXPECT_EQ(textlist_items(c.texts, &items), c.rc) << c.texts;
    EXPECT_EQ(items, c.items) << c.texts;
  }
  std::vector<std::string> items;
  std::string full(299, '-');  // 300 empty items
  EXPECT_EQ(textlist_items(full, &items), 0);
  EXPECT_EQ(items.size(), 300u);
  EXPECT_EQ(textlist_items(full + "-", &items), 2);
  EXPECT_EQ(textlist_items(full + "x", &items), 0);
}

TEST(PopupListItems, IdFromPosition) {
  EXPECT_EQ(textlist_id(200, 310), 310 * 1024 + 200);
  EXPECT_EQ(textlist_id(10.7f, 0), 10);
  EXPECT_EQ(textlist_id(-10.7f, 0), -10);  // toward zero
}

TEST_F(lists_fixture, PopupListBadTextsAreFatal) {
  alert_capture alerts;
  int sel = 0;
  EXPECT_THROW(BTN_textlist(100, 100, &sel, "a|b", "Side|x"), fatal_alert);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  const alert_record& r = alerts.alerts()[0];
  EXPECT_EQ(r.lines[0], "Found | char in text string!");
  EXPECT_EQ(r.lines[1], "a|b");
  EXPECT_EQ(r.lines[2], "");
  EXPECT_EQ(r.lines[3], "Side|x");
  EXPECT_EQ(r.kind, kAlertFatal);
  EXPECT_EQ(r.return_window, 0);

  EXPECT_THROW(BTN_textlist(100, 100, &sel, std::string(300, '-'), ""), fatal_alert);
  EXPECT_EQ(alerts.last_line1(), "BTN_text_list overflow!");
  EXPECT_NO_THROW(BTN_textlist(100, 100, &sel, std::string(299, '-'), ""));
  EXPECT_EQ(alerts.alerts().size(), 2u);
}

TEST_F(lists_fixture, PopupListClampsSelectionAndShowsHelp) {
  struct Case {
    int in, out;
  } cases[] = {{-5, 0}, {99, 2}, {1, 1}};
  for (const auto& c : cases) {
    int sel = c.in;
    EXPECT_EQ(BTN_textlist(200, 100, &sel, "One-Two-Three", "Pick{ the help"), 0);
    EXPECT_EQ(sel, c.out) << c.in;
  }
  EXPECT_EQ(mnw.open_menu, -1);
  EXPECT_EQ(active_popup_code, 0);

  // Help while the pointer is over the closed button, bounds included.
  const float h = half_widest({"One", "Two", "Three"});
  int sel = 0;
  frame(200 + h + 25, 108);
  BTN_textlist(200, 100, &sel, "One-Two-Three", "Pick{ the help");
  EXPECT_EQ(stls[1803], "the help");
  frame(200 + h + 26, 108);
  BTN_textlist(200, 100, &sel, "One-Two-Three", "Pick{ the help");
  EXPECT_EQ(stls[1803], "");
}

TEST_F(lists_fixture, PopupListPressOpensAndLaysOutThePopup) {
  const std::vector<std::string> texts = {"Alpha", "Beta", "Gamma", "Delta"};
  const float h = half_widest(texts);
  const int maxw = static_cast<int>(2 * h);
  int sel = 1;
  // The button's box: x - maxw/2 - 5 .. x + maxw/2 + 25, y - 2 .. y + 8.
  frame(200 - h - 6, 100, true);
  BTN_textlist(200, 100, &sel, "Alpha-Beta-Gamma-Delta", "");
  EXPECT_EQ(active_popup_code, 0);
  frame(200 - h - 5, 98, true);
  EXPECT_EQ(BTN_textlist(200, 100, &sel, "Alpha-Beta-Gamma-Delta", "Pick{ help"), 0);
  EXPECT_EQ(active_popup_code, textlist_id(200, 100));
  EXPECT_EQ(mnw.open_menu, kPopupMenu);
  EXPECT_EQ(stls[1803], "");  // an open list gives no help

  const menu_struct& m = menu[kPopupMenu];
  EXPECT_EQ(m.parent, -1);
  EXPECT_EQ(m.x1, static_cast<int>(200 - h - 3));
  EXPECT_EQ(m.y1, static_cast<int>(100 - 12 * (3 - 1) - 4));
  EXPECT_EQ(m.x2, m.x1 + maxw + 8);
  EXPECT_EQ(m.y2, m.y1 + 12 * 3 + 14);
  ASSERT_EQ(m.items.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const item_struct& it = m.items[static_cast<size_t>(i)];
    EXPECT_EQ(it.text, texts[static_cast<size_t>(i)]);
    EXPECT_EQ(it.x1, m.x1);
    EXPECT_EQ(it.x2, m.x2);
    EXPECT_EQ(it.y1, 100 - 12 * (i - 1)) << i;  // the selected item on the button's line
    EXPECT_EQ(it.y2, 100 - 12 * (i - 1) + 12) << i;
    EXPECT_FALSE(it.korean);
  }
  EXPECT_EQ(sel, 1);
}

TEST_F(lists_fixture, PopupListHandshakeAcrossFrames) {
  const char* texts = "Alpha-Beta-Gamma";
  const int id = textlist_id(200, 100);
  int sel = 0;
  // Frame k: the press on the button opens the list.
  frame(200, 104, true);
  EXPECT_EQ(BTN_textlist(200, 100, &sel, texts, ""), 0);
  ASSERT_EQ(mnw.open_menu, kPopupMenu);
  // Following frames lay it out again.
  frame(200, 80);
  mnw.open_menu = -1;
  EXPECT_EQ(BTN_textlist(200, 100, &sel, texts, ""), 0);
  EXPECT_EQ(mnw.open_menu, kPopupMenu);
  // Frame j: the shell's event pass takes the press on item 2 (y 76..88).
  frame(200, 80, true);
  EXPECT_EQ(select_popup_code, id);
  EXPECT_EQ(popup_menu_select, 2);
  EXPECT_EQ(active_popup_code, 0);
  EXPECT_EQ(mnw.click_down, 0);  // consumed: no widget sees it
  EXPECT_EQ(mnw.open_menu, -1);
  // The widget in that same frame already takes the choice.
  EXPECT_EQ(BTN_textlist(200, 100, &sel, texts, ""), 1);
  EXPECT_EQ(sel, 2);
  EXPECT_EQ(select_popup_code, 0);
  EXPECT_EQ(mnw.open_menu, -1);
  frame(200, 80);
  EXPECT_EQ(BTN_textlist(200, 100, &sel, texts, ""), 0);
  EXPECT_EQ(sel, 2);

  // Choosing the selected item again reports it too; a chosen value out
  // of range is limited.
  frame(200, 104, true);
  BTN_textlist(200, 100, &sel, texts, "");
  frame(200, 104, true);  // item 2 lies on the button's line now
  EXPECT_EQ(popup_menu_select, 2);
  EXPECT_EQ(BTN_textlist(200, 100, &sel, texts, ""), 1);
  EXPECT_EQ(sel, 2);
  select_popup_code = id;
  popup_menu_select = 7;
  EXPECT_EQ(BTN_textlist(200, 100, &sel, texts, ""), 1);
  EXPECT_EQ(sel, 2);
}

TEST_F(lists_fixture, PopupListMissedPressesKeepItOpen) {
  const char* texts = "Alpha-Beta-Gamma";
  const float h = half_widest({"Alpha", "Beta", "Gamma"});
  const int id = textlist_id(200, 100);
  int sel = 1;
  frame(200, 104, true);
  BTN_textlist(200, 100, &sel, texts, "");
  ASSERT_EQ(active_popup_code, id);

  // Far outside: the shell only hides it; the press stays for the widgets,
  // and the list lays its popup out again.
  frame(10, 10, true);
  EXPECT_EQ(mnw.open_menu, -1);
  EXPECT_EQ(mnw.click_down, 1);
  BTN_textlist(200, 100, &sel, texts, "");
  EXPECT_EQ(active_popup_code, id);
  EXPECT_EQ(mnw.open_menu, kPopupMenu);

  // The arrow end of its own button lies outside the items: still open.
  frame(200 + h + 20, 104, true);
  EXPECT_EQ(select_popup_code, 0);
  EXPECT_EQ(BTN_textlist(200, 100, &sel, texts, ""), 0);
  EXPECT_EQ(active_popup_code, id);
  EXPECT_EQ(mnw.open_menu, kPopupMenu);
  EXPECT_EQ(sel, 1);
}

TEST_F(lists_fixture, PopupListEmptyAndMarkedItemsCannotBeChosen) {
  int sel = 0;
  frame(200, 104, true);
  BTN_textlist(200, 100, &sel, "", "");
  ASSERT_EQ(menu[kPopupMenu].items.size(), 1u);
  EXPECT_EQ(menu[kPopupMenu].x2 - menu[kPopupMenu].x1, 8);
  frame(201, 104, true);
  EXPECT_EQ(select_popup_code, 0);
  BTN_textlist(200, 100, &sel, "", "");
  EXPECT_EQ(mnw.open_menu, kPopupMenu);

  // "a--=b": rows 0 a, 1 empty, 2 "=b"; only "a" can be chosen.
  active_popup_code = 0;
  mnw.open_menu = -1;
  frame(200, 104, true);
  BTN_textlist(200, 100, &sel, "a--=b", "");
  for (float y : {92.0f, 80.0f}) {  // rows 1 and 2
    frame(200, y, true);
    EXPECT_EQ(select_popup_code, 0) << y;
    BTN_textlist(200, 100, &sel, "a--=b", "");
  }
  frame(200, 104, true);
  EXPECT_EQ(select_popup_code, textlist_id(200, 100));
  EXPECT_EQ(popup_menu_select, 0);
}

TEST_F(lists_fixture, PopupListAnotherButtonTakesOver) {
  int a = 0, b = 0;
  frame(100, 104, true);
  BTN_textlist(100, 100, &a, "a1-a2", "");
  BTN_textlist(300, 100, &b, "b1-b2-b3", "");
  ASSERT_EQ(active_popup_code, textlist_id(100, 100));
  // A press on B's button (outside A's items) opens B; A draws closed.
  frame(300, 104, true);
  EXPECT_EQ(mnw.open_menu, -1);
  BTN_textlist(100, 100, &a, "a1-a2", "");
  BTN_textlist(300, 100, &b, "b1-b2-b3", "");
  EXPECT_EQ(active_popup_code, textlist_id(300, 100));
  EXPECT_EQ(menu[kPopupMenu].items.size(), 3u);
  frame(300, 50);
  mnw.open_menu = -1;
  BTN_textlist(100, 100, &a, "a1-a2", "");
  EXPECT_EQ(mnw.open_menu, -1);
  BTN_textlist(300, 100, &b, "b1-b2-b3", "");
  EXPECT_EQ(mnw.open_menu, kPopupMenu);
  EXPECT_EQ(menu[kPopupMenu].items[0].text, "b1");
}

TEST_F(lists_fixture, PopupListStaysMarkedOpenAcrossSubWindows) {
  int sel = 0;
  frame(200, 104, true);
  BTN_textlist(200, 100, &sel, "x-y", "");
  MACIBM_startwind(0);
  EXPECT_EQ(mnw.open_menu, -1);
  EXPECT_EQ(menu[kPopupMenu].x1, -1);
  MACIBM_startwind(995);
  frame(-50, -50);
  BTN_textlist(200, 100, &sel, "x-y", "");
  EXPECT_EQ(mnw.open_menu, kPopupMenu);
  EXPECT_NE(menu[kPopupMenu].x1, -1);
}

TEST_F(lists_fixture, PopupListNudgedIntoTheWindow) {
  // Five items at y 20 with item 0 selected: item 4's row starts at -28.
  // Each frame the selection moves one on until the lowest row is >= 0.
  const char* texts = "a-b-c-d-e";
  int sel = 0;
  frame(200, 24, true);
  const std::vector<int> expected = {1, 2, 3, 3, 3};
  for (size_t f = 0; f < expected.size(); ++f) {
    EXPECT_EQ(BTN_textlist(200, 20, &sel, texts, ""), 0);
    EXPECT_EQ(sel, expected[f]) << "frame " << f;
    frame(-50, -50);
  }
  EXPECT_EQ(menu[kPopupMenu].items[4].y1, 20 - 12 * (4 - 3));

  // Near the top of a short window it steps back instead.
  active_popup_code = 0;
  mnw.y_res = 400;
  sel = 4;
  frame(200, 394, true);
  BTN_textlist(200, 390, &sel, texts, "");
  EXPECT_EQ(sel, 3);  // item 0's row ends at 390 + 48 + 12 > 400

  // Sticking out at both ends: the two nudges cancel.
  active_popup_code = 0;
  mnw.y_res = 30;
  sel = 2;
  frame(200, 24, true);
  BTN_textlist(200, 20, &sel, texts, "");
  EXPECT_EQ(sel, 2);
}

// ---------------------------------------------------------------------------
// Vertical scroll bar
// ---------------------------------------------------------------------------

TEST(VertSliderThumb, RunsFromTopToBottom) {
  // Bar from 0 to 200: min at 190, max at 9.
  EXPECT_FLOAT_EQ(vert_slider_thumb(0, 200, 0, 10, 0), 190.0f);
  EXPECT_FLOAT_EQ(vert_slider_thumb(0, 200, 0, 10, 10), 9.0f);
  EXPECT_FLOAT_EQ(vert_slider_thumb(0, 200, 0, 10, 5), 99.5f);
  EXPECT_FLOAT_EQ(vert_slider_thumb(0, 200, 0, 10, -4), 190.0f);
  EXPECT_FLOAT_EQ(vert_slider_thumb(0, 200, 0, 10, 40), 9.0f);
  EXPECT_FLOAT_EQ(vert_slider_thumb(100, 119, 0, 10, 3), 109.0f);  // both ends at 109
}

TEST_F(lists_fixture, VertSliderPressZones) {
  // Slider on x 50, 0..200, range 0..100, value 50: thumb at 99.5.
  struct Case {
    float mx, my;
    int start, value;
  } cases[] = {
      {50, 210, 50, 49},    // top arrow
      {50, 220, 50, 49},    // its upper bound
      {50, 221, 50, 50},    // above it
      {50, -10, 50, 51},    // bottom arrow
      {50, -20, 50, 51},
      {50, 200, 50, 39},    // y_top: top arrow and trough
      {50, 0, 50, 61},      // y_bottom: bottom arrow and trough
      {50, 150, 50, 40},    // trough above the thumb
      {50, 40, 50, 60},     // below it
      {61, 150, 50, 40},    // the column's bounds are included
      {62, 150, 50, 50},    // outside the column
      {50, 210, 0, 0},      // limited to the range
      {50, 0, 95, 100},
  };
  for (const auto& c : cases) {
    slider_grabbed[0] = 0;
    int v = c.start;
    frame(c.mx, c.my);
    mnw.click_down = 1;
    mnw.mouse_held = 1;
    EXPECT_EQ(BTN_vert_slider(0, 50, 0, 200, 0, 100, &v), 0) << c.my;
    EXPECT_EQ(v, c.value) << c.mx << "," << c.my;
  }
  // Nothing moves without a press.
  int v = 50;
  frame(50, 210);
  BTN_vert_slider(0, 50, 0, 200, 0, 100, &v);
  EXPECT_EQ(v, 50);
}

TEST_F(lists_fixture, VertSliderEmptyRangeOnlyDrawsTheTrough) {
  slider_grabbed[1] = 1;
  int v = 7;
  frame(50, 100);
  mnw.click_down = mnw.mouse_held = 1;
  EXPECT_EQ(BTN_vert_slider(1, 50, 0, 200, 5, 5, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(slider_grabbed[1], 1);
  // A wrong index is not even looked at then.
  alert_capture alerts;
  EXPECT_EQ(BTN_vert_slider(9, 50, 0, 200, 5, 4, &v), 0);
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST_F(lists_fixture, VertSliderBadIndexIsFatal) {
  alert_capture alerts;
  for (int idx : {4, -1}) {
    int v = 0;
    EXPECT_THROW(BTN_vert_slider(idx, 50, 0, 200, 0, 10, &v), fatal_alert) << idx;
    EXPECT_EQ(alerts.last_line1(), "Too many sliders!");
    EXPECT_EQ(alerts.alerts().back().lines[1], "");
    EXPECT_EQ(alerts.alerts().back().kind, kAlertFatal);
  }
  int v = 0;
  EXPECT_NO_THROW(BTN_vert_slider(3, 50, 0, 200, 0, 10, &v));
}

TEST_F(lists_fixture, VertSliderThumbIsGrabbedAndFollowsThePointer) {
  // Range 0..100 on 0..200, value 50: thumb at 99.5. Drag mapping: 0 at
  // 189, 100 at 11.
  int v = 50;
  frame(45, 105);
  mnw.click_down = mnw.mouse_held = 1;
  EXPECT_EQ(BTN_vert_slider(2, 50, 0, 200, 0, 100, &v), 1);
  EXPECT_EQ(v, static_cast<int>(0 + (105 - 189.0f) * 100 / (11.0f - 189.0f)));  // 47
  EXPECT_EQ(slider_grabbed[2], 1);

  // Held and dragged far outside the thumb's column: still held, limited.
  const struct {
    float mx, my;
    int value;
  } drag[] = {{300, 189, 0}, {300, 250, 0}, {-100, 11, 100}, {50, -80, 100}, {50, 100, 50}};
  for (const auto& d : drag) {
    frame(d.mx, d.my);
    EXPECT_EQ(BTN_vert_slider(2, 50, 0, 200, 0, 100, &v), 1);
    EXPECT_EQ(v, d.value) << d.my;
  }
  // Letting go frees it; the other flags were never touched.
  mnw.mouse_held = 0;
  frame(50, 100);
  EXPECT_EQ(BTN_vert_slider(2, 50, 0, 200, 0, 100, &v), 0);
  EXPECT_EQ(slider_grabbed[2], 0);
  EXPECT_EQ(slider_grabbed[0] + slider_grabbed[1] + slider_grabbed[3], 0);
}

TEST_F(lists_fixture, VertSliderHeldArrowRepeatsOnTheClock) {
  int v = 50;
  frame(50, 210);
  mnw.click_down = mnw.mouse_held = 1;
  BTN_vert_slider(0, 50, 0, 200, 0, 100, &v);
  EXPECT_EQ(v, 49);
  // Held, before 0.25 s: the clock ticks but nothing repeats.
  frame(50, 210);
  xtim.on_timer[4] = 1;
  BTN_vert_slider(0, 50, 0, 200, 0, 100, &v);
  EXPECT_EQ(v, 49);
  // Held long: a step on each tick only.
  mnw.mouse_held_long = 1;
  const int ticks[] = {0, 1, 0, 0, 1, 1, 0};
  int expect = 49;
  for (int t : ticks) {
    frame(50, 210);
    xtim.on_timer[4] = t;
    BTN_vert_slider(0, 50, 0, 200, 0, 100, &v);
    expect -= t;
    EXPECT_EQ(v, expect);
  }
}

TEST_F(lists_fixture, VertSliderHeldInTroughGrabsWhenTheThumbArrives) {
  // Value 0: thumb at 190. Held at 120 in the trough: steps +10 per tick
  // until the thumb comes within 11 pixels, then it follows the pointer.
  int v = 0;
  frame(50, 120);
  mnw.click_down = mnw.mouse_held = 1;
  EXPECT_EQ(BTN_vert_slider(0, 50, 0, 200, 0, 100, &v), 0);
  EXPECT_EQ(v, 10);
  mnw.mouse_held_long = 1;
  int grabbed = 0, frames = 0;
  while (!grabbed && frames < 20) {
    frame(50, 120);
    xtim.on_timer[4] = 1;
    grabbed = BTN_vert_slider(0, 50, 0, 200, 0, 100, &v);
    ++frames;
  }
  ASSERT_EQ(grabbed, 1);
  EXPECT_EQ(v, static_cast<int>((120 - 189.0f) * 100 / (11.0f - 189.0f)));  // 38
  EXPECT_LE(std::abs(vert_slider_thumb(0, 200, 0, 100, v) - 120.0f), 11.0f);
}

// ---------------------------------------------------------------------------
// Horizontal slider and tabs
// ---------------------------------------------------------------------------

TEST(HorzSliderLayout, FillAndCaption) {
  EXPECT_EQ(horz_fill_length(7.9f), 8.0f);
  EXPECT_EQ(horz_fill_length(6.2f), 6.0f);
  EXPECT_EQ(horz_fill_length(9.0f), 10.0f);
  EXPECT_EQ(horz_fill_length(0.9f), 0.0f);
  struct Case {
    std::string text;
    bool right;
  } cases[] = {{"123", true}, {"-4+5", true}, {"12a", false}, {"1 2", false}, {"Speed", false}};
  for (const auto& c : cases) {
    const float tw = static_cast<float>(text_width(c.text, 100));
    const float want = c.right ? 100 + 200 - tw - 3 : 100 + 100 - tw / 2 + 5;
    EXPECT_FLOAT_EQ(horz_caption_x(100, 200, c.text), want) << c.text;
  }
}

TEST_F(lists_fixture, HorzSliderDrags) {
  struct Case {
    float mx, my;
    int held, draggable;
    float min, max, start;
    int result;
    float value;
  } cases[] = {
      {150, 100, 1, 1, 0, 10, 3, 1, 2.5f},      // a quarter of the way
      {90, 110, 1, 1, 0, 10, 3, 1, 0.0f},       // box corner, limited
      {89, 100, 1, 1, 0, 10, 3, 0, 3.0f},       // just outside the box
      {310, 90, 1, 1, 0, 10, 3, 1, 10.0f},
      {150, 100, 0, 1, 0, 10, 3, 0, 3.0f},      // not held
      {150, 100, 1, 0, 0, 10, 3, 0, 3.0f},      // not draggable
      {300, 100, 1, 1, 0, 0.005f, 0, 1, 0.01f}, // range widened to 0.01
      {300, 100, 1, 1, 5, 5, 0, 1, 5.01f},      // equal bounds: min = max + 0.01
      {300, 100, 1, 1, 10, 0, 3, 1, 10.0f},     // reversed: smaller bound left
  };
  for (const auto& c : cases) {
    float v = c.start;
    frame(c.mx, c.my);
    mnw.mouse_held = c.held;
    EXPECT_EQ(BTN_horz_slider(100, 100, 200, 5, c.min, c.max, &v, c.draggable, "", "7"),
              c.result)
        << c.mx << "," << c.my;
    EXPECT_FLOAT_EQ(v, c.value) << c.mx << "," << c.my;
  }
}

TEST_F(lists_fixture, HorzSliderHelp) {
  float v = 0;
  frame(300, 107);
  BTN_horz_slider(100, 100, 200, 5, 0, 1, &v, 0, "Volume|loud{ How loud", "");
  EXPECT_EQ(stls[1803], "How loud");
  frame(300, 108);
  BTN_horz_slider(100, 100, 200, 5, 0, 1, &v, 0, "Volume|loud{ How loud", "");
  EXPECT_EQ(stls[1803], "");
}

TEST_F(lists_fixture, TabPressZone) {
  // Sub-window 995 is 230 high: tab (0, 0) centred at (53, 192), tab (2, 1)
  // at (229, 160).
  struct Case {
    int col, row;
    float mx, my;
    int hit;
  } cases[] = {
      {0, 0, 53, 192, 1},  {0, 0, 3, 192, 1},   {0, 0, 2, 192, 0},  {0, 0, 93, 192, 1},
      {0, 0, 98, 192, 0},  {0, 0, 53, 205, 1},  {0, 0, 53, 206, 0}, {0, 0, 53, 179, 1},
      {2, 1, 229, 160, 1}, {2, 1, 229, 192, 0},
  };
  for (const auto& c : cases) {
    int current = 0;
    frame(c.mx, c.my, false);
    mnw.click_down = 1;
    EXPECT_EQ(BTN_tab(c.col, c.row, &current, 4, "Tab"), c.hit) << c.mx << "," << c.my;
    EXPECT_EQ(current, c.hit ? 4 : 0);
  }
  int current = 0;
  frame(53, 192);
  EXPECT_EQ(BTN_tab(0, 0, &current, 4, "Tab"), 0);  // no press
  EXPECT_EQ(current, 0);
}

// ---------------------------------------------------------------------------
// Scrolling name list
// ---------------------------------------------------------------------------

namespace {

std::vector<int> g_named;
std::string record_name(int index) {
  g_named.push_back(index);
  return "entry " + std::to_string(index);
}

struct name_list_fixture : lists_fixture {
  void SetUp() override {
    lists_fixture::SetUp();
    for (int i = 0; i < 40; ++i) {
      g_file[i] = "name" + std::to_string(i);
      g_file_type[i] = i % 3;
    }
    g_named.clear();
  }
  void TearDown() override {
    for (int i = 0; i < 40; ++i) g_file[i].clear();
    lists_fixture::TearDown();
  }
  // The folder chooser's list: left 20, centre 180, 280 x 220 (box 20..300
  // by 70..290), scroll bar at x 316.
  int list(int* centre, int* hover, int first, int last, int type = kNameListFolders,
           float h = 0, std::string (*fn)(int) = nullptr) {
    return BTN_big_name_list(type, 0, 20, 180, 0, h, centre, hover, first, last, nullptr, fn);
  }
};

}  // namespace

TEST(NameListLayout, IconsAndRows) {
  const struct {
    int type, column;
  } icons[] = {{1, 34}, {3, 48},  {4, 62},  {5, 90},  {9, 104}, {10, 118}, {12, 132},
               {7, 146}, {0, -1}, {2, -1}, {6, -1}, {8, -1}, {11, -1}, {14, -1}, {17, -1}};
  for (const auto& i : icons) EXPECT_EQ(name_list_icon_column(i.type), i.column) << i.type;
  const struct {
    float h;
    int rows;
  } rows[] = {{220, 10}, {100, 4}, {30, 0}, {39, 0}, {40, 1}, {10, 0}};
  for (const auto& r : rows) EXPECT_EQ(name_list_half_rows(r.h), r.rows) << r.h;
}

TEST_F(name_list_fixture, EmptyListIgnoresEverything) {
  int centre = 7, hover = -3;
  frame(100, 180, true);
  mnw.wheel_delta = 2;
  EXPECT_EQ(list(&centre, &hover, 0, -1), 0);
  EXPECT_EQ(centre, 7);
  EXPECT_EQ(hover, -3);
  EXPECT_EQ(mnw.wheel_delta, 2);
  // No row is drawn, so even a bad type raises nothing.
  alert_capture alerts;
  EXPECT_EQ(list(&centre, &hover, 0, -1, 5), 0);
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST_F(name_list_fixture, OneEntryEndsAsCentreAndHover) {
  int centre = 5, hover = -2;
  frame(320, 300);  // where a scroll bar's top arrow would be
  mnw.click_down = mnw.mouse_held = 1;
  EXPECT_EQ(list(&centre, &hover, 3, 3), 0);
  EXPECT_EQ(centre, 3);
  EXPECT_EQ(hover, 3);
  EXPECT_EQ(slider_grabbed[0], 0);
}

TEST_F(name_list_fixture, HoverFollowsRowsAndAClickCentres) {
  // Centre 20: the row of entry 20 + i lies on y 180 - 10 i.
  struct Case {
    float my;
    int hover;
  } cases[] = {{180, 20}, {184.9f, 20}, {185, 19}, {175.1f, 20}, {175, 21},
               {70, 31},  {290, 9},     {120, 26}};
  for (const auto& c : cases) {
    int centre = 20, hover = 0;
    frame(100, c.my);
    EXPECT_EQ(list(&centre, &hover, 0, 39), 0) << c.my;
    EXPECT_EQ(hover, c.hover) << c.my;
    EXPECT_EQ(centre, 20);
  }
  // Box edges count as inside.
  for (float mx : {20.0f, 300.0f}) {
    int centre = 20, hover = 0;
    frame(mx, 150);
    list(&centre, &hover, 0, 39);
    EXPECT_EQ(hover, 23) << mx;
  }
  int centre = 20, hover = 0;
  frame(19, 150);
  list(&centre, &hover, 0, 39);
  EXPECT_EQ(hover, 0);

  // A click on entry 23 returns 1 and makes it the centre in that frame.
  frame(100, 150, true);
  EXPECT_EQ(list(&centre, &hover, 0, 39), 1);
  EXPECT_EQ(centre, 23);
  EXPECT_EQ(hover, 23);
}

TEST_F(name_list_fixture, ClickBelowTheLastRowClampsToIt) {
  int centre = 2, hover = 0;
  frame(100, 80, true);  // ten rows below the centre: entry 12 of 0..4
  EXPECT_EQ(list(&centre, &hover, 0, 4), 1);
  EXPECT_EQ(centre, 4);
  EXPECT_EQ(hover, 4);
}

TEST_F(name_list_fixture, WheelScrollsOnlyOverTheBox) {
  int centre = 20, hover = 0;
  mnw.wheel_delta = 3;
  frame(400, 180);
  list(&centre, &hover, 0, 39);
  EXPECT_EQ(centre, 20);
  EXPECT_EQ(mnw.wheel_delta, 3);
  frame(100, 180);
  list(&centre, &hover, 0, 39);
  EXPECT_EQ(centre, 17);
  EXPECT_EQ(hover, 17);
  EXPECT_EQ(mnw.wheel_delta, 0);
  mnw.wheel_delta = -100;  // past the end: clamped
  list(&centre, &hover, 0, 39);
  EXPECT_EQ(centre, 39);
}

TEST_F(name_list_fixture, ScrollBarAloneMovesTheCentreBesideTheBox) {
  // The scroll bar stands at x 316 from 70 to 290; its top arrow 290..310.
  int centre = 20, hover = 5;
  frame(316, 300, true);
  EXPECT_EQ(list(&centre, &hover, 0, 39), 0);
  EXPECT_EQ(centre, 19);
  EXPECT_EQ(hover, 5);
}

TEST_F(name_list_fixture, RowsShownFollowTheHeight) {
  struct Case {
    float h;
    int centre, first, last;
    std::vector<int> named;
  } cases[] = {
      {100, 10, 0, 100, {6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {30, 10, 0, 100, {10}},
      {0, 2, 0, 4, {0, 1, 2, 3, 4}},
      {100, 50, 0, 100, {46, 47, 48, 49, 50, 51, 52, 53, 54}},  // hover irrelevant
  };
  for (const auto& c : cases) {
    g_named.clear();
    int centre = c.centre, hover = 0;
    frame(-100, -100);
    list(&centre, &hover, c.first, c.last, kNameListFunction, c.h, record_name);
    EXPECT_EQ(g_named, c.named) << c.h;
  }
  // A stale centre: the scroll bar limits it before the rows are drawn.
  g_named.clear();
  int centre = 55, hover = 70;
  list(&centre, &hover, 0, 52, kNameListFunction, 100, record_name);
  EXPECT_EQ(g_named, (std::vector<int>{48, 49, 50, 51, 52}));
  EXPECT_EQ(centre, 52);
  EXPECT_EQ(hover, 52);
}

TEST_F(name_list_fixture, BadTypeIsFatalWhenARowIsDrawn) {
  alert_capture alerts;
  int centre = 0, hover = 0;
  EXPECT_THROW(list(&centre, &hover, 0, 5, 997), fatal_alert);
  EXPECT_EQ(alerts.last_line1(), "Bad big_name_list type!");
  EXPECT_EQ(alerts.alerts().back().kind, kAlertFatal);
  // Rows all outside the range (a one-entry list has no scroll bar to
  // limit the centre first): nothing is raised, and the centre is clamped.
  centre = 100;
  EXPECT_EQ(list(&centre, &hover, 0, 0, 997, 100), 0);
  EXPECT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(centre, 0);
  for (int type : {990, 993, 998, 999}) {
    centre = 0;
    EXPECT_NO_THROW(list(&centre, &hover, 0, 5, type)) << type;
  }
}

TEST_F(name_list_fixture, RangeBeyondTheListingTableReadsNothingOutsideIt) {
  // A caller's range past the table's 3000 slots: rows there stay empty.
  int centre = kListSlots + 5, hover = 0;
  frame(100, 180, true);
  EXPECT_EQ(list(&centre, &hover, kListSlots - 3, kListSlots + 20), 1);
  EXPECT_EQ(centre, kListSlots + 5);
  int c2 = -4, h2 = 0;
  frame(-100, -100);
  EXPECT_EQ(list(&c2, &h2, -10, 2), 0);
  EXPECT_EQ(c2, -4);
  // A name-function list without a function shows empty names.
  int c3 = 1, h3 = 1;
  EXPECT_NO_THROW(list(&c3, &h3, 0, 3, kNameListFunction, 0, nullptr));
}
