// The drawing, widget and frame-loop operations that the install engine's
// progress panel and modified-file question use, and the few fields of the
// window record they read.
//
// The signatures are those of the drawing layer, the widgets and the
// shell. Until those layers are linked in, ui_seam.cpp gives weak
// definitions that draw nothing; a real definition elsewhere in the program
// takes their place. The engine itself never draws while no window is open
// (ogl_inited 0), so the stand-ins are reached only with a window.
#pragma once
#include <string>

// ---- Drawing layer ---------------------------------------------------------
// One quad, corners (x, y, s, t) given anticlockwise from the lower left,
// textured with texture `tex_ref` (none when 0 or less) and tinted with
// colour index `color` at opacity `alpha`.
void OGL_2dquad(int tex_ref, int color, float alpha, float x1, float y1, float s1, float t1,
                float x2, float y2, float s2, float t2, float x3, float y3, float s3, float t3,
                float x4, float y4, float s4, float t4, int tex_units, int alpha_mode);
// Text in colour index `color`, first line at (x, y), broken into lines at
// most `wrap` wide (no wrapping from 9999 up).
void OGL_string(int color, float x, float y, const std::string& text, float wrap, int charset);
// Clears the whole window to the background colour.
void OGL_plot_back_col();
// Ends a frame: swaps the window's buffers.
void OGL_sbuf();

// ---- Widgets ---------------------------------------------------------------
void BTN_frame1(int style, float x_center, float y_center, float width, int flags);
void BTN_frame2(int style, float x, float y, float w, float h, const std::string& title);
// The background panel of the whole current sub-window with its title.
void BTN_fillwin(int back, int frame);
// A push button; 1 in the frame in which the user presses it.
int BTN_action(float x_center, float y_center, float width, int selected, int mode,
               const std::string& label);

// ---- Shell -----------------------------------------------------------------
// Makes `win_id` the current screen.
void MACIBM_startwind(int win_id);
// Runs one frame of the program (input, timers, menus, buffer swap).
void MACIBM_event_proc();

// Fields of the window record: the current screen id (cur_win), the window
// size in pixels (x_res, y_res), the current screen's origin (win_x,
// win_y) and width (win_dx).
int ui_cur_win();
int ui_x_res();
int ui_y_res();
float ui_win_x();
float ui_win_y();
float ui_win_dx();
