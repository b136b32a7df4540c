// Screen placement, the corner boxes and the click handler.

#include <gtest/gtest.h>

#include "installer/qz_types.h"
#include "shell/lin_events.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "shell/qz_screen.h"
#include "support/design_screen.h"
#include "support/program_state.h"

#include <GL/glx.h>

namespace {

// Gives the screen tests a fixture name of their own; it adds nothing to design_screen_test.
struct window_fixture : design_screen_test {};

}  // namespace

// Each screen with a table entry is centred in the resolution. For 995 (400 x 230) in 1024 x 768
// that is (1024-400)/2 = 312 and (768-230)/2 = 269. For 997 in 600 x 100 it is (600-700)/2 = -50,
// while y = (100-146)/2 = -23 is held at 0. Ids 0, -1 and 5 take the whole resolution and are not
// modal.
TEST_F(window_fixture, StartwindPlacesScreens) {
  struct Case {
    int x_res, y_res, id;
    float win_x, win_y, dx, dy;
    int modal;
  } cases[] = {
      {1024, 768, 0, 0, 0, 1024, 768, 0},
      {1024, 768, -1, 0, 0, 1024, 768, 0},
      {1024, 768, 995, 312, 269, 400, 230, 1},
      {1024, 768, 998, 342, 142, 341, 484, 1},  // 341.5 rounds away from zero
      {1024, 768, 1, 262, 234, 500, 300, 1},
      {1024, 768, 2, 262, 194, 500, 380, 1},
      {800, 600, 997, 50, 227, 700, 146, 1},
      {600, 100, 997, -50, 0, 700, 146, 1},      // x may go negative, y not
      {1024, 768, 5, 0, 0, 1024, 768, 0},        // an id without an entry
  };
  // Every case sets the resolution before MACIBM_startwind, because the placement is computed from
  // mnw.x_res and mnw.y_res at the time of the call.
  for (const auto& c : cases) {
    mnw.x_res = c.x_res;
    mnw.y_res = c.y_res;
    MACIBM_startwind(c.id);
    EXPECT_EQ(mnw.cur_win, c.id);
    EXPECT_FLOAT_EQ(mnw.win_x, c.win_x) << c.id << " in " << c.x_res;
    EXPECT_FLOAT_EQ(mnw.win_y, c.win_y) << c.id << " in " << c.x_res;
    EXPECT_FLOAT_EQ(mnw.win_dx, c.dx) << c.id;
    EXPECT_FLOAT_EQ(mnw.win_dy, c.dy) << c.id;
    EXPECT_EQ(mnw.win_modal, c.modal) << c.id;
  }
}

// Opening a screen drops the typed text, the focus, any open menu and the pending mouse state, and
// puts the popup menu's box at -1. An alert takes its title from stls[601].
TEST_F(window_fixture, StartwindForgetsInputAndSetsTitles) {
  stls[0] = "old";
  stls[601] = "Alert title";
  stl_input = "typed";
  mnw.text_focus = 3;
  mnw.open_menu = 1519;
  mnw.mouse_held = 1;
  mnw.click_down = 1;
  mnw.wheel_delta = 4;
  menu[kPopupMenu].x1 = 10;
  MACIBM_startwind(995);
  EXPECT_EQ(stls[0], "Alert title");
  EXPECT_TRUE(stl_input.empty());
  EXPECT_EQ(mnw.text_focus, -1);
  EXPECT_EQ(mnw.open_menu, -1);
  EXPECT_EQ(mnw.mouse_held, 0);
  EXPECT_EQ(mnw.click_down, 0);
  EXPECT_EQ(mnw.wheel_delta, 0);
  EXPECT_EQ(menu[kPopupMenu].x1, -1);
  EXPECT_EQ(menu[kPopupMenu].y2, -1);
  EXPECT_EQ(plot_init_lights, 1);
  // Screen 1 takes its own title, which screen 0 then leaves in stls[0]. The strings are cleared
  // at the end so they do not carry over, through the shared globals, into later tests.
  MACIBM_startwind(1);
  EXPECT_EQ(stls[0], "EULA");
  MACIBM_startwind(0);
  EXPECT_EQ(stls[0], "EULA");  // whole-window screens keep the title
  stls[0].clear();
  stls[601].clear();
}

// The corner boxes of a 500 x 300 screen are 25 wide and 20 high: x from 0 to 25 or from 475 to
// 500, and y from 280 to 300. Every edge counts as inside, so 25 hits and 25.5 misses.
TEST(CloseBox, InclusiveCorners) {
  struct Case {
    float x, y;
    bool hit;
  } cases[] = {{25, 280, true},   {25.5f, 280, false}, {0, 300, true},   {-0.5f, 290, false},
               {475, 290, true},  {500, 280, true},    {474.5f, 290, false}, {10, 279.5f, false},
               {10, 300.5f, false}, {250, 290, false}};
  for (const auto& c : cases)
    EXPECT_EQ(in_close_box(c.x, c.y, 500, 300), c.hit) << c.x << "," << c.y;
}

