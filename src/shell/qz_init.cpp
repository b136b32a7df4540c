/*
 * Brings the program up and takes it down. MACIBM_init fills the random and trigonometry tables
 * and finds the executable's folder. It opens Log.txt there, writes a header from /proc, reads the
 * command line and starts the worker threads. It then opens the 1024×768 window and draws the
 * start-up screen. MACIBM_finishup tears the display side down again, storing preferences and
 * stopping threads only on a full finish; ogl_inited marks the span in which alerts can be drawn.
 */
#include "shell/qz_init.h"

#include <GL/glx.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "draw/OGL_extensions.h"
#include "draw/colr.h"
#include "draw/ins_texes.h"
#include "draw/ogl_prims.h"
#include "draw/oglp.h"
#include "foundation/UTL_cmdline.h"
#include "foundation/qz_thread.h"
#include "installer/qz_types.h"
#include "installer/pref.h"
#include "shell/lin_globals.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "shell/qz_screen.h"
#include "widgets/butn.h"

namespace {
int show_init_counter = 0;
}

// Keeps the trailing slash: "/opt/app/run" gives "/opt/app/", while a bare name or a file at the
// root gives "".
std::string exe_folder_of(const std::string& target) {
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos || slash == 0) return "";
  return target.substr(0, slash + 1);
}

void MACIBM_set_app_path(std::string* out) {
  char link[128];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
  static char buf[1024];
  // readlink adds no terminator and fills at most 1023 bytes. A full 1023 is treated as possibly
  // cut short, and buf's spare byte holds the terminator added below.
  const ssize_t n = readlink(link, buf, 1023);
  std::string result;
  if (n == 1023) {
    std::printf(
        "LINUX: Warning: this program is stored too deeply in the file system for a readlink "
        "with a 1023-byte buffer; assuming it runs from the folder in which it is stored.\n");
    result = "./";
  } else if (n < 0) {
    std::printf(
        "LINUX: Warning: the readlink of this program's own executable failed (perhaps /proc "
        "is not mounted); assuming it runs from the folder in which it is stored.\n");
    std::fflush(stdout);
    std::perror("readlink");
    result = "./";
  } else {
    buf[n] = '\0';
    result = exe_folder_of(std::string(buf, static_cast<size_t>(n)));
  }
  g_case_sensitive = 1;
  // Both fallbacks yield "./", which becomes the empty folder, so later paths are relative to the
  // current directory.
  if (result == "./") result.clear();
  *out = result;
  app_path.clear();
}

void MACIBM_open_log(const std::string& folder) {
  // The log is emptied on each start, and floats are written in fixed notation from here on.
  xer.open(folder + "Log.txt", std::ios::out | std::ios::trunc);
  xer.setf(std::ios::fixed, std::ios::floatfield);
}

std::string log_header_first_line() {
  return std::string("log.txt for ") + "Velkaro 8.50" + " " + "Installer " + " build " +
         std::to_string(85017) + " compiled on " + __DATE__ + " " + __TIME__ + "\n";
}

namespace {
// Copies the lines of `path` that begin with one of `prefixes`, read in
// pieces of at most 511 characters. False when the file cannot be opened.
bool copy_lines(std::ostream& out, const char* path, const char* const* prefixes, int count) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    for (int i = 0; i < count; ++i) {
      // Each piece of at most 511 characters is tested on its own, so the tail of a long line is
      // copied only if it also starts with a prefix.
      if (std::strncmp(line, prefixes[i], std::strlen(prefixes[i])) == 0) {
        out << line;
        break;
      }
    }
  }
  std::fclose(f);
  return true;
}
}  // namespace

void write_log_header(std::ostream& out, const char* cpuinfo_path, const char* meminfo_path) {
  out << log_header_first_line();
  out << "This log file is generated automatically by Tarnwell applications and contains "
         "diagnostics about your graphics hardware, installatoin, and\n";
  out << "any error conditions. If you need to contact tech support or file a bug, please send "
         "us this file. NOTE: this file is rewritten every time you\n";
  out << "start ANY of your Brennick applications.\n\n";
  static const char* const kCpu[] = {"processor", "model name", "cpu MHz"};
  // A file that cannot be opened leaves a note instead; an open file with no matching line adds
  // nothing.
  if (!copy_lines(out, cpuinfo_path, kCpu, 3)) out << "Unable to read CPU information.\n";
  static const char* const kMem[] = {"MemTotal"};
  if (!copy_lines(out, meminfo_path, kMem, 1)) out << "Unable to read mem information.\n";
  out << "Brennick folder=" << app_path << " case sensitive=" << g_case_sensitive << "\n";
  out.flush();
}

void init_tables() {
  // Rounds the storage address up to a multiple of 16: 0x1003 becomes 0x1010, and 0x1010 stays as
  // it is.
  scratch_array = reinterpret_cast<unsigned char*>(
      (reinterpret_cast<uintptr_t>(scratch_array_storage) + 15) & ~static_cast<uintptr_t>(15));
  // No seed is set here; discarding up to 999 values, chosen by processor time used so far, moves
  // the starting point of the sequence.
  const long skip = static_cast<long>(std::clock() % 1000);
  for (long i = 0; i < skip; ++i) (void)std::rand();
  for (float& r : randrat) r = static_cast<float>(std::rand()) * 4.6561471e-10f;
  for (int d = 0; d <= 360; ++d) {
    // Degrees to radians, one entry per whole degree, with 360 included so both 0 and 360 can be
    // looked up.
    const float a = static_cast<float>(d) * 0.017453294f;
    lookup_cos[d] = std::cos(a);
    lookup_sin[d] = std::sin(a);
  }
}

