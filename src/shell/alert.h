// The one routine through which every part of the program reports an error
// or a message to the user.
#pragma once
#include <string>

// Alert kinds.
enum {
  kAlertLanguage = 0,  // language chooser (no caller in this program)
  kAlertMessage = 1,   // shown and logged, then the caller goes on
  kAlertFatal = 2      // shown and logged, then the program ends
};

// Reports four lines to the user. `file` and `line` name the caller's source
// place. Kind 2 never returns. Called on a worker thread while the worker
// pool runs, it throws an exce_class instead.
void __MACIBM_alert(int return_window, std::string line1, std::string line2,
                    std::string line3, std::string line4, int kind,
                    const char* file, int line);

// Raises an alert with the caller's own source place.
#define MACIBM_ALERT(win, l1, l2, l3, l4, kind) \
  __MACIBM_alert((win), (l1), (l2), (l3), (l4), (kind), __FILE__, __LINE__)

// Web pages cannot be opened on this platform: both do nothing.
void go_to_URL(std::string url);
void IBM_turnoff();

// Test seam. While a hook is set, an alert is logged as usual and then
// handed to the hook instead of being shown; nothing ends the process. The
// hook of a test throws for kind 2 so that the fatal path unwinds the test
// instead of aborting it. Returns the previous hook.
struct alert_record {
  int return_window;
  std::string lines[4];
  int kind;
  std::string file;
  int line;
};
using alert_hook_fn = void (*)(const alert_record&);
alert_hook_fn set_alert_hook(alert_hook_fn hook);
