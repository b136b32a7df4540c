/*
 * Runs the program one frame at a time and switches its screens. MACIBM_event_proc fires the
 * periodic timer flags, waits on the X connection, drains its events, advances the clock, adapts
 * two frame-period estimates, tracks the button and pointer, recolours the pulse colours, lets
 * APP_update draw unless a modal screen is up, then draws the hover help and swaps buffers.
 * MACIBM_startwind sizes and centres a screen in the shared mnw record, and MACIBM_handleclick
 * reads the pointer state in mnw together with the menu table to close screens, open menus or
 * choose items. The frame_loop pieces depend only on their arguments; what must last from one
 * frame to the next lives in fs.
 */
#include "shell/qz_mnw.h"

#include <sys/select.h>

#include <cmath>
#include <cstdint>

#include "draw/colr.h"
#include "draw/ogl_prims.h"
#include "draw/oglp.h"
#include "draw/tman.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/app_hooks.h"
#include "foundation/xtim.h"
#include "shell/lin_events.h"
#include "shell/lin_globals.h"
#include "shell/qz_menu.h"
#include "shell/qtim.h"
#include "widgets/butn.h"

mnw_struct mnw;
int have_created_ibm_win = 0;

// ======================================================================
// Screens
// ======================================================================

bool screen_size_for(int win_id, screen_layout* out) {
  // Screens 1 and 2 take a literal title, and the other known ids copy theirs from an stls slot;
  // 998 and 999 share one layout. Any other id, 0 included, returns false and leaves *out
  // untouched.
  switch (win_id) {
    case 1: *out = {500, 300, -1, "EULA"}; return true;
    case 2: *out = {500, 380, -1, "Prefs"}; return true;
    case 994: *out = {500, 300, 613, nullptr}; return true;
    case 995: *out = {400, 230, 601, nullptr}; return true;
    case 996: *out = {300, 166, 602, nullptr}; return true;
    case 997: *out = {700, 146, 602, nullptr}; return true;
    case 998:
    case 999: *out = {341, 484, 614, nullptr}; return true;
    default: return false;
  }
}

// The origin is in design pixels. Example: res 1024, d 500, scale 2 gives (1024 - 1000) * 0.5 =
// 12, then 12 / 2 = 6; with res 1025, d 500 and scale 1, 262.5 rounds to 263.
float screen_origin(int res, float d, float pix_scale) {
  // std::round rounds half away from zero.
  return static_cast<float>(std::round((static_cast<float>(res) - d * pix_scale) * 0.5f)) /
         pix_scale;
}

// Covers the top 20 rows (y points up) and 25 pixels at either end, edges included; for a 500 x
// 300 screen that is y in [280, 300] and x in [0, 25] or [475, 500].
bool in_close_box(float x, float y, float w, float h) {
  const bool rows = (y >= h - 20.0f && y <= h);
  return rows && ((x >= 0.0f && x <= 25.0f) || (x >= w - 25.0f && x <= w));
}

// The defaults are the whole window and a non-modal screen; a known id replaces them with its own
// size, sets the title in slot 0 and marks the screen modal.
void MACIBM_startwind(int win_id) {
  plot_init_lights = 1;
  OGL_viewport(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f);
  stl_input.clear();
  mnw.win_dx = static_cast<float>(mnw.x_res);
  mnw.win_dy = static_cast<float>(mnw.y_res);
  mnw.win_modal = 0;
  screen_layout layout{};
  if (screen_size_for(win_id, &layout)) {
    // In the table every title_slot of -1 comes with a literal title, so std::string is never
    // built from a null pointer here.
    stls[0] = layout.title_slot >= 0 ? stls[layout.title_slot] : std::string(layout.title);
    mnw.win_dx = layout.dx;
    mnw.win_dy = layout.dy;
    mnw.win_modal = 1;
  }
  mnw.cur_win = win_id;
  mnw.text_focus = -1;
  mnw.open_menu = -1;
  mnw.win_x = screen_origin(mnw.x_res, mnw.win_dx, mnw.pix_scale);
  mnw.mouse_held = 0;
  mnw.click_down = 0;
  mnw.wheel_delta = 0;
  // The guard skips this while the table still has fewer than 1520 menus; otherwise the popup
  // list's box shrinks to the single point (-1, -1).
  if (menu.size() > static_cast<size_t>(kPopupMenu)) {
    menu_struct& p = menu[kPopupMenu];
    p.x1 = p.y1 = p.x2 = p.y2 = -1;
  }
  mnw.win_y = screen_origin(mnw.y_res, mnw.win_dy, mnw.pix_scale);
  // A screen taller than the window gets a negative origin, which is clamped to 0 here; written
  // this way, the test also turns NaN into 0. win_x is not clamped.
  if (!(mnw.win_y > 0.0f)) mnw.win_y = 0.0f;
}

