#include "shell/qz_init.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "foundation/UTL_cmdline.h"
#include "foundation/qz_thread.h"
#include "installer/qz_types.h"

void MACIBM_set_app_path(std::string* out) {
  static char buf[1024];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n == static_cast<ssize_t>(sizeof buf - 1)) {
    std::printf(
        "The program is stored too deeply in the file system to find its folder with a "
        "1023-byte readlink; assuming it runs from the folder it is stored in.\n");
    *out = "";
  } else if (n < 0) {
    std::printf(
        "Reading the link of the program's own executable failed (is /proc mounted?); "
        "assuming it runs from the folder it is stored in.\n");
    std::perror("readlink");
    *out = "";
  } else {
    const std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    // A program directly in the root folder gives an empty folder text.
    *out = slash == std::string::npos || slash == 0 ? std::string() : exe.substr(0, slash + 1);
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
