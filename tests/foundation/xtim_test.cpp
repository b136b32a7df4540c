/*
 * Tests the time record xtim_class and the allocator hooks. A new record starts with 0.02 s
 * periods, unit rates and day 90, and the clock counts microseconds from zero at its first reading
 * in a process. The date and time helpers split a day of year or a count of seconds, and speed_rat
 * follows the global mnw.speed_code.
 */
#include "foundation/xtim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation/qz_os.h"
#include "shell/qz_mnw.h"

namespace {

TEST(Xtim, NewRecordHasStartValues) {
  const xtim_class t;
  EXPECT_EQ(t.first_frame, 1);
  EXPECT_FLOAT_EQ(t.prd_FM, 0.02f);
  EXPECT_FLOAT_EQ(t.prd_UI, 0.02f);
  EXPECT_FLOAT_EQ(t.rat_FM, 1.0f);
  EXPECT_FLOAT_EQ(t.rat_UI, 1.0f);
  EXPECT_EQ(t.frame_count, 0);
  EXPECT_EQ(t.run_time, 0.0f);
  EXPECT_EQ(t.day_of_year, 90);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t.on_timer[i], 0) << i;
  // The global record starts the same way.
  EXPECT_EQ(xtim.day_of_year, 90);
  EXPECT_FLOAT_EQ(xtim.prd_UI, 0.02f);
}

TEST(XtimDeathTest, FirstClockReadingIsZero) {
  // A fresh process, so that this is the clock's first reading in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit ends the child at once, so only the clock reading decides the exit code.
  EXPECT_EXIT(std::_Exit(xtim_class::microsecs() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(Xtim, ClockAdvancesMonotonicallyInMicroseconds) {
  const std::uint64_t a = xtim_class::microsecs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint64_t b = xtim_class::microsecs();
  EXPECT_GE(b - a, 20000u);
  // The upper bound fails a nanosecond clock, which would give about 20000000 for 20 ms.
  EXPECT_LT(b - a, 20000000u);  // microseconds, not nanoseconds
}

TEST(Xtim, DelTimeMeasuresSinceStamp) {
  std::uint64_t stamp = xtim_class::microsecs();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::int32_t d = xtim_class::del_time(&stamp);
  EXPECT_GE(d, 5000);
  EXPECT_GE(stamp, 5000u);
  // This second call measures from the stamp the first call left, so its result stays small.
  EXPECT_LT(xtim_class::del_time(&stamp), d + 1000000);

  // With no stamp, a shared stamp is used: this call sets it, and the next call measures the 2 ms
  // since then.
  xtim_class::del_time(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::int32_t second = xtim_class::del_time(nullptr);
  EXPECT_GE(second, 2000);
  EXPECT_LT(second, 10000000);
}

TEST(Xtim, MonthAndDay) {
  const struct {
    int doy, month, day;
  } cases[] = {{0, 0, 1},   {30, 0, 31},  {31, 1, 1},   {58, 1, 28}, {59, 2, 1},
               {90, 3, 1},  {364, 11, 31}, {334, 11, 1}, {-3, 0, -2}, {365, 11, 32}};
  for (const auto& c : cases) {
    xtim_class t;
    t.day_of_year = c.doy;
    int m = -99, d = -99;
    t.current_month_day(&m, &d);
    EXPECT_EQ(m, c.month) << c.doy;
    EXPECT_EQ(d, c.day) << c.doy;
  }
}

TEST(Xtim, HoursMinutesSeconds) {
  const struct {
    float secs, h, m, s;
  } cases[] = {{3661.5f, 1, 1, 1}, {3600, 1, 0, 0}, {59.9f, 0, 0, 59}, {-61, 0, -1, -1},
               {0, 0, 0, 0},       {1e10f, 2777777, 46, 40}};
  for (const auto& c : cases) {
    float h, m, s;
    xtim_class::xtim_hrs_min_sec(c.secs, &h, &m, &s);
    EXPECT_EQ(h, c.h) << c.secs;
    EXPECT_EQ(m, c.m) << c.secs;
    EXPECT_EQ(s, c.s) << c.secs;
  }
}

TEST(Xtim, SpeedFactor) {
  const struct {
    int code;
    float want;
  } cases[] = {{0, 1.0f}, {2, -5.0f}, {3, -1.0f}, {4, -0.2f}, {5, 0.0f},
               {6, 0.2f}, {7, 1.0f},  {8, 5.0f},  {9, 1.0f},  {-1, 1.0f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(xtim_class::speed_factor(c.code), c.want) << c.code;
    mnw.speed_code = c.code;
    EXPECT_FLOAT_EQ(xtim.speed_rat(), c.want) << c.code;
  }
  // The global code is put back so later tests see the default speed.
  mnw.speed_code = 0;
}

TEST(QzOs, HooksAreTheLibraryAllocator) {
  EXPECT_EQ(xmalloc, &std::malloc);
  EXPECT_EQ(xfree, &std::free);
  void* p = xmalloc(64);
  ASSERT_NE(p, nullptr);
  xfree(p);
  xfree(xmalloc(0));  // whatever malloc(0) gives, free takes
  xfree(nullptr);
  xstart();
}

}  // namespace
