// The two-dimensional drawing routines every screen and widget is built
// from, and the colour rule that turns a colour index into the GL colour.
//
// Coordinates are design pixels relative to the current screen's origin
// (mnw.win_x, win_y), y up; each routine adds the origin itself. Filled
// shapes are emitted clockwise, the front face of this program's GL state:
// a rectangle with exactly one negative side is culled and draws nothing.
#pragma once
#include <string>

#include "draw/ogl_text.h"

// What the colour rule gives for an index and an alpha.
struct colour_rule_result {
  bool ok;             // false: the index lies outside the colour table
  float r, g, b, a;    // a is the effective alpha
  bool opaque;         // true: set with three components (GL alpha 1)
};
colour_rule_result colour_rule(int index, float alpha);
// Applies the colour rule to GL. An index outside the table is refused
// (logged once per index) and the current colour stays; false then.
bool OGL_setcolor(int index, float alpha);

void OGL_line(int color, float alpha, float x1, float y1, float x2, float y2);
void OGL_fillrect(int color, float alpha, float x, float y, float w, float h);
// A one-pixel outline covering columns x and x + w and rows y and y + h.
void OGL_framerect(int color, float alpha, float x, float y, float w, float h);
void OGL_fillcircle(int color, float x, float y, float r);
void OGL_framecircle(int color, float x, float y, float r);
void OGL_arc(int color, float x, float y, float r1, float r2, float a1, float a2);
// A rectangle in colour 12 between two corners.
void OGL_grayrect(float x1, float y1, float x2, float y2, float alpha);
// One textured quad; corners in the caller's (clockwise) order with their
// texture coordinates in units of the whole texture. tex_ref 0 or less
// keeps the texture bound before.
void OGL_2dquad(int tex_ref, int color, float alpha, float x1, float y1, float s1, float t1,
                float x2, float y2, float s2, float t2, float x3, float y3, float s3, float t3,
                float x4, float y4, float s4, float t4, int tex_units, int alpha_mode);
void OGL_2dquad_d(int tex_ref, int color, float alpha, float x, float y, float s, float t,
                  float w, float h, float ds, float dt, int alpha_mode);
// The whole window in colour 33, whatever screen is current.
void OGL_plot_back_col();
// The background texture 401 and the routine that builds it.
void OGL_plot_back_tex();
void OGL_make_back_tex();
// Reads the 1024-wide centre of the frame into scratch_array; with save
// set writes it as the next free screenshot_N.png.
void OGL_screenshot(int save);
// Vertices only; the caller holds glBegin.
void OGL_3dline(float x1, float y1, float z1, float x2, float y2, float z2);
void OGL_3dquad(const float* p1, const float* p2, const float* p3, const float* p4);
void OGL_3dquad_st(const float* p1, const float* p2, const float* p3, const float* p4, float s1,
                   float t1, float s2, float t2);
void OGL_cube(float x, float y, float z, float w, float h, float d, float s1, float s2, float t1,
              float t2, float angle);
void OGL_disc(float x, float y, float z, float r);