void assign_interface_colours(const unsigned char* img) {
  static const struct {
    int index, column, row;
  } kPixels[] = {{33, 319, 155}, {34, 319, 147}, {35, 319, 139}, {36, 319, 131}, {37, 319, 123},
                 {39, 319, 115}, {40, 319, 107}, {41, 319, 99},  {42, 319, 91},  {44, 319, 83},
                 {45, 319, 75},  {46, 319, 67},  {43, 395, 115}};
  for (const auto& p : kPixels) {
    // Reads RGBA pixels of an image 512 pixels wide: row 155, column 319 starts at byte
    // (155·512+319)·4 = 318716. Only the first three bytes are used.
    const unsigned char* px = img + (static_cast<size_t>(p.row) * 512 + p.column) * 4;
    colr.assign(p.index, px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f);
  }
  const float* a = colr.col_rgb[34];
  const float* b = colr.col_rgb[37];
  // Index 38 is the mean of 34 and 37, so it must be set after both are read.
  colr.assign(38, (a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f);
}

// Without a progress value, the counter adds 0.01 per call: calls 0 to 2 all show 0.02 after the
// floor, call 50 shows 0.5, and from call 100 on the bar is full.
float show_init_progress(const float* progress, int* counter) {
  float p;
  if (progress) {
    p = *progress;
  } else {
    p = static_cast<float>(*counter) * 0.01f;
    ++*counter;
  }
  if (!(p >= 0.02f)) p = 0.02f;  // also a value that is not a number
  if (p > 1.0f) p = 1.0f;
  return p;
}

void MACIBM_show_init(const std::string& message, float* progress) {
  if (!plot_init_lights) return;
  OGL_plot_back_col();
  const float ax = mnw.area_x - mnw.win_x;
  const float oy = -mnw.win_y;
  BTN_frame2(15, ax + 10.0f, oy + 31.0f, 320.0f, 200.0f, "");
  OGL_string(48, ax + 22.0f, oy + 210.0f, "Velkaro 8.50", 300.0f, 100);
  const float p = show_init_progress(progress, &show_init_counter);
  const float x0 = ax + 8.0f, x1 = ax + 1016.0f;
  // At p = 0.5, xe is x0 + 504, and the filled frame gets midpoint x0 + 252 and length 504 inside
  // the 1008-long outline.
  const float xe = x0 + p * 1008.0f;
  BTN_frame1(4, (x0 + x1) / 2.0f, oy + 15.0f, 1008.0f, 0);
  BTN_frame1(5, (x0 + xe) / 2.0f, oy + 15.0f, xe - x0, 0);
  OGL_string(60, ax + 22.0f, oy + 60.0f, message, 300.0f, 100);
  OGL_sbuf();
}

void MACIBM_setupforlang() {}

void MACIBM_open_window() {
  mnw.x_res_req = 1024;
  mnw.y_res_req = 768;
  mnw.col_res_req = 32;
  mnw.tex_res = 5;

  // The screen mode and GL context come first, because pixel specs, extensions and textures need a
  // current context.
  MACIBM_setres(1);
  MACIBM_make_context(0);

  OGL_pix_specs(0);
  glExt.init_extensions();
  recall_ins_texes();
  assign_interface_colours(scratch_array);

  MACIBM_clear_menus(1);
  MACIBM_startwind(-1);
  // Set last: until here __MACIBM_alert prints to the console instead of drawing its window.
  ogl_inited = 1;
}

void MACIBM_init(int argc, const char* const* argv) {
  init_tables();
  MACIBM_set_app_path(&app_path);
  std::string folder;
  // The log goes into the executable's folder, or into the current directory when that folder
  // could not be found.
  MACIBM_set_app_path(&folder);
  MACIBM_open_log(folder);
  // The header's last line prints app_path and g_case_sensitive, so it follows the path lookup.
  write_log_header(xer, "/proc/cpuinfo", "/proc/meminfo");
  cmdline.init_unix(argc, argv);
  // From here on, an alert raised on a worker thread is thrown to the main thread instead of being
  // shown.
  THREAD_init();

  mnw.lang = 0;
  MACIBM_open_window();
  MACIBM_setupforlang();
  MACIBM_show_init("Will init plugins.", nullptr);
  MACIBM_show_init("Starting application.", nullptr);
}

void MACIBM_finishup(int full) {
  // Only a full finish stores preferences and stops the workers; launch_app passes 1 and the
  // fatal-alert path passes 0.
  if (full) {
    pref_store_at_exit();
    if (THREAD_is_inited()) THREAD_shutdown();
  }
  if (dpy) MACIBM_setres(0);
  if (mnw.sec_mon_open) MACIBM_nuke_context(1);
  MACIBM_nuke_context(0);
  // The log is closed before the X teardown, so later writes are discarded.
  xer.close();
  if (dpy) XUngrabKeyboard(dpy, CurrentTime);
  // Each handle is reset after it is destroyed, so a repeated call skips what is already gone.
  if (dpy && cx) {
    glXMakeCurrent(dpy, None, nullptr);
    glXDestroyContext(dpy, cx);
    cx = nullptr;
  }
  if (dpy && win) {
    XDestroyWindow(dpy, win);
    win = 0;
    XSync(dpy, False);
  }
  // From here on, alerts go to the console again.
  ogl_inited = 0;
}