// return_hit is set before each click. Screens 1, 2 and 994 close, by their corner box or, with
// force, anywhere. Closing clears return_hit. The alerts 995 and 998 stay open either way.
TEST_F(window_fixture, HandleclickClosesOnlyClosableScreens) {
  struct Case {
    int screen, force;
    float x, y;
    int after;
  } cases[] = {
      {1, 0, 25, 280, 0},    // corner box of screen 1 (500 x 300)
      {1, 0, 25.5f, 280, 1}, // just outside
      {2, 1, 250, 100, 0},   // Return closes anywhere
      {995, 1, 250, 100, 995},
      {995, 0, 5, 225, 995}, // corner of an alert does nothing
      {998, 0, 5, 480, 998},
      {994, 0, 495, 295, 0},
  };
  for (const auto& c : cases) {
    MACIBM_startwind(c.screen);
    mnw.mouse_x = c.x;
    mnw.mouse_y = c.y;
    return_hit = 1;
    MACIBM_handleclick(c.force);
    EXPECT_EQ(mnw.cur_win, c.after) << c.screen << " at " << c.x << "," << c.y;
    if (c.after == 0) {
      EXPECT_EQ(return_hit, 0);
    }
  }
}

// The items are 12 high and stacked downward: 200..212, 188..200 and 176..188. A press at y = 180
// falls in the third item, index 2, and y = 194 falls in the "-" separator.
TEST_F(window_fixture, PopupChoiceAndSeparators) {
  MACIBM_startwind(0);
  menu_struct& p = menu[kPopupMenu];
  p.items.resize(3);
  p.items[0] = {"First", 0, false, 100, 200, 200, 212};
  p.items[1] = {"-", 0, false, 100, 188, 200, 200};
  p.items[2] = {"Third", 0, false, 100, 176, 200, 188};

  // A press on an item chooses it and hides the press from the widgets.
  mnw.open_menu = kPopupMenu;
  active_popup_code = 42;
  mnw.click_down = 1;
  mnw.mouse_x = 150;
  mnw.mouse_y = 180;
  MACIBM_handleclick(0);
  EXPECT_EQ(select_popup_code, 42);
  EXPECT_EQ(popup_menu_select, 2);
  EXPECT_EQ(active_popup_code, 0);
  EXPECT_EQ(mnw.open_menu, -1);
  EXPECT_EQ(mnw.click_down, 0);

  // A press on the separator closes without a choice; the press stays.
  select_popup_code = 0;
  active_popup_code = 42;
  mnw.open_menu = kPopupMenu;
  mnw.click_down = 1;
  mnw.mouse_y = 194;
  MACIBM_handleclick(0);
  EXPECT_EQ(select_popup_code, 0);
  EXPECT_EQ(mnw.open_menu, -1);
  EXPECT_EQ(mnw.click_down, 1);
}

// The first press opens menu 0 and takes the press. The second, on the Edit title, switches to
// menu 1. The third, at y = 768 on menu 1's box edge, closes it and still takes the press. The
// fourth, with no menu open and no title hit, leaves click_down set for the widgets.
TEST_F(window_fixture, MenuTitlesOpenSwitchAndClose) {
  MACIBM_startwind(0);
  menu[0].title = "File";
  menu[0].x1 = 0, menu[0].y1 = 750, menu[0].x2 = 50, menu[0].y2 = 768;
  menu[1].title = "Edit";
  menu[1].x1 = 50, menu[1].y1 = 750, menu[1].x2 = 100, menu[1].y2 = 768;
  // Empty menus keep a box that nothing reaches on screen.
  for (size_t i = 2; i < menu.size(); ++i) menu[i].x1 = menu[i].y1 = menu[i].x2 = menu[i].y2 = -5;

  struct Step {
    float x, y;
    int open_after, click_after;
  } steps[] = {{10, 760, 0, 0}, {60, 760, 1, 0}, {60, 768, -1, 0}, {300, 300, -1, 1}};
  for (const auto& s : steps) {
    mnw.click_down = 1;
    mnw.mouse_x = s.x;
    mnw.mouse_y = s.y;
    MACIBM_handleclick(0);
    EXPECT_EQ(mnw.open_menu, s.open_after) << s.x << "," << s.y;
    EXPECT_EQ(mnw.click_down, s.click_after) << s.x << "," << s.y;
  }
}

// The menus from the program's start state.
using Menus = program_test;

