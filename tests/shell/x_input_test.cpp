// The program's window driven by real X input on a private Xvfb: typing
// with Shift, the popup list opened and closed by clicks, the alert window
// dismissed by Return and by its button, an alert raised in a modal window,
// and a fatal alert that ends the program after logging.
#include <gtest/gtest.h>


#include <csignal>
#include <cstdlib>

#include "draw/ogl_prims.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/qz_init.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "support/death_test_dir.h"
#include "support/gui_session.h"
#include "support/log_capture.h"
#include "widgets/butn.h"

namespace {

struct x_input : ::testing::Test {
  void SetUp() override {
    if (!gui_tests_enabled()) GTEST_SKIP() << "window tests run only under the test Xvfb";
    gui_open_window();
    MACIBM_startwind(0);
    gui_settle();
  }
};

// The alert's button in window pixels: the 400 x 230 alert sits at 312,
// 269 of the 1024 x 768 design area; its button is centred at 200, 18.
const char kAlertButton[] = "512 481";

std::string move_to(const char* where) {
  return "mousemove --window " + gui_window_id() + " " + where;
}

}  // namespace

TEST_F(x_input, TypingReachesTheTypedTextWithShift) {
  stl_input.clear();
  {
    x_driver typing(move_to("500 300") + " key --delay 30 shift+1 a shift+b BackSpace c "
                    "shift+bracketleft slash",
                    0, false);
    EXPECT_TRUE(gui_frames_until([] { return stl_input == "!ac{/"; })) << stl_input;
  }
  EXPECT_EQ(stl_input, "!ac{/");
}

TEST_F(x_input, ClicksOpenAndCloseThePopupList) {
  // The list widget's part, played here: its button at 400..500 x 400..420
  // of the main screen; while active it fills menu 1519 below the button.
  const int kList = 7;
  active_popup_code = select_popup_code = popup_menu_select = 0;
  int opened = 0, chosen = -1;
  auto widget = [&] {
    if (mnw.click_down && mnw.open_menu == -1 && mnw.mouse_x >= 400 && mnw.mouse_x <= 500 &&
        mnw.mouse_y >= 400 && mnw.mouse_y <= 420)
      active_popup_code = kList;
    if (active_popup_code == kList) {
      menu_struct& p = menu[kPopupMenu];
      p.title = "List";
      p.parent = -1;
      p.x1 = 400, p.y1 = 400, p.x2 = 500, p.y2 = 420;
      p.items.assign(3, item_struct{});
      const char* texts[3] = {"Zero", "One", "Two"};
      for (int i = 0; i < 3; ++i) {
        p.items[i].text = texts[i];
        p.items[i].x1 = 400, p.items[i].x2 = 500;
        p.items[i].y1 = static_cast<int16_t>(388 - 12 * i);
        p.items[i].y2 = static_cast<int16_t>(400 - 12 * i);
      }
      if (mnw.open_menu != kPopupMenu) ++opened;
      mnw.open_menu = kPopupMenu;
    }
    if (select_popup_code == kList) {
      chosen = popup_menu_select;
      select_popup_code = 0;
    }
  };
  // Press the button, then, once the list is open, item 2 (window y =
  // 768 - 370). The pointer is read when its motion is handled, so the
  // second move waits until the first click has been taken.
  int frames_open = 0;
  const auto frame = [&] {
    widget();
    if (mnw.open_menu == kPopupMenu) ++frames_open;
  };
  {
    x_driver press(move_to("450 358") + " click 1", 0, false);
    EXPECT_TRUE(gui_frames_until([&] {
      frame();
      return opened > 0;
    }));
  }
  x_driver choose(move_to("450 398") + " click 1", 0, false);
  EXPECT_TRUE(gui_frames_until([&] {
    frame();
    return chosen != -1;
  }));
  EXPECT_EQ(opened, 1);
  EXPECT_GT(frames_open, 1);  // drawn by the frame loop while open
  EXPECT_EQ(chosen, 2);
  EXPECT_EQ(mnw.open_menu, -1);
  EXPECT_EQ(active_popup_code, 0);
}

TEST_F(x_input, AlertDismissedWithReturn) {
  log_capture log;
  bool returned = false;
  {
    x_driver keys(move_to("500 300") + " key Return", 200);
    const int line = __LINE__ + 1;
    MACIBM_ALERT(0, "Return closes me", "two", "", "four", kAlertMessage);
    returned = true;
    EXPECT_EQ(log.text(), std::string("Return closes me\ntwo\n\nfour\n(") + __FILE__ + " line " +
                              std::to_string(line) + ")\n");
  }
  EXPECT_TRUE(returned);
  EXPECT_EQ(mnw.cur_win, 0);
  EXPECT_EQ(return_hit, 0);
}

TEST_F(x_input, AlertDismissedWithItsButton) {
  log_capture log;
  mnw.mouse_x = 11, mnw.mouse_y = 22;
  {
    x_driver clicks(move_to(kAlertButton) + " click 1", 200);
    MACIBM_ALERT(0, "Click my button", "", "", "", kAlertMessage);
  }
  EXPECT_EQ(mnw.cur_win, 0);
  // The pointer as it was before the alert.
  EXPECT_FLOAT_EQ(mnw.mouse_x, 11);
  EXPECT_FLOAT_EQ(mnw.mouse_y, 22);
  EXPECT_EQ(log.text().rfind("Click my button\n", 0), 0u);
}

TEST_F(x_input, AlertInModalWindowReturnsToTheMainScreen) {
  log_capture log;
  x_driver clicks(move_to(kAlertButton) + " click 1", 200);
  MACIBM_startwind(1);
  int passes = 0, after_alert = -1;
  while (mnw.cur_win == 1 && passes < 500) {
    OGL_plot_back_col();
    BTN_fillwin(1, 21);
    if (passes == 0) {
      MACIBM_ALERT(0, "Raised in a modal window", "", "", "", kAlertMessage);
      after_alert = mnw.cur_win;
    }
    ++passes;
    if (mnw.cur_win == 1) MACIBM_event_proc();
  }
  EXPECT_EQ(after_alert, 0);
  EXPECT_EQ(passes, 1);  // the modal loop ends with the alert
  EXPECT_EQ(mnw.cur_win, 0);
}

TEST_F(x_input, FatalAlertEndsTheProgramAfterTheLogBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this body again from the start: it logs into
  // the folder of its parent.
  const death_test_dir dir("VELKARO_TEST_FATAL_LOG_DIR");
  const std::string& log_dir = dir.path();
  {
    // The child process opens its own window on this display; the press
    // reaches whichever window is on top: the child's, the newest.
    x_driver clicks("mousemove 512 481 click 1", 200);
    EXPECT_EXIT(
        {
          if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(3);
          MACIBM_open_log(log_dir);
          MACIBM_ALERT(0, "Fatal one", "Fatal two", "", "Fatal four", kAlertFatal);
          std::_Exit(0);  // not reached
        },
        testing::KilledBySignal(SIGABRT), "");
  }
  const std::string log = read_file(log_dir + "Log.txt");
  const std::string head = std::string("Fatal one\nFatal two\n\nFatal four\n(") + __FILE__ + " line ";
  EXPECT_EQ(log.rfind(head, 0), 0u) << log;
  EXPECT_EQ(log.substr(log.size() - 2), ")\n");
}
