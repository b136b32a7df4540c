// The texts and numbers of the installing phase and the picture buttons'
// rules: size text, time left, percentage, smoothing, the bar's fill.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/next.h"
#include "installer/fetch.h"
#include "installer/image_buttons.h"
#include "installer/progress.h"

// set_size_str divides the kilobytes by 1000 and cuts rather than rounds to one decimal: 1536
// gives 1.536, shown as 1.5 Meg, and 999999 gives 999.9 Meg. From 1000000 the unit becomes Gig, so
// 2540000 is 2.5 Gig. Infinity shows the same text as 1e30, and NaN shows 0.0 Meg.
TEST(SizeText, MegabytesAndGigabytesCutNotRounded) {
  struct Case {
    float kb;
    const char* text;
  } cases[] = {
      {0, "0.0 Meg"},        {1536, "1.5 Meg"},    {999999, "999.9 Meg"},
      {1000000, "1.0 Gig"},  {2540000, "2.5 Gig"}, {-1, "-0.0 Meg"},
      {1999, "1.9 Meg"},     {1e30f, "1000000000.0 Gig"},
      {std::numeric_limits<float>::infinity(), "1000000000.0 Gig"},
      {std::nanf(""), "0.0 Meg"},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty text proves that the result replaces the old contents rather than
    // adding to them.
    std::string out = "old text";
    set_size_str(c.kb, &out);
    // Streaming the input names the failing case in the message.
    EXPECT_EQ(out, c.text) << c.kb;
  }
}

TEST(ImageButton, EdgesCountAndLooksMoveDown) {
  // Inside, edges included.
  EXPECT_TRUE(on_image_button(450, 78, 450, 78, 83, 22));
  // 533 is 450+83 and 100 is 78+22, so the far corner counts as well.
  EXPECT_TRUE(on_image_button(533, 100, 450, 78, 83, 22));
  // A tenth past either edge is already outside.
  EXPECT_FALSE(on_image_button(449.9f, 90, 450, 78, 83, 22));
  EXPECT_FALSE(on_image_button(500, 100.1f, 450, 78, 83, 22));
  // Normal, hover (h+1 lower) and pressed (2(h+1) lower); hover off keeps
  // the normal look even under a held button.
  EXPECT_EQ(image_button_row(166, 22, 1, false, true), 166);
  // Hovering moves the row up by 22+1, so 166 becomes 143; pressing moves it up twice that, 166-46
  // = 120.
  EXPECT_EQ(image_button_row(166, 22, 1, true, false), 143);
  EXPECT_EQ(image_button_row(166, 22, 1, true, true), 120);
  EXPECT_EQ(image_button_row(166, 22, 0, true, true), 166);
  float r, g, b;
  // Index 1 lowers only red to 0.8 and index 2 lowers only green. For 7, only the sum of the three
  // channels is checked.
  image_button_tint(1, &r, &g, &b);
  EXPECT_EQ(r, 0.8f);
  EXPECT_EQ(g, 1.0f);
  image_button_tint(2, &r, &g, &b);
  EXPECT_EQ(r, 1.0f);
  EXPECT_EQ(g, 0.8f);
  image_button_tint(7, &r, &g, &b);
  EXPECT_EQ(r + g + b, 3.0f);
}

// Below 120 the count is whole seconds, so 119.9 is cut to 119. From 120 it is whole minutes, so
// 150 is 2. From 7200 it is hours. 1e300 stops at the largest int.
TEST(Progress, TimeLeftUnits) {
  struct Case {
    double t;
    const char* text;
  } cases[] = {
      {0, "0 seconds"},          {119.9, "119 seconds"},   {120, "2 minutes"},
      {150, "2 minutes"},        {7199.9, "119 minutes"},  {7200, "2 hours"},
      {9000, "2 hours"},         {1e300, "2147483647 hours"},
  };
  for (const Case& c : cases) EXPECT_EQ(time_left_text(c.t), c.text) << c.t;
}

