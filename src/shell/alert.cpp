#include "shell/alert.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "foundation/UTL_cmdline.h"
#include "foundation/exce.h"
#include "foundation/qz_thread.h"
#include "installer/qz_types.h"
#include "shell/qz_init.h"
#include "shell/qz_mnw.h"
#include "draw/ogl_prims.h"
#include "draw/oglp.h"
#include "widgets/butn.h"

#include <GL/gl.h>

namespace {

alert_hook_fn g_hook = nullptr;
int in_alert = 0;  // main thread only

// Static initialisation runs on the thread that will run main().
const std::thread::id kStartThread = std::this_thread::get_id();

void log_block(const std::string lines[4], const std::string& where) {
  for (int i = 0; i < 4; ++i) xer << lines[i] << "\n";
  xer << where << "\n";
  xer.flush();
}

void print_console(const std::string lines[4]) {
  std::puts("Brennick Error:");
  std::printf("%s\n\n%s\n\n%s\n\n%s\n\n", lines[0].c_str(), lines[1].c_str(),
              lines[2].c_str(), lines[3].c_str());
  std::puts("Sorry.");
  std::fflush(stdout);
}

// The alert window (screen 995): the lines, the location of a fatal alert
// or the language choices, and the button; runs frames until the button or
// Return. A fatal alert leaves the window current.
void run_alert_window(int return_window, const std::string lines[4], const std::string& where,
                      int kind) {
  // Whatever the interrupted drawing left open is closed, its errors
  // dropped.
  glEnd();
  glEndList();
  for (int i = 0; i < 30; ++i) glGetError();
  OGL_nrml_colors();
  const float saved_x = mnw.mouse_x, saved_y = mnw.mouse_y;
  MACIBM_startwind(995);
  static const char* const kLanguages[6] = {"|English", "|French",  "|German",
                                            "|Italian", "|Spanish", "|Portuguese"};
  while (mnw.cur_win == 995) {
    OGL_plot_back_col();
    std::string label = stls[603];
    if (kind == kAlertLanguage) {
      stls[0] = "Language:";
      label = "Accept";
    }
    BTN_fillwin(1, 21);
    const float wrap = mnw.win_dx - 20.0f;
    if (kind == kAlertLanguage) {
      for (int i = 0; i < 6; ++i)
        BTN_is_int(mnw.win_dx * 0.5f - 25.0f, 180.0f - 20.0f * static_cast<float>(i), &mnw.lang,
                   i, kLanguages[i]);
    } else {
      for (int i = 0; i < 4; ++i)
        OGL_string(42, 10.0f, 195.0f - 40.0f * static_cast<float>(i), lines[i], wrap, 100);
      if (kind == kAlertFatal) OGL_string(42, 10.0f, 35.0f, where, wrap, 100);
    }
    const int pressed = BTN_action(mnw.win_dx * 0.5f, 18.0f, 0.0f, 0, 1, label);
    if (pressed || return_hit) {
      return_hit = 0;
      if (kind == kAlertFatal) break;
      MACIBM_startwind(return_window);
      mnw.mouse_x = saved_x;
      mnw.mouse_y = saved_y;
    }
    if (mnw.cur_win == 995) MACIBM_event_proc();
  }
}

struct in_alert_guard {
  bool nested;
  in_alert_guard() : nested(in_alert != 0) { in_alert = 1; }
  ~in_alert_guard() { in_alert = nested ? 1 : 0; }
};

}  // namespace

alert_hook_fn set_alert_hook(alert_hook_fn hook) {
  return std::exchange(g_hook, hook);
}

void go_to_URL(std::string /*url*/) {}
void IBM_turnoff() {}

void __MACIBM_alert(int return_window, std::string line1, std::string line2,
                    std::string line3, std::string line4, int kind,
                    const char* file, int line) {
  // A worker of the running pool cannot show anything: the record travels
  // to the main thread, which raises it there.
  if (THREAD_is_inited() && !THREAD_is_main_thread())
    throw exce_class(line1, line2, line3, line4, file, line);

  const std::string lines[4] = {line1, line2, line3, line4};
  const std::string where =
      "(" + std::string(file ? file : "") + " line " + std::to_string(line) + ")";

  // Any other thread than the main one (the pool not running): no window,
  // no shared alert state, and never the X/GL shutdown or the exit-time
  // destructors from here. A fatal alert ends the process with status 1.
  if (std::this_thread::get_id() != kStartThread) {
    if (!cmdline.has_option("--fps_test")) print_console(lines);
    log_block(lines, where);
    if (kind == kAlertFatal) std::_Exit(1);
    return;
  }

  // Frame-rate test: no window and no console text; the block goes to the
  // log, and a fatal alert exits with status 1.
  if (cmdline.has_option("--fps_test")) {
    log_block(lines, where);
    if (kind == kAlertFatal) std::exit(1);
    return;
  }

  if (g_hook) {
    in_alert_guard guard;
    if (kind != kAlertLanguage || guard.nested) log_block(lines, where);
    alert_record rec{return_window, {line1, line2, line3, line4},
                     guard.nested ? kAlertFatal : kind, file ? file : "", line};
    g_hook(rec);
    if (rec.kind == kAlertFatal) std::abort();  // a hook must not return here
    return;
  }

  const bool nested = in_alert != 0;
  in_alert = 1;
  // Before OpenGL is up, and for an alert raised while another is handled,
  // the console; otherwise the window, unless there is nothing to show.
  if (!ogl_inited || nested)
    print_console(lines);
  else if (!(line1.empty() && line2.empty() && line3.empty() && line4.empty()))
    run_alert_window(return_window, lines, where, kind);
  if (kind != kAlertLanguage || nested) log_block(lines, where);
  if (nested || kind == kAlertFatal) {
    MACIBM_finishup(0);
    app_done = 1;
    std::abort();
  }
  in_alert = 0;
}
