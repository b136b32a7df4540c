// Weak stand-ins for the drawing, widget and shell operations of
// ui_seam.h. They draw nothing; the screen operations only keep the current
// screen id, so a modal loop sees the screen it opened. Any real definition
// linked into the program replaces them.
#include "engine/ui_seam.h"

#define UI_WEAK __attribute__((weak))

namespace {
int g_cur_win = 0;
}  // namespace

UI_WEAK void OGL_2dquad(int, int, float, float, float, float, float, float, float, float, float,
                        float, float, float, float, float, float, float, float, int, int) {}
UI_WEAK void OGL_string(int, float, float, const std::string&, float, int) {}
UI_WEAK void OGL_plot_back_col() {}
UI_WEAK void OGL_sbuf() {}

UI_WEAK void BTN_frame1(int, float, float, float, int) {}
UI_WEAK void BTN_frame2(int, float, float, float, float, const std::string&) {}
UI_WEAK void BTN_fillwin(int, int) {}
UI_WEAK int BTN_action(float, float, float, int, int, const std::string&) { return 0; }

UI_WEAK void MACIBM_startwind(int win_id) { g_cur_win = win_id; }
UI_WEAK void MACIBM_event_proc() {}

UI_WEAK int ui_cur_win() { return g_cur_win; }
UI_WEAK int ui_x_res() { return 1024; }
UI_WEAK int ui_y_res() { return 768; }
UI_WEAK float ui_win_x() { return 0.0f; }
UI_WEAK float ui_win_y() { return 0.0f; }
UI_WEAK float ui_win_dx() { return 1024.0f; }
