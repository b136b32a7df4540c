// The GL state cache, the design area and its projection, the end of a
// frame and a few small state operations.
#pragma once

// State codes of OGL_setstate.
enum {
  fog_true = 0,
  fog_fals = 1,
  lit_true = 2,
  lit_fals = 3,
  al_none = 4,
  al_blend = 5,
  al_test = 6,
  al_both = 7,
  deR_true = 8,
  deR_fals = 9,
  deW_true = 10,
  deW_fals = 11
};

// Texture units that OGL_setstate last enabled.
extern int num_units;

// Switches fog, the count of textured units, lighting, blending and alpha
// test, depth test and depth writes; only what differs from the cached
// state reaches GL. Call outside glBegin/glEnd.
void OGL_setstate(int fog, int tex_units, int lit, int alpha, int depth_read, int depth_write);

// Halves away from zero, as drawing positions are rounded: 0.5 added to a
// non-negative value, subtracted from a negative one, the fraction dropped.
float round_half_away(float v);
// The design area and the viewport box from the window size; the argument
// is ignored.
void OGL_pix_specs(int);
// Mode 2: orthographic, one unit per window pixel, y up (the box values
// given are not used). Mode 3: the frustum of the given view extents, near
// and far, in the given pixel box scaled by pix_scale. Other modes keep the
// projection the camera holds.
void OGL_viewport(int mode, float left, float pix_left, float bottom, float pix_bottom,
                  float right, float pix_right, float top, float pix_top, float near_d,
                  float far_d, float zoom);
// Ends a frame: resets the current colour and swaps the buffers.
void OGL_sbuf();
void OGL_nrml_colors();
void OGL_glow_colors();
void OGL_scissors(float x, float y, float w, float h);
void OGL_scissors_end();
void OGL_poly_offset(int n);
void OGL_setspec(float level);
void OGL_printer();
