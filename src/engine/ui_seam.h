// The drawing, widget and frame-loop operations that the install engine's
// progress panel and modified-file question use. The engine draws only
// while a window is open (ogl_inited 1).
#pragma once

#include "draw/ogl_prims.h"  // OGL_plot_back_col, OGL_string, OGL_2dquad
#include "draw/oglp.h"       // OGL_sbuf
#include "shell/qz_mnw.h"    // mnw, MACIBM_startwind, MACIBM_event_proc
#include "widgets/butn.h"    // BTN_frame1, BTN_frame2, BTN_fillwin, BTN_action
