// Placeholder application hooks until the installer screen exists: each
// frame only clears the window to the background colour.
#include "draw/ogl_prims.h"
#include "shell/app_hooks.h"

void APP_update() { OGL_plot_back_col(); }
void APP_handlekey(int, int) {}
void APP_handlemenu(int) {}
