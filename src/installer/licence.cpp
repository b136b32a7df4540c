#include "installer/licence.h"

#include <string>

#include "draw/ogl_prims.h"
#include "installer/image_buttons.h"
#include "installer/modal_frame.h"
#include "shell/qz_mnw.h"
#include "widgets/butn.h"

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
