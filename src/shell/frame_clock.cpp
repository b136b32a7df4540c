/*
 * Supplies the global timing record and a microsecond clock when foundation/xtim.h cannot be
 * included; profiling marks are accepted and dropped.
 */
#include "shell/frame_clock.h"

#ifdef VELKARO_SHELL_OWN_XTIM
#include <sys/time.h>

#include <mutex>

xtim_class xtim;

xtim_class::xtim_class()
    : first_frame(1),
      prd_FM(0.02f),
      prd_UI(0.02f),
      rat_FM(1.0f),
      rat_UI(1.0f),
      frame_count(0),
      run_time(0.0f),
      day_of_year(90),
      on_timer{} {}

uint64_t xtim_class::microsecs() {
  static std::once_flag once;
  static uint64_t init_call = 0;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const uint64_t now = static_cast<uint64_t>(tv.tv_sec) * 1000000u +
                       static_cast<uint64_t>(tv.tv_usec);
  // call_once makes the first caller's reading the zero point, even when threads race.
  std::call_once(once, [&] { init_call = now; });
  return now - init_call;
}

void xtim_class::profile_chart(const std::string&, int) {}
#endif
