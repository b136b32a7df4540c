// The two modal windows of the installer screen: the licence terms asked
// before anything is installed, and the preferences.
//
// [SECTION] Licence terms
// [SECTION] Preferences
#include "installer/sub_wins.h"

#include <string>

#include "draw/ogl_prims.h"
#include "foundation/http.h"
#include "foundation/qz_string.h"
#include "installer/image_buttons.h"
#include "installer/modal_frame.h"
#include "installer/pref.h"
#include "installer/qz_types.h"
#include "shell/qz_mnw.h"
#include "widgets/butn.h"
#include "widgets/butn_lists.h"
#include "widgets/butn_text.h"

// [SECTION] Licence terms

namespace {

// Kept for the run, never stored: the terms are asked again next time.
int g_agreed = 0;

constexpr int kLicenceWindow = 1;

struct terms_line {
  float y;
  const char* text;
};
// The terms, one paragraph a line, each wrapped at 400 pixels.
const terms_line kTerms[4] = {{250, ""}, {230, ""}, {210, ""}, {180, ""}};

}  // namespace

void licence_forget() { g_agreed = 0; }

int handle_EULA() {
  if (g_agreed == 1) return 1;
  MACIBM_startwind(kLicenceWindow);
  while (mnw.cur_win == kLicenceWindow) {
    OGL_plot_back_col();
    BTN_fillwin(1, 21);
    BTN_subwin(0, 16, -1, 50, -1, -1, "", nullptr, nullptr);
    for (const terms_line& l : kTerms) OGL_string(45, 20, l.y, l.text, 400, 100);
    if (interface_rect(300, 10, 832, 166, 85, 22, 1, 1)) {
      g_agreed = 0;
      MACIBM_startwind(0);
    }
    // Drawn in the frame DISAGREE closed the window too, as a window that
    // is gone takes no press.
    if (mnw.cur_win == kLicenceWindow && interface_rect(400, 10, 918, 166, 59, 22, 1, 1)) {
      g_agreed = 1;
      MACIBM_startwind(0);
    }
    // A closed window ends the loop at once: a frame run now would be one
    // of the main screen, from inside its own INSTALL button.
    if (mnw.cur_win != kLicenceWindow) break;
    modal_frame();
  }
  return g_agreed;
}

// [SECTION] Preferences

namespace {
constexpr int kPrefsWindow = 2;
constexpr int kOsCount = 5;
constexpr int kDefaultOs = 3;
}  // namespace

int prefs_os_item(int download_os) {
  if (download_os < 1 || download_os > kOsCount) return kDefaultOs - 1;
  return download_os - 1;
}

void prefs_window_frame() {
  OGL_plot_back_col();
  BTN_fillwin(1, 21);
  float next_y = 0.0f;
  BTN_subwin(0, 13, -1, -1, -1, 70, "Proxy (if you are behind a firewall with a Proxy)", nullptr,
             &next_y);
  BTN_subwin(0, 13, -1, next_y, -1, -1, "General Preferences", nullptr, nullptr);

  int manual = stg.stream_count != 0 ? 1 : 0;

  int item = prefs_os_item(stg.download_os);
  if (BTN_textlist(200, 310, &item,
                   "Macintosh-Windows-Linux Generic x86-Linux Pentium 3-Linux Athlon XP",
                   "Operating System to download Velkaro for:|(Install and copy the entire "
                   "Velkaro folder to another computer if you like)"))
    stg.download_os = item + 1;

  BTN_bool(30, 265, &stg.use_max_cpu,
           "|run at full speed all the time, always totally saturating the CPU... typically "
           "leave this OFF, since the installer does not need that much CPU to download stuff!",
           0);
  BTN_bool(30, 230, &stg.rename_folder,
           "|re-name the Brennick folder to the latest version number when done with the "
           "update... typically leave this ON, so the installer can indicate the proper "
           "version number!",
           0);
  BTN_bool(30, 190, &stg.always_ask_dir,
           "|always ask you to pick your Brennick folder on startup... typically leave this "
           "OFF, since the installer will remember your current Velkaro folder after the "
           "first use.",
           0);
  BTN_bool(30, 150, &manual,
           "|manually set the number of download streams... typically leave this OFF, and the "
           "installer will find the best number of streams for you.",
           0);
  BTN_bool(30, 110, &stg.log_actions,
           "|log installer actions... turn this on to output the installer file downloads and "
           "stuff to the file log.txt.",
           0);

  if (manual)
    BTN_int_range(400, 150, &stg.stream_count, 1, 1, 4, "");
  else
    stg.stream_count = 0;

  BTN_enterstring(85, 40, &http.proxy_host, 65, 0, "-proxy host");
  BTN_enterstring(85, 20, &http.proxy_port, 65, 1, "-proxy port");
  // A text that names no port the proxy can have means no proxy.
  if (!http.proxy_port.empty()) http.proxy_port_int = proxy_port_of(http.proxy_port);
}

void handle_prefs() {
  MACIBM_startwind(kPrefsWindow);
  while (mnw.cur_win == kPrefsWindow) {
    prefs_window_frame();
    modal_frame();
  }
}