// Mode 1 rebuilds all 1520 menus with an empty title, parent -1 and no items, which wipes any
// earlier contents. Any other mode leaves them as they were.
TEST_F(Menus, ClearMenusMakesFifteenHundredTwentyEmptyMenus) {
  MACIBM_clear_menus(1);
  ASSERT_EQ(menu.size(), 1520u);
  menu[7].title = "x";
  menu[7].parent = 3;
  menu[7].items.resize(2);
  MACIBM_clear_menus(2);  // any other mode does nothing
  EXPECT_EQ(menu[7].title, "x");
  MACIBM_clear_menus(1);
  EXPECT_TRUE(menu[7].title.empty());
  EXPECT_EQ(menu[7].parent, -1);
  EXPECT_TRUE(menu[7].items.empty());
}

// A freshly built record starts with these fields at 1 and on the main screen, with no
// second-monitor window.
TEST(WindowRecord, StartValuesAndRealWindowType) {
  const mnw_struct m;
  EXPECT_EQ(m.keylist_up, 1);
  EXPECT_EQ(m.extra_word1, 1);
  EXPECT_EQ(m.extra_word2, 1);
  EXPECT_EQ(m.cur_win, 0);
  EXPECT_EQ(m.sec_mon_win, Window{0});
  // The X id keeps its full width.
  static_assert(sizeof(m.sec_mon_win) == sizeof(Window), "X window id in its real type");
}

// Full screen is wanted only when both the width and the height equal the design size. A screen
// that is larger in either side keeps a normal window.
TEST(ScreenMode, FullScreenOnlyWhenBothSidesMatch) {
  struct Case {
    int sw, sh;
    bool full;
  } cases[] = {{1024, 768, true}, {1024, 600, false}, {1280, 768, false}, {1280, 1024, false}};
  for (const auto& c : cases) EXPECT_EQ(wants_fullscreen(c.sw, c.sh, 1024, 768), c.full) << c.sw << "x" << c.sh;
}

// Levels 1 to 4 give one buffer and 2, 4, 8 or 16 samples; level 0 gives none, and levels above 4
// keep the buffer with 0 samples. The visual list starts with the two multisample pairs, then
// lists the GLX attributes, and ends with None.
TEST(ScreenMode, MultisampleLevelsAndVisualList) {
  struct Case {
    int level, buffers, samples;
  } cases[] = {{0, 0, 0}, {1, 1, 2}, {2, 1, 4}, {3, 1, 8}, {4, 1, 16}, {5, 1, 0}, {9, 1, 0}};
  for (const auto& c : cases) {
    int b = -1, s = -1;
    multisample_values(c.level, &b, &s);
    EXPECT_EQ(b, c.buffers) << c.level;
    EXPECT_EQ(s, c.samples) << c.level;
  }
  int attrs[15];
  visual_attributes(2, attrs);
  const int want[15] = {100000, 1, 100001, 4, GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 1,
                        GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1, GLX_DEPTH_SIZE, 2, None};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(attrs[i], want[i]) << i;
}

// The wheel scrolls: buttons 4 and 5 are steps for the scrolling list, not
// presses, so a wheel turn over a close box (or EXIT) does nothing; the
// other buttons press.
TEST_F(window_fixture, WheelButtonsAreStepsNotPresses) {
  // The pointer is at 5, 295, inside screen 1's left corner box. Each wheel press steps
  // wheel_delta by -1 (Button4) or +1 (Button5), so two presses give ±2, and the screen stays
  // open. Buttons 1 and 3 set both click flags, and the corner box then closes the screen.
  const struct {
    unsigned button;
    int wheel_delta, click_down, click_up, cur_win;
  } rows[] = {
      {Button4, -1, 0, 0, 1},
      {Button5, 1, 0, 0, 1},
      {Button1, 0, 1, 1, 0},
      {Button3, 0, 1, 1, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.button);
    MACIBM_startwind(1);
    mnw.mouse_x = 5;  // in the licence window's left corner box
    mnw.mouse_y = 295;
    mnw.click_up = 0;
    XEvent e{};
    e.type = ButtonPress;
    e.xbutton.button = r.button;
    LIN_handlewin(nullptr, &e, nullptr);
    LIN_handlewin(nullptr, &e, nullptr);  // a second step of the same kind
    e.type = ButtonRelease;
    LIN_handlewin(nullptr, &e, nullptr);
    EXPECT_EQ(mnw.wheel_delta, 2 * r.wheel_delta);
    EXPECT_EQ(mnw.click_down, r.click_down);
    EXPECT_EQ(mnw.click_up, r.click_up);
    EXPECT_EQ(mnw.cur_win, r.cur_win);
  }
}
