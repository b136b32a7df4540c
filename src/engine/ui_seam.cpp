// Weak stand-ins for the drawing and widget operations of ui_seam.h that
// their layers do not define yet. They draw nothing and report no press; a
// real definition linked into the program replaces them.
#include "engine/ui_seam.h"

#define UI_WEAK __attribute__((weak))

UI_WEAK void OGL_2dquad(int, int, float, float, float, float, float, float, float, float, float,
                        float, float, float, float, float, float, float, float, int, int) {}
UI_WEAK void BTN_fillwin(int, int) {}
UI_WEAK int BTN_action(float, float, float, int, int, const std::string&) { return 0; }
