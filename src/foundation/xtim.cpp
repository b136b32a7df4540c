#include "foundation/xtim.h"

#include <time.h>

#include <cmath>

#include "shell/qz_mnw.h"

const int xtim_class::days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

std::uint64_t clock_now() {
  // Monotonic, so that a change of the system time never makes every
  // running transfer time out at once.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

std::uint64_t own_stamp = 0;  // del_time's stamp when given none

}  // namespace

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

std::uint64_t xtim_class::microsecs() {
  const std::uint64_t now = clock_now();
  // Set once, by the first call's own reading (thread-safe), so that call
  // gives exactly 0. A thread that read the clock just before the first
  // call stored its origin gets 0 instead of a wrapped difference.
  static const std::uint64_t init_call = now;
  return now > init_call ? now - init_call : 0;
}

std::int32_t xtim_class::del_time(std::uint64_t* stamp) {
  std::uint64_t* s = stamp ? stamp : &own_stamp;
  const std::uint64_t now = microsecs();
  const std::uint32_t diff = static_cast<std::uint32_t>(now - *s);
  *s = now;
  return static_cast<std::int32_t>(diff);
}

void xtim_class::profile_chart(const std::string& /*label*/, int /*end_flag*/) {}

void xtim_class::xtim_update() {}

void xtim_class::current_month_day(int* month, int* day) const {
  int m = 0;
  int total = 0;  // days before month m
  if (day_of_year >= 31) {
    total = 31;
    // Stops at December, so a day past the year's end stays in month 11.
    for (m = 1; m < 11; ++m) {
      const int candidate = total + days_in_month[m];
      if (candidate > day_of_year) break;
      total = candidate;
    }
  }
  *month = m;
  *day = day_of_year - total + 1;
}

void xtim_class::xtim_hrs_min_sec(float secs, float* hours, float* minutes, float* seconds) {
  const double s = secs;
  const double h = std::trunc(s / 3600.0);
  const double m = std::trunc(s / 60.0) - 60.0 * h;
  *hours = static_cast<float>(h);
  *minutes = static_cast<float>(m);
  *seconds = static_cast<float>(std::trunc(s) - 3600.0 * h - 60.0 * m);
}

float xtim_class::speed_factor(int code) {
  switch (code) {
    case 2: return -5.0f;
    case 3: return -1.0f;
    case 4: return -0.2f;
    case 5: return 0.0f;
    case 6: return 0.2f;
    case 7: return 1.0f;
    case 8: return 5.0f;
    default: return 1.0f;
  }
}

float xtim_class::speed_rat() const { return speed_factor(mnw.speed_code); }
