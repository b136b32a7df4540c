// Widget frames and panels cut from the widget image (texture 375), and the
// labels, push buttons and check boxes built on them. Immediate: each call
// draws for this frame, in design pixels of the current sub-window (y up),
// and reports a press of this frame through its result.
#pragma once
#include <string>
#include <vector>

#include "draw/oglp.h"  // round_half_away

// ---- Frames and panels ---------------------------------------------------

// A horizontal three-slice bar centred at (x_center, y_center).
void BTN_frame1(int style, float x_center, float y_center, float width, int color);
// A vertical three-slice trough (style 6 only).
void BTN_frame0(int style, float x_center, float y_center, float height);
// A nine-slice panel with its content box's lower left corner at (x, y).
void BTN_frame2(int style, float x, float y, float w, float h, const std::string& title);
// A panel inside the current sub-window with defaults for negative
// geometry; the next free position goes to *next_x, *next_y.
void BTN_subwin(float top_margin, int style, float x, float y, float w, float h,
                const std::string& title, float* next_x, float* next_y);
// The background of the whole current sub-window with its title.
void BTN_fillwin(int back, int frame);
// The two close boxes of the current screen; 1 when this frame's press lies
// in one of them.
int BTN_zap_boxes(int pressed);
// Stamps the cell of the widget image centred on texel (s, t).
void BTN_util_element(float x, float y, float s, float t, float half_w, float half_h, int color);
// A white field with `count` pairs of up and down arrows.
void BTN_util_draw_boxed_button(float x_center, float y, float width, float x_offset, int count);

// One quad of a frame: window pixels and texels of its image.
struct widget_quad {
  float x0, y0, x1, y1;  // lower left and upper right corner
  float s0, t0, s1, t1;  // texels at those corners
};
// The quads of a bar, trough or panel at the given screen origin; false
// (and no quads) for a style that does not exist.
bool frame1_layout(int style, float x_center, float y_center, float width, float win_x,
                   float win_y, std::vector<widget_quad>* out);
bool frame0_layout(float x_center, float y_center, float height, float win_x, float win_y,
                   std::vector<widget_quad>* out);
bool frame2_layout(int style, float x, float y, float w, float h, float win_x, float win_y,
                   std::vector<widget_quad>* out);
// Where a panel's title starts and its colour.
struct panel_title {
  float x, y;
  int color;
};
panel_title frame2_title(int style, float x, float y, float w, float h, const std::string& title);
// The zone of a close box, bounds included.
bool in_zap_box(float x, float y, float left, float win_dy);

// ---- Labels --------------------------------------------------------------

// Splits "main|side{ help" into its three parts.
void BTN_expand_label(const std::string& label, std::string* main, std::string* side,
                      std::string* help);
// Draws one label part: mode 0 ending at x, 1 one line from x, 2 from x.
void BTN_util_draw_label(float x, float y, int mode, const std::string& text, int hilite);
// The lines a label part is drawn as: text and start x (window origin not
// added); empty for what is not drawn.
struct label_line {
  std::string text;
  float x, y;
};
std::vector<label_line> label_layout(float x, float y, int mode, const std::string& text);

// ---- Controls ------------------------------------------------------------

// Push button; 1 in the frame it is pressed (ignored while a menu is open).
int BTN_action(float x_center, float y_center, float width, int selected, int mode,
               std::string label);
// The button's width: `width`, or when 0 or less the main part's width + 21.
float action_width(float width, const std::string& main);
// Check box (style 0) or radio button on *value; 1 when toggled.
int BTN_bool(float x, float y, int* value, std::string label, int style);
// Radio button that is on while *value equals choice; 1 when clicked.
int BTN_is_int(float x, float y, int* value, int choice, std::string label);
int BTN_xbyt(float x, float y, unsigned char* value, std::string label);
int BTN_xchr(float x, float y, char* value, std::string label);
int BTN_xbol(float x, float y, bool* value, std::string label);

// The unit's own byte; nothing reads it.
extern unsigned char butn;
