/*
 * Clears the window to palette colour 33 and fills rectangles offset by the window origin; the
 * text routine here draws nothing.
 */
#include "draw/ogl_prims.h"

#include <GL/gl.h>

#include "draw/colr.h"
#include "draw/oglp.h"
#include "shell/qz_mnw.h"

void OGL_plot_back_col() {
  const colr_entry c = colr.get(33);
  glClearColor(c.r, c.g, c.b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

void OGL_string(int, float, float, const std::string&, float, int) {}

void OGL_fillrect(int color, float alpha, float x, float y, float w, float h) {
  const colr_entry c = colr.get(color);
  // Blending is off when alpha is at least 0.99, so near-opaque fills draw as opaque.
  OGL_setstate(fog_fals, 0, lit_fals, alpha >= 0.99f ? al_none : al_blend, deR_fals, deW_fals);
  glColor4f(c.r, c.g, c.b, alpha);
  const float x0 = x + mnw.win_x, y0 = y + mnw.win_y;
  // Clockwise on screen: front faces are clockwise.
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x0, y0 + h);
  glVertex2f(x0 + w, y0 + h);
  glVertex2f(x0 + w, y0);
  glEnd();
}
