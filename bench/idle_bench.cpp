// CPU used by idle frames: the program's own start-up, then the frame loop
// with nothing happening for a number of seconds (IDLE_BENCH_SECONDS, 10 by
// default), once with the input wait and once at full speed for reference.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "installer/qz_types.h"
#include "foundation/xtim.h"
#include "shell/qz_init.h"
#include "shell/qz_mnw.h"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec * 1e-6;
}

struct result {
  double wall, cpu;
  int frames;
};

result run_frames(double seconds) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu0 = cpu_seconds();
  const int frames0 = xtim.frame_count;
  double wall = 0.0;
  while (wall < seconds) {
    MACIBM_event_proc();
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return result{wall, cpu_seconds() - cpu0, xtim.frame_count - frames0};
}

void print(const char* what, const result& r) {
  std::printf("%-22s wall %6.2f s  cpu %6.3f s  (%5.1f%% of one core)  frames %5d  (%5.1f/s)\n",
              what, r.wall, r.cpu, 100.0 * r.cpu / r.wall, r.frames, r.frames / r.wall);
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("IDLE_BENCH_SECONDS");
  const double seconds = env ? std::atof(env) : 10.0;
  MACIBM_init(argc, argv);
  stg.use_max_cpu = 0;
  const result idle = run_frames(seconds);
  stg.use_max_cpu = 1;
  const result busy = run_frames(seconds);
  print("idle (16 ms wait):", idle);
  print("full speed (no wait):", busy);
  std::printf("idle/full-speed CPU ratio: %.3f\n", busy.cpu > 0 ? idle.cpu / busy.cpu : 0.0);
  MACIBM_finishup(0);
  return 0;
}