namespace {
bool in_box(float x, float y, int x1, int y1, int x2, int y2) {
  // Edges count as inside.
  return x1 <= x && x <= x2 && y1 <= y && y <= y2;
}
bool choosable(const item_struct& it) {
  // An item whose text is empty or starts with '-' or '=' can never be chosen.
  return !it.text.empty() && it.text[0] != '-' && it.text[0] != '=';
}
}  // namespace

// Screens 0 and 995 to 999 have no close boxes. On screen 0, hitting a title toggles it and
// returns before any item is looked at. On the other screens, a press outside the close box still
// reaches step 3, so an item of the open menu can be chosen there. force 1 closes any closable
// screen whatever the pointer position.
void MACIBM_handleclick(int force) {
  const int cw = mnw.cur_win;
  // 1. Closing a closable screen.
  if (cw != 0 && !(cw >= 995 && cw <= 999)) {
    if (force || in_close_box(mnw.mouse_x, mnw.mouse_y, mnw.win_dx, mnw.win_dy)) {
      BTN_zap_boxes(1);
      OGL_sbuf();
      return_hit = 0;
      MACIBM_startwind(0);
      return;
    }
  } else if (cw == 0) {
    // 2. Menu titles: top-level ones and submenus of the open menu.
    const int last = std::min<int>(static_cast<int>(menu.size()), kPopupMenu);
    for (int i = 0; i < last; ++i) {
      const menu_struct& m = menu[i];
      // Only top-level titles and the children of the open menu are tested. For example, with
      // open_menu 3, a menu whose parent is 3 is tested and one whose parent is 5 is skipped.
      if (m.parent != -1 && m.parent != mnw.open_menu) continue;
      if (!in_box(mnw.mouse_x, mnw.mouse_y, m.x1, m.y1, m.x2, m.y2)) continue;
      // Hitting the open title again closes it; hitting any other title opens that one instead.
      mnw.open_menu = (mnw.open_menu == i) ? -1 : i;
      mnw.click_down = 0;
      return;
    }
  }
  // 3. Items of the open menu.
  const int om = mnw.open_menu;
  // With no valid open menu, or one that has no items, the press just closes menus.
  if (om < 0 || om >= static_cast<int>(menu.size()) || menu[om].items.empty()) {
    mnw.open_menu = -1;
    return;
  }
  const std::vector<item_struct>& items = menu[om].items;
  for (size_t k = 0; k < items.size(); ++k) {
    const item_struct& it = items[k];
    if (!choosable(it) || !in_box(mnw.mouse_x, mnw.mouse_y, it.x1, it.y1, it.x2, it.y2)) continue;
    // The index k counts every item, including ones that cannot be chosen. Clearing
    // active_popup_code leaves no popup active.
    if (om == kPopupMenu) {
      select_popup_code = active_popup_code;
      popup_menu_select = static_cast<int>(k);
      active_popup_code = 0;
    } else {
      APP_handlemenu(it.code);
    }
    mnw.open_menu = -1;
    mnw.click_down = 0;
    return;
  }
  // A press that hits no choosable item closes the menu.
  mnw.open_menu = -1;
}

Cursor LIN_create_null_cursor(Display* d, Window w) {
  // A 1 x 1, depth-1 pixmap cleared to zero serves as both image and mask, so the cursor draws no
  // pixel. The pixmap and the GC can be freed once the cursor exists, because X keeps its own
  // copy.
  Pixmap pm = XCreatePixmap(d, w, 1, 1, 1);
  XGCValues values;
  values.function = GXclear;
  GC gc = XCreateGC(d, pm, GCFunction, &values);
  XFillRectangle(d, pm, gc, 0, 0, 1, 1);
  XColor none{};
  Cursor c = XCreatePixmapCursor(d, pm, pm, &none, &none, 0, 0);
  XFreePixmap(d, pm);
  XFreeGC(d, gc);
  return c;
}

// ======================================================================
// Frame pieces
// ======================================================================

