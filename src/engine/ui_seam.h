// The drawing, widget and frame-loop operations that the install engine's
// progress panel and modified-file question use.
//
// Operations that exist come from their own layers' headers. The three that
// the drawing layer and the widgets do not offer yet are declared here with
// their final signatures; ui_seam.cpp gives them weak definitions that draw
// nothing and press nothing, which the real ones replace when they are
// linked in. The engine draws only while a window is open (ogl_inited 1).
#pragma once
#include <string>

#include "draw/ogl_prims.h"  // OGL_plot_back_col, OGL_string
#include "draw/oglp.h"       // OGL_sbuf
#include "shell/qz_mnw.h"    // mnw, MACIBM_startwind, MACIBM_event_proc
#include "widgets/butn.h"    // BTN_frame1, BTN_frame2

// One quad, corners (x, y, s, t) given anticlockwise from the lower left,
// textured with texture `tex_ref` (none when 0 or less) and tinted with
// colour index `color` at opacity `alpha`.
void OGL_2dquad(int tex_ref, int color, float alpha, float x1, float y1, float s1, float t1,
                float x2, float y2, float s2, float t2, float x3, float y3, float s3, float t3,
                float x4, float y4, float s4, float t4, int tex_units, int alpha_mode);
// The background panel of the whole current sub-window with its title.
void BTN_fillwin(int back, int frame);
// A push button; 1 in the frame in which the user presses it.
int BTN_action(float x_center, float y_center, float width, int selected, int mode,
               const std::string& label);