TEST(Progress, PercentHasTwoDigitsAndOneDecimalCut) {
  // 0.0537 is 5.37 percent, cut to 5.3 and padded to two digits. 1.0 is the one value that needs
  // three.
  EXPECT_EQ(percent_text(0.0537f), "05.3");
  EXPECT_EQ(percent_text(0.0f), "00.0");
  EXPECT_EQ(percent_text(0.999f), "99.9");
  EXPECT_EQ(percent_text(1.0f), "100.0");
}

TEST(Progress, SmoothingClosesATenthPerFrameAndStaysInRange) {
  // The target is done/total = 0.5, and a tenth of the gap from 0 gives 0.05. In the next case,
  // 0.5 plus a tenth of 0.5 gives 0.55.
  EXPECT_NEAR(smooth_fraction(0.0f, 0.02f, 50, 100), 0.05f, 1e-6);
  EXPECT_NEAR(smooth_fraction(0.5f, 0.02f, 100, 100), 0.55f, 1e-6);
  // A zero total gives 0 outright, not a step from 0.5.
  EXPECT_EQ(smooth_fraction(0.5f, 0.02f, 0, 0), 0.0f);     // nothing to install
  // 0.9 plus a tenth of (5-0.9) would be 1.31.
  EXPECT_EQ(smooth_fraction(0.9f, 0.5f, 500, 100), 1.0f);  // clamped high
  // A target of -0.5 would step to -0.05.
  EXPECT_EQ(smooth_fraction(0.0f, 0.02f, -50, 100), 0.0f); // clamped low
}

TEST(Progress, TimeLine) {
  // The first second counts as one: 300 KB received, 600 left.
  EXPECT_EQ(time_line(900, 300, 0.4f, 2),
            "About 2 seconds left in the install, downloading at 300 kilobytes/second with 2 "
            "simultaneous download streams.");
  // 1000 KB over 10 seconds is 100 KB/s. The 99000 KB left take 990 seconds, and 16.5 minutes is
  // cut to 16.
  EXPECT_EQ(time_line(100000, 1000, 10, 4),
            "About 16 minutes left in the install, downloading at 100 kilobytes/second with 4 "
            "simultaneous download streams.");
  // More received than announced: nothing left.
  EXPECT_EQ(time_line(100, 150, 3, 1),
            "About 0 seconds left in the install, downloading at 50 kilobytes/second with 1 "
            "simultaneous download streams.");
  // Nothing received yet: no time can be given.
  EXPECT_EQ(time_line(100, 0, 3, 2),
            "Working out the time left in the install, downloading at 0 kilobytes/second with 2 "
            "simultaneous download streams.");
}

TEST(Progress, FileLines) {
  EXPECT_EQ(file_line(0, "a.txt", 0), "Deleting a.txt because that file is no longer needed!");
  // 0.427 is cut to 42%. A negative fraction is not clamped, so -0.01 shows as -1%.
  EXPECT_EQ(file_line(1, "b.raw", 0.427f),
            "Downloading and installing b.raw, currently 42% done with that file.");
  EXPECT_EQ(file_line(1, "b.raw", -0.01f),
            "Downloading and installing b.raw, currently -1% done with that file.");
  EXPECT_EQ(file_line(2, "c", 0),
            "duplicate filename through file c, but not installing it because you already have "
            "this file.");
  EXPECT_EQ(file_line(3, "d", 0),
            "Browsing through file d, but not installing it because you don't need this file.");
  // Any kind above 3 gives an empty line.
  EXPECT_EQ(file_line(4, "e", 0), "");
}

