// The program's entry.
#include "installer/qz_types.h"
#include "shell/qz_init.h"

int main(int argc, char** argv) {
  MACIBM_init(argc, argv);
  MACIBM_finishup(1);
  return 0;
}