namespace frame_loop {

// Flag k runs on kTimerPeriods[k], from 10 s down to 0.01 s.
const float kTimerPeriods[10] = {10.0f, 5.0f,  2.0f,  1.0f,   0.5f,
                                 0.2f,  0.1f,  0.05f, 0.025f, 0.01f};

// A flag is 1 only on the frame it fires. Firing sets last_fire to the current time, not to
// last_fire plus the period. Example: period 0.5 and last_fire 1.0; at run_time 1.52 the flag
// fires, and the next firing needs a time past 2.02.
void update_periodic_flags(float run_time, float last_fire[10], int on_timer[10]) {
  for (int k = 0; k < 10; ++k) {
    on_timer[k] = 0;
    if (run_time > last_fire[k] + kTimerPeriods[k]) {
      last_fire[k] = run_time;
      on_timer[k] = 1;
    }
  }
}

int select_timeout_us(int cur_win, int use_max_cpu) {
  // Screen 995 waits up to 0.16 s. Every other screen waits 16 ms, or does not wait at all when
  // use_max_cpu is set.
  if (cur_win == 995) return 160000;
  return use_max_cpu ? 0 : 16000;
}

// ratio is the average time per frame over the last ten frames divided by the current estimate;
// the estimate then moves by ratio^0.25. Example: prd 0.02 and ten frames in 0.25 s give ratio
// 1.25, and prd becomes 0.02 * 1.0574 = 0.02115. The clamps limit each step to a factor between
// 0.84 and 1.107.
void count_estimate_frame(period_estimate& e, float run_time, float* prd, float* rat, float lo,
                          float hi) {
  const int before = e.counter++;
  // Post-increment, so frames 0, 10, 20 and so on adapt. The first adaptation measures from
  // last_time 0.
  if (before % 10 != 0) return;
  float ratio = 0.1f * (run_time - e.last_time) / *prd;
  if (ratio < 0.5f) ratio = 0.5f;
  if (ratio > 1.5f) ratio = 1.5f;
  *rat = ratio;
  float p = *prd * std::pow(ratio, 0.25f);
  if (p < lo) p = lo;
  if (p > hi) p = hi;
  *prd = p;
  e.last_time = run_time;
}

void update_period_estimates(period_estimate& fm, period_estimate& ui, int cur_win,
                             int sec_mon_inuse, float run_time, float* prd_FM, float* rat_FM,
                             float* prd_UI, float* rat_UI) {
  // FM counts on the main screen or while the second monitor is in use, and stays between about 1
  // ms and 1/19 s. UI counts everywhere except screens 995 to 999, and stays between 0.1 ms and
  // 0.1 s. A frame that does not count moves last_time forward, so time spent there is not charged
  // to the next adaptation.
  if (cur_win == 0 || sec_mon_inuse)
    count_estimate_frame(fm, run_time, prd_FM, rat_FM, 0.0010001f, 1.0f / 19.0f);
  else
    fm.last_time = run_time;
  if (!(cur_win >= 995 && cur_win <= 999))
    count_estimate_frame(ui, run_time, prd_UI, rat_UI, 0.0001f, 0.1f);
  else
    ui.last_time = run_time;
}

void update_button_timing(mnw_struct& m, float run_time) {
  // Computed before this frame's press is handled, so it tells whether the press from an earlier
  // frame is still held after 0.25 s.
  m.mouse_held_long = (m.mouse_held && run_time > m.click_time + 0.25f) ? 1 : 0;
  if (m.click_down) {
    m.last_mouse_time = m.click_time = run_time;
    m.mouse_held = 1;
    m.text_focus = -1;
  }
  // A press and a release in the same frame leave mouse_held at 0.
  if (m.click_up) {
    m.mouse_held = 0;
    m.mouse_held_long = 0;
  }
}

// Ranges from 0.4 to 1.0, with a period of 2π / 20, about 0.314 s.
float pulse_value(float run_time) { return 0.3f * std::sin(20.0f * run_time) + 0.7f; }

// Every channel scales with f; at f = 1, out[1] is (1, 0.3, 0.3).
void pulse_colours(float f, rgb out[5]) {
  out[0] = {f, f, f};
  out[1] = {f, 0.3f * f, 0.3f * f};
  out[2] = {0.3f * f, 0.3f * f, f};
  out[3] = {0.2f * f, 0.8f * f, 0.2f * f};
  out[4] = {0.7f * f, 0.7f * f, 0.2f * f};
}

help_box hover_help_geometry(size_t text_bytes, float mouse_x, float mouse_y, float win_x,
                             float win_y, int mouse_on_sec, int x_res) {
  // The height grows by 10 for each full 50 bytes, within [60, 300]. For example, 120 bytes gives
  // 40 and is raised to 60; 1000 bytes gives 220.
  float h = 20.0f + 10.0f * static_cast<float>(text_bytes / 50);
  if (h < 60.0f) h = 60.0f;
  if (h > 300.0f) h = 300.0f;
  // With the pointer on the second monitor, the allowed range shifts right by one window width.
  const float o = mouse_on_sec ? static_cast<float>(x_res) : 0.0f;
  // The box sits 400 to the left of the pointer. Its x is kept within window positions [10, 614]
  // and its top within 748; subtracting win_x and win_y makes the result relative to the screen.
  // Example: mouse_x 100 with win_x 262 gives -300, which is raised to -252.
  float x = mouse_x - 400.0f;
  if (x < o + 10.0f - win_x)
    x = o + 10.0f - win_x;
  else if (x > o + 614.0f - win_x)
    x = o + 614.0f - win_x;
  float y = mouse_y;
  if (y < 10.0f - win_y)
    y = 10.0f - win_y;
  else if (y > 748.0f - h - win_y)
    y = 748.0f - h - win_y;
  return help_box{x, y, h};
}

}  // namespace frame_loop