TEST(Progress, IdleFinishedAndFailureLines) {
  std::string size = "kept";
  // While the list is still being found, the size text is left untouched.
  status_lines s = idle_lines(0, kFetchFine, 5000, "Rel", &size);
  EXPECT_EQ(s.line[0], "I am figuring out what the latest version of Velkaro is right now...");
  EXPECT_EQ(size, "kept");
  // With nothing to download, size stays "kept"; only the 1536 case below rewrites it.
  s = idle_lines(3, kFetchFine, 0, "Rel", &size);
  EXPECT_EQ(s.line[0], "Your copy of Velkaro is already the latest version.");
  EXPECT_EQ(s.line[2], "This is a full installer.");
  s = idle_lines(3, kFetchFine, 1536, "Rel 2", &size);
  EXPECT_EQ(s.line[0], "You are about to install 1.5 Meg of files to get Rel 2.");
  EXPECT_EQ(size, "1.5 Meg");
  // Only the colour index 45 is checked here.
  EXPECT_EQ(s.color[0], 45);

  // Up to date only once a list was read and compared: a list that could
  // not be used, or none at all, never looks like one with nothing to do.
  const struct {
    // Each row pairs a dir_status with a trouble code and the first line expected for that pair.
    int dir_status, trouble;
    const char* first;
  } rows[] = {
      {0, kListUnusable, "The list of Velkaro files I got from the server could not be used."},
      {2, kListTooLongHere,
       "The list of Velkaro files names a path that is too long for this destination folder."},
      {2, kFetchFine, "The list of Velkaro files could not be used."},
      {0, kNoTempFolder,
       "I cannot fetch the list of Velkaro files without a private temporary folder."},
      {3, kFetchFine, "Your copy of Velkaro is already the latest version."},
  };
  // The trouble code decides the line before dir_status does. Status 2 with no trouble still
  // reports an unusable list. Only status 3 with kFetchFine reads as up to date.
  for (const auto& r : rows) {
    s = idle_lines(r.dir_status, r.trouble, 0, "Rel", &size);
    EXPECT_EQ(s.line[0], r.first) << r.dir_status << " " << r.trouble;
  }

  s = finished_lines(0);
  EXPECT_EQ(s.line[0], "INSTALLATION COMPLETE!");
  // On success the second line is empty.
  EXPECT_EQ(s.line[1], "");
  EXPECT_EQ(s.color[0], 45);
  s = finished_lines(1);
  EXPECT_EQ(s.line[0], "The installation was not completed because an error occurred.");
  EXPECT_EQ(s.color[2], 68);
  // A cancel is the user's, no error: the lines say so and what comes next.
  s = finished_lines(1, true);
  EXPECT_EQ(s.line[0], "You cancelled the installation, so it is not complete.");
  EXPECT_EQ(s.line[2].rfind("To go on, choose the destination", 0), 0u);
  EXPECT_EQ(s.color[0], 68);
  // The cancel flag changes nothing when there was no error.
  EXPECT_EQ(finished_lines(0, true).line[0], "INSTALLATION COMPLETE!");
  s = failure_lines("/m/Rel/Brennick/a.zip", kRetryAskingOther);
  EXPECT_EQ(s.line[0], "I can NOT download the file '/m/Rel/Brennick/a.zip'!");
  EXPECT_EQ(s.line[2], "I am trying another server now to see if I can still get you a download...");
  EXPECT_EQ(s.color[0], 68);
  // Another server is named only while one is asked.
  for (int retry : {kRetryAskingSame, kRetryWaitingSame, kRetryGivenUp})
    EXPECT_EQ(failure_lines("a.zip", retry).line[2].find("another server"), std::string::npos);
}

TEST(Progress, BarFill) {
  float xc, w, right;
  progress_bar_span(kBarRight, &xc, &w);  // the track
  // The track runs from 574-442 = 132 to 1016.
  EXPECT_EQ(xc, 574);
  EXPECT_EQ(w, 884);
  ASSERT_TRUE(progress_fill_right(0.5f, &right));
  // At half, the fill ends at 574, the track's centre.
  EXPECT_EQ(right, 574);
  progress_bar_span(right, &xc, &w);
  // 354-444/2 = 132, so the fill keeps the track's left edge.
  EXPECT_EQ(xc, 354);
  EXPECT_EQ(w, 444);
  ASSERT_TRUE(progress_fill_right(1.0f, &right));
  progress_bar_span(right, &xc, &w);
  EXPECT_EQ(xc, 574);
  EXPECT_EQ(w, 884);
  // At 0.02, and for NaN, no fill is drawn. 0.021 is enough for one.
  EXPECT_FALSE(progress_fill_right(0.02f, &right));
  EXPECT_FALSE(progress_fill_right(std::nanf(""), &right));
  EXPECT_TRUE(progress_fill_right(0.021f, &right));
}
