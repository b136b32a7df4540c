// The timing record: the program's clock and frame bookkeeping. The frame
// loop is its only writer; everything else reads it.
#pragma once
#include <cstdint>
#include <string>

class xtim_class {
 public:
  xtim_class();

  // Microseconds since the first call in the process (that call gives 0).
  // A monotonic clock: setting the system time does not move it. Safe on
  // any thread.
  static std::uint64_t microsecs();
  // Microseconds since *stamp (low 32 bits of the difference); the
  // reading is then stored in *stamp. Null selects the class's own stamp.
  static std::int32_t del_time(std::uint64_t* stamp);
  // Profiling mark; does nothing.
  void profile_chart(const std::string& label, int end_flag);
  // Does nothing.
  void xtim_update();
  // day_of_year as a month counted from 0 and a day counted from 1 (no
  // leap years). Past the year's last day the month stays 11.
  void current_month_day(int* month, int* day) const;
  // Whole hours, minutes and seconds of `secs`, each cut toward zero.
  static void xtim_hrs_min_sec(float secs, float* hours, float* minutes, float* seconds);
  // Speed factor of the window record's speed_code (1.0 for its start
  // value 0, which nothing in the installer changes).
  float speed_rat() const;
  static float speed_factor(int code);

  int first_frame;
  float prd_FM;  // estimated period of main-screen frames, seconds
  float prd_UI;  // estimated period of interface frames, seconds
  float rat_FM;
  float rat_UI;
  int frame_count;
  float run_time;  // seconds since the first frame
  int day_of_year;
  // Periodic flags for 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.025, 0.01 s.
  int on_timer[10];

  static const int days_in_month[12];
};

// The one timing record (defined with the other globals).
extern xtim_class xtim;
