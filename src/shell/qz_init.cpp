#include "shell/qz_init.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "foundation/UTL_cmdline.h"
#include "foundation/qz_thread.h"
#include "installer/qz_types.h"

void MACIBM_set_app_path(std::string* out) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    std::printf("Unable to find the folder of the application.\n");
    *out = "";
  } else {
    std::string exe(buf, static_cast<size_t>(n));
    *out = exe.substr(0, exe.rfind('/') + 1);
  }
  g_case_sensitive = 1;
  app_path.clear();
}

void MACIBM_open_log(const std::string& folder) {
  xer.open(folder + "Log.txt", std::ios::out | std::ios::trunc);
  xer.setf(std::ios::fixed, std::ios::floatfield);
}

void MACIBM_init(int argc, const char* const* argv) {
  std::string folder;
  MACIBM_set_app_path(&app_path);
  MACIBM_set_app_path(&folder);
  MACIBM_open_log(folder);
  xer.flush();
  cmdline.init_unix(argc, argv);
  THREAD_init();
}

void MACIBM_finishup(int /*save_prefs*/) {
  if (THREAD_is_inited()) THREAD_shutdown();
  xer.close();
}
