// The program's entry.
#include "installer/dest.h"
#include "installer/qz_types.h"
#include "shell/qz_init.h"
#include "shell/qz_mnw.h"

int main(int argc, char** argv) {
  // Shell setup runs first, then the installer; each MACIBM_event_proc call runs one frame until
  // app_done.
  MACIBM_init(argc, argv);
  installer_start(argc, argv);
  while (!app_done) MACIBM_event_proc();
  MACIBM_finishup(1);
  return 0;
}