// ======================================================================
// The frame
// ======================================================================

namespace {

// State that must survive from one frame to the next. mx and my start at 999, so the first frame's
// pointer position usually counts as movement. dot is the null cursor, created on first use.
struct frame_state {
  float last_fire[10] = {};
  int win_started = 0;
  bool clock_started = false;
  double start_time = 0.0;
  frame_loop::period_estimate fm, ui;
  float mx = 999.0f, my = 999.0f;
  Cursor dot = 0;
  int os_mouse_showing = 1;
};
frame_state fs;

// Blocks until the X connection is readable or the timeout passes; the result of select is
// ignored, because drain_events runs either way.
void wait_for_input() {
  if (!dpy) return;
  int us = frame_loop::select_timeout_us(mnw.cur_win, stg.use_max_cpu);
  // Events Xlib has already read off the connection are handled at once.
  if (XQLength(dpy) > 0) us = 0;
  const int fd = ConnectionNumber(dpy);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  timeval tv{0, us};
  select(fd + 1, &readable, nullptr, nullptr, &tv);
}

void drain_events() {
  if (!dpy) return;
  // Every queued event is handled in this frame, not one event per frame.
  while (XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    LIN_handlewin(dpy, &ev, nullptr);
  }
}

// Each kind of failure is muted right after its alert, so it does not raise a new alert on every
// frame.
void report_texture_failures() {
  const char* const kLine3 = "Please see the log.txt file for a detailed list of missing files.";
  if (tman.has_world_load_fail()) {
    MACIBM_ALERT(0, "Some world textures could not be loaded.",
                 "This may be an installation problem or you may have a damaged add-on world "
                 "package.",
                 kLine3, "", kAlertMessage);
    tman.mute_world_load_fail();
  }
  if (tman.has_model_load_fail()) {
    MACIBM_ALERT(0, "Some textures for the model you selected could not be loaded.",
                 "This may be an installation problem or you may have a damaged add-on model "
                 "package.",
                 kLine3, "", kAlertMessage);
    tman.mute_model_load_fail();
  }
  if (tman.has_instl_load_fail()) {
    MACIBM_ALERT(0, "Some textures could not be loaded.",
                 "This may be an installation problem.  Run the installer/updater again to get "
                 "these missing textures.",
                 kLine3, "", kAlertMessage);
    tman.mute_instl_load_fail();
  }
}

void draw_hover_help() {
  // Slot 1803 is emptied at the start of each frame, so help shows only when something set it
  // during this frame, and only after the pointer has been still for more than 1 s.
  const std::string& help = stls[1803];
  if (help.empty() || !(xtim.run_time - mnw.last_mouse_time > 1.0f)) return;
  const frame_loop::help_box b = frame_loop::hover_help_geometry(
      help.size(), mnw.mouse_x, mnw.mouse_y, mnw.win_x, mnw.win_y, mnw.mouse_on_sec, mnw.x_res);
  // The frame extends 10 past the text on each side: 420 wide, while the text wraps at 394.
  BTN_frame2(14, b.x - 10.0f, b.y - 10.0f, 420.0f, b.h + 20.0f, "");
  OGL_string(46, b.x + 3.0f, b.y + b.h - 10.0f, help, 394.0f, 100);
}

// X is called only when visibility changes, not on every frame.
void update_pointer_visibility() {
  if (!dpy || !win) return;
  if (mnw.hide_cursor && fs.os_mouse_showing) {
    fs.os_mouse_showing = 0;
    if (!fs.dot) fs.dot = LIN_create_null_cursor(dpy, win);
    XDefineCursor(dpy, win, fs.dot);
    XFlush(dpy);
  } else if (!mnw.hide_cursor && !fs.os_mouse_showing) {
    fs.os_mouse_showing = 1;
    XUndefineCursor(dpy, win);
    XFlush(dpy);
  }
}

}  // namespace

