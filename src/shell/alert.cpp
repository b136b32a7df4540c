#include "shell/alert.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "foundation/UTL_cmdline.h"
#include "foundation/exce.h"
#include "foundation/qz_thread.h"
#include "installer/qz_types.h"
#include "shell/qz_init.h"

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

struct in_alert_guard {
  bool nested;
  in_alert_guard() : nested(in_alert != 0) { in_alert = 1; }
  ~in_alert_guard() { in_alert = nested ? 1 : 0; }
};

}  // namespace

alert_hook_fn set_alert_hook(alert_hook_fn hook) {
  alert_hook_fn old = g_hook;
  g_hook = hook;
  return old;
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
  // The window form comes with the drawing layer; until then, and whenever
  // OpenGL is not up or another alert is being handled, the console form.
  print_console(lines);
  if (kind != kAlertLanguage || nested) log_block(lines, where);
  if (nested || kind == kAlertFatal) {
    MACIBM_finishup(0);
    app_done = 1;
    std::abort();
  }
  in_alert = 0;
}
