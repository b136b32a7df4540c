// The program's one X connection, window, visual and GLX context. NULL or 0
// until the screen-mode code opens them; only the main thread touches them.
#pragma once
#include <GL/glx.h>
#include <X11/Xlib.h>

extern Display* dpy;
extern Window win;
extern XVisualInfo* vi;
extern GLXContext cx;