void MACIBM_event_proc() {
  // 1. Periodic flags from the clock as it stood at the end of last frame.
  frame_loop::update_periodic_flags(xtim.run_time, fs.last_fire, xtim.on_timer);
  xtim.profile_chart("init", 0);

  // 3. This frame's input.
  return_hit = 0;
  mnw.click_down = 0;
  mnw.click_up = 0;
  stls[1803].clear();

  // 4. The first frame opens the current screen.
  if (mnw.cur_win == -1) mnw.cur_win = 0;
  // The first frame opens the starting screen; later screen changes go through MACIBM_startwind
  // directly.
  if (!fs.win_started) {
    fs.win_started = 1;
    MACIBM_startwind(mnw.cur_win);
  }

  // 5, 6. Wait for X input, then drain the queue.
  xtim.profile_chart("startwin", 0);
  wait_for_input();
  drain_events();
  xtim.profile_chart("event", 0);
  xtim.profile_chart("netlist", 0);

  // 8. Texture failures, reported once each on the main screen.
  if (mnw.cur_win == 0) report_texture_failures();

  // 9. Clock.
  if (!fs.clock_started) {
    // run_time counts seconds from the first frame that reached this point.
    fs.clock_started = true;
    fs.start_time = static_cast<double>(xtim.microsecs()) * 0.000001;
  }
  xtim.run_time =
      static_cast<float>(static_cast<double>(xtim.microsecs()) * 0.000001 - fs.start_time);
  const float t = xtim.run_time;

  // 10. Frame-period estimates.
  frame_loop::update_period_estimates(fs.fm, fs.ui, mnw.cur_win, mnw.sec_mon_inuse, t,
                                      &xtim.prd_FM, &xtim.rat_FM, &xtim.prd_UI, &xtim.rat_UI);

  // 11, 12. Buttons and pointer movement.
  frame_loop::update_button_timing(mnw, t);
  // Movement of more than half a pixel counts as activity for the hover help and for hiding the
  // pointer.
  if (std::fabs(fs.mx - mnw.mouse_x) > 0.5f || std::fabs(fs.my - mnw.mouse_y) > 0.5f)
    mnw.last_mouse_time = t;
  fs.mx = mnw.mouse_x;
  fs.my = mnw.mouse_y;

  // 13. Pulse.
  const float f = frame_loop::pulse_value(t);
  frame_loop::rgb pulse[5];
  frame_loop::pulse_colours(f, pulse);
  for (int i = 0; i < 5; ++i) colr.assign(75 + i, pulse[i].r, pulse[i].g, pulse[i].b);
  // Cleared on every frame and set again in step 18 only while the pointer stays idle.
  mnw.hide_cursor = 0;
  mnw.blink = f;

  // 14. With a menu open, hovering another title switches to it.
  if (mnw.open_menu >= 0) {
    for (int i = 0; i < static_cast<int>(menu.size()); ++i) {
      const menu_struct& m = menu[i];
      if (m.parent != -1 || i == mnw.open_menu) continue;
      if (mnw.mouse_x >= m.x1 && mnw.mouse_x <= m.x2 && mnw.mouse_y >= m.y1 &&
          mnw.mouse_y <= m.y2) {
        MACIBM_handleclick(0);
        break;
      }
    }
  }

  // 15. The application's frame, unless a modal screen draws itself.
  xtim.profile_chart("menu", 0);
  // While a modal screen is up, APP_update is skipped and first_frame stays set.
  if (mnw.win_modal == 0) {
    APP_update();
    xtim.first_frame = 0;
  }

  // 16, 17. The open menu and the hover help.
  xtim.profile_chart("fill", 0);
  MACIBM_draw_menus();
  draw_hover_help();

  // 18. Pointer hiding after 10 s without movement or press.
  xtim.profile_chart("help", 0);
  // Movement and presses both refresh last_mouse_time, so either one brings the pointer back.
  if (t - mnw.last_mouse_time > 10.0f) mnw.hide_cursor = 1;
  update_pointer_visibility();

  // 19. End of frame.
  OGL_sbuf();
  xtim.profile_chart("sbuff", 0);
  ++xtim.frame_count;
  xtim.profile_chart("oglwork", 0);
  if (qtim.recording) qtim.mov_addframe();
  xtim.profile_chart("finish", 1);
}
