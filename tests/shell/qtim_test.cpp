// The movie recorder stubs: nothing records, and the error report is fatal
// with a signed code.
#include "shell/qtim.h"

#include <gtest/gtest.h>

#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "support/alert_capture.h"
#include "support/program_state.h"

// The recorder and frames from the program's start state.
using Movie = program_test;

TEST_F(Movie, StubsChangeNothing) {
  EXPECT_EQ(qtim.recording, 0);
  mnw.x_res = 1024;
  mnw.y_res = 768;
  mnw.pix_scale = 1.0f;
  MACIBM_clear_menus(1);
  qtim.recording = 1;  // the frame loop then adds frames, which do nothing
  for (int i = 0; i < 3; ++i) MACIBM_event_proc();
  qtim.mov_toggle();
  mov_startrecord();
  mov_stoprecord();
  EXPECT_EQ(qtim.recording, 1);
}

TEST_F(Movie, AlertCarriesTheSignedCode) {
  EXPECT_EQ(mov_code_text(0), "+0");
  EXPECT_EQ(mov_code_text(42), "+42");
  EXPECT_EQ(mov_code_text(-7), "-7");
  EXPECT_EQ(mov_code_text(-2147483647 - 1), "-2147483648");
  alert_capture alerts;
  EXPECT_THROW(mov_alert("Movie failed", "two", "three", -5), fatal_alert);
  const alert_record& r = alerts.alerts().back();
  EXPECT_EQ(r.lines[0], "Movie failed");
  EXPECT_EQ(r.lines[2], "three");
  EXPECT_EQ(r.lines[3], "-5");
  EXPECT_EQ(r.return_window, 0);
}
