// The timing record as the frame loop sees it. The foundation's own unit
// provides the class and its global; until that unit is part of the tree,
// this header declares the minimal form the shell needs (same names, same
// start values) and frame_clock.cpp defines it.
#pragma once

#if __has_include("foundation/xtim.h")
#include "foundation/xtim.h"
#else
#include <cstdint>
#include <string>

#define VELKARO_SHELL_OWN_XTIM 1

class xtim_class {
 public:
  xtim_class();
  // Microseconds since the first call in the process (which returns 0).
  static uint64_t microsecs();
  // Profiling mark; records nothing.
  void profile_chart(const std::string& label, int end_flag);

  int first_frame;
  float prd_FM;
  float prd_UI;
  float rat_FM;
  float rat_UI;
  int frame_count;
  float run_time;
  int day_of_year;
  int on_timer[10];
};

extern xtim_class xtim;
#endif
