// One whole frame without a display: first-frame screen, texture failure
// reports, pulse and counters.
#include <gtest/gtest.h>

#include "draw/colr.h"
#include "draw/tman.h"
#include "installer/qz_types.h"
#include "foundation/xtim.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "support/alert_capture.h"
#include "support/program_state.h"

// Frames from the program's start state: the first frame is frame 1.
using EventProc = program_test;

TEST_F(EventProc, FramesWithoutDisplay) {
  alert_capture alerts;
  mnw.x_res = 1024;
  mnw.y_res = 768;
  mnw.pix_scale = 1.0f;
  mnw.cur_win = -1;
  MACIBM_clear_menus(1);
  tman.instl_fail = 1;
  tman.world_fail = 1;
  return_hit = 1;
  stls[1803] = "help";

  MACIBM_event_proc();
  EXPECT_EQ(mnw.cur_win, 0);  // the start-up id becomes the main screen
  EXPECT_EQ(xtim.frame_count, 1);
  EXPECT_EQ(xtim.first_frame, 0);
  EXPECT_EQ(return_hit, 0);
  EXPECT_TRUE(stls[1803].empty());
  EXPECT_GE(mnw.blink, 0.4f);
  EXPECT_LE(mnw.blink, 1.0f);
  EXPECT_FLOAT_EQ(colr.col_rgb[75][0], mnw.blink);
  EXPECT_FLOAT_EQ(colr.col_rgb[78][1], 0.8f * mnw.blink);

  // World first, then installer; each once per run.
  ASSERT_EQ(alerts.alerts().size(), 2u);
  EXPECT_EQ(alerts.alerts()[0].lines[0], "Some world textures could not be loaded.");
  EXPECT_EQ(alerts.alerts()[1].lines[0], "Some textures could not be loaded.");
  EXPECT_EQ(alerts.alerts()[1].lines[1],
            "This may be an installation problem.  Run the installer/updater again to get "
            "these missing textures.");
  EXPECT_EQ(alerts.alerts()[1].lines[2],
            "Please see the log.txt file for a detailed list of missing files.");
  EXPECT_EQ(alerts.alerts()[1].kind, kAlertMessage);
  MACIBM_event_proc();
  EXPECT_EQ(alerts.alerts().size(), 2u);
  EXPECT_EQ(xtim.frame_count, 2);

  // A modal screen: no application frame, no failure report.
  tman.model_fail = 1;
  MACIBM_startwind(995);
  xtim.first_frame = 1;
  MACIBM_event_proc();
  EXPECT_EQ(xtim.first_frame, 1);
  EXPECT_EQ(alerts.alerts().size(), 2u);
  MACIBM_startwind(0);
  MACIBM_event_proc();
  ASSERT_EQ(alerts.alerts().size(), 3u);
  EXPECT_EQ(alerts.alerts()[2].lines[0], "Some textures for the model you selected could not be loaded.");
}
