// The window and input record, the screens, clicks and the frame loop.
#pragma once
#include <X11/Xlib.h>

#include <cstddef>

// The global window and input record. Positions are design pixels with y
// pointing up; the pointer is kept relative to the current screen's origin.
struct mnw_struct {
  int sec_mon_inuse = 0;
  int sec_mon_open = 0;
  int alias_req = 0;
  int alias_got = 0;
  Window sec_mon_win = 0;  // the X id in its own type, never cut to 32 bits
  int cur_win = 0;
  int open_menu = 0;
  int win_modal = 0;
  float win_x = 0, win_y = 0;
  float win_dx = 0, win_dy = 0;
  int hide_cursor = 0;
  int x_res = 0, y_res = 0;
  int col_res = 0;
  int set_res = 0;
  int tex_res = 0;
  int x_res_req = 0, y_res_req = 0, col_res_req = 0;
  float area_xc = 0, area_yc = 0, area_x = 0, area_y = 0;
  float view_x = 0, view_y = 0, view_dx = 0, view_dy = 0;
  float pix_scale = 0;
  float mouse_x = 0, mouse_y = 0;
  int click_down = 0;
  int click_up = 0;
  int mouse_held = 0;
  int mouse_held_long = 0;
  int wheel_delta = 0;
  int mouse_on_sec = 0;
  float last_mouse_time = 0;
  float click_time = 0;
  int lang = 0;
  int keylist_up = 1;
  int no_vis_restart = 0;
  int text_focus = 0;
  int speed_code = 0;
  float blink = 0;
  int prefs_found = 0;
  // Two words the suite's other applications use; nothing here reads them.
  int extra_word1 = 1;
  int extra_word2 = 1;
};

extern mnw_struct mnw;

// Set to 1 by the X event handler on CreateNotify and ConfigureNotify.
extern int have_created_ibm_win;

// ---- Screens -----------------------------------------------------------
// Makes `win_id` the current screen: size, title, origin, and forgets typed
// text, focus, the open menu, the held button and wheel steps.
void MACIBM_startwind(int win_id);
// A press (force 0) or Return (force 1): closes a closable screen through
// its corner boxes, opens and closes menus, chooses menu items.
void MACIBM_handleclick(int force);
// An X cursor that shows nothing.
Cursor LIN_create_null_cursor(Display* d, Window w);

// Size and title slot of a screen id; false for ids that take the whole
// window and keep the title.
struct screen_layout {
  float dx, dy;
  int title_slot;         // stls slot copied into slot 0; -1: literal below
  const char* title;      // literal title when title_slot is -1
};
bool screen_size_for(int win_id, screen_layout* out);
// Origin of a screen of size d in a window of `res` pixels: round half away
// from zero, then divided by the scale.
float screen_origin(int res, float d, float pix_scale);
// True when (x, y) lies in one of the two corner boxes of a w x h screen.
bool in_close_box(float x, float y, float w, float h);

// ---- Frame loop --------------------------------------------------------
// One frame: timers, input, clock, estimates, pulse, APP_update, menus,
// hover help, pointer, buffer swap.
void MACIBM_event_proc();

// The pieces of the frame that depend only on their arguments.
namespace frame_loop {

// Periods of the ten timer flags, in seconds.
extern const float kTimerPeriods[10];
// Step 1: flag k fires when run_time > last_fire[k] + period.
void update_periodic_flags(float run_time, float last_fire[10], int on_timer[10]);

// The wait for X input, in microseconds.
int select_timeout_us(int cur_win, int use_max_cpu);

// One estimate of the frame period, adapted on every tenth counted frame.
struct period_estimate {
  int counter = 0;
  float last_time = 0.0f;
};
// A frame that counts for the estimate.
void count_estimate_frame(period_estimate& e, float run_time, float* prd,
                          float* rat, float lo, float hi);
// Both estimates for one frame.
void update_period_estimates(period_estimate& fm, period_estimate& ui,
                             int cur_win, int sec_mon_inuse, float run_time,
                             float* prd_FM, float* rat_FM, float* prd_UI,
                             float* rat_UI);

// Step 11: held and held-long flags, press time.
void update_button_timing(mnw_struct& m, float run_time);

// The pulse value 0.3 sin(20 t) + 0.7 and the colours 75 to 79 from it.
float pulse_value(float run_time);
struct rgb {
  float r, g, b;
};
void pulse_colours(float f, rgb out[5]);

// Where the hover help goes: text origin (x, y) and text height h.
struct help_box {
  float x, y, h;
};
help_box hover_help_geometry(size_t text_bytes, float mouse_x, float mouse_y,
                             float win_x, float win_y, int mouse_on_sec,
                             int x_res);

}  // namespace frame_loop
