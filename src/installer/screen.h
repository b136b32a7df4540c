// The installer screen: the application's per-frame function. Each frame
// draws the whole screen anew and advances the installation: the server
// list, the directory list, the buttons, and while installing the engine's
// slice of work.
#pragma once
#include <string>
#include <vector>

#include "installer/progress.h"

// The hooks the shell calls (declared for it in shell/app_hooks.h).
void APP_update();
void APP_handlekey(int kind, int key);
void APP_handlemenu(int code);
// Hook for function keys; nothing calls it.
void function_key(int key);

// The web shop's address behind BUY ONLINE (the shop's host is the build
// setting VELKARO_SHOP_HOST).
std::string shop_address();

// A line of the status panel as drawn: its text, the height of its first
// row, its wrap width (9999: one row) and colour.
struct status_row {
  std::string text;
  float y = 0;
  float wrap = 9999;
  int color = 45;
};
// Where the status lines go in the panel (x 135 to 1015, y 32 to 72):
// from the row at 58 down, 10 pixels a row, one row a line. A line wider
// than the panel is wrapped onto the rows below it and the lines after it
// move down; a line that would need more rows than are left (each later
// line keeps one) gives up the middle of its text for "...". Lines after
// the last one with text are left out.
std::vector<status_row> status_panel_layout(const status_lines& lines);

// What the last frame showed, for tests.
struct screen_view {
  std::string release_title;
  std::string size_text;
  std::string info;
  int info_color = 45;
  status_lines status;
  std::vector<status_row> status_drawn;
  bool destination_shown = false;
  bool install_shown = false;
  bool install_live = false;
  bool fill_shown = false;
  float fill_x = 0, fill_w = 0;
  int globe = 21;
  int server_buttons = 0;
};
extern screen_view screen_last;
// Puts the screen's own state (globe, progress values) back to program
// start (tests).
void screen_reset();

// The info line under the release panel and its colour. While the server
// list is missing it says why its last fetch failed, once one has.
std::string info_line(int* color);
// The destination as the field shows it: whole when it fits in `width`
// pixels, else its end after "...".
std::string dest_field_text(const std::string& path, float width);
// The globe frame after one frame: steps 8..23 while installing, on each
// tick of the 0.1 s timer; 21 otherwise.
int next_globe_frame(int frame, int inst_phase, int tick);
