// Keeps a cache of the fixed-function GL switches so that OGL_setstate issues only the calls whose
// state changed, and lays out the 1024 x 768 design area and the projection inside the window.
// OGL_pix_specs fills the window record's view box and then, once a window exists, calls
// OGL_viewport in mode 2, which sets up the camera and loads its matrices into GL. OGL_sbuf ends
// each frame. The remaining calls set scissoring, polygon offset, blend functions and specular
// light directly, without the cache.
#define GL_GLEXT_PROTOTYPES 1
#include "draw/oglp.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cmath>

#include "draw/OGL_extensions.h"
#include "foundation/xtim.h"
#include "shell/lin_globals.h"
#include "shell/qz_mnw.h"

// Starts at 1. load_texture_ogl sets it to 1 around its bind and then puts the old value back, so
// it keeps matching what GL has enabled.
int num_units = 1;

// Example: 2.5 gives trunc(3.0) = 3, -2.5 gives trunc(-3.0) = -3, and 1.49 gives 1.
float round_half_away(float v) {
  return v >= 0.0f ? std::trunc(v + 0.5f) : std::trunc(v - 0.5f);
}

void OGL_setstate(int fog, int tex_units, int lit, int alpha, int depth_read,
                  int depth_write) {
  // Without a current context there is no state to set, and a cache filled
  // then would disagree with the context made later.
  if (!glXGetCurrentContext()) return;
  // The cache starts from what GL holds at the first call; depth writes
  // start off because the context set-up turns them off.
  static int o_fog = glIsEnabled(GL_FOG) ? 0 : 1;
  static int o_tex = glIsEnabled(GL_TEXTURE_2D) ? num_units : 0;
  static int o_lit = glIsEnabled(GL_LIGHTING) ? 2 : 3;
  static int o_alB = glIsEnabled(GL_BLEND) ? 1 : 0;
  static int o_alT = glIsEnabled(GL_ALPHA_TEST) ? 1 : 0;
  static int o_deR = glIsEnabled(GL_DEPTH_TEST) ? 8 : 9;
  static int o_deW = deW_fals;

  if (fog != o_fog) {
    if (fog == fog_true)
      glEnable(GL_FOG);
    else
      glDisable(GL_FOG);
  }

  // n is the count after clamping to the units the context has. It, not tex_units, goes into the
  // cache.
  int n = tex_units;
  if (tex_units != o_tex) {
    if (tex_units > 0)
      glEnable(GL_TEXTURE_2D);
    else
      glDisable(GL_TEXTURE_2D);
    if (n > ren.max_tex_units) n = ren.max_tex_units;
    if (n < 0) n = 0;
    num_units = n;
    // Units above 0 are touched only when the old or the new count exceeds one. Example: going
    // from 1 to 3 enables units 1 and 2, and going back to 1 disables them again; unit 0 follows
    // the glEnable above.
    if (n > 1 || o_tex > 1) {
      for (int k = 0; k < 6; ++k) {
        if (k >= o_tex && k < n) {
          glActiveTexture(GL_TEXTURE0 + k);
          glEnable(GL_TEXTURE_2D);
        }
      }
      for (int k = 0; k < 6; ++k) {
        if (k >= n && k < o_tex) {
          glActiveTexture(GL_TEXTURE0 + k);
          glDisable(GL_TEXTURE_2D);
        }
      }
      glActiveTexture(GL_TEXTURE0);
    }
  }

  if (lit != o_lit) {
    if (lit == lit_true) {
      glEnable(GL_LIGHTING);
      glEnable(GL_LIGHT0);
    } else {
      glDisable(GL_LIGHTING);
      glDisable(GL_LIGHT0);
    }
  }

  // Blending and alpha test are each compared with the cache, so an alpha code switches only the
  // flag that differs.
  switch (alpha) {
    case al_none:
      if (o_alB) glDisable(GL_BLEND);
      if (o_alT) glDisable(GL_ALPHA_TEST);
      break;
    case al_blend:
      if (!o_alB) glEnable(GL_BLEND);
      if (o_alT) glDisable(GL_ALPHA_TEST);
      break;
    case al_test:
      if (o_alB) glDisable(GL_BLEND);
      if (!o_alT) glEnable(GL_ALPHA_TEST);
      break;
    case al_both:
      if (!o_alB) glEnable(GL_BLEND);
      if (!o_alT) glEnable(GL_ALPHA_TEST);
      break;
    default:
      break;
  }

  if (depth_read != o_deR) {
    if (depth_read == deR_true)
      glEnable(GL_DEPTH_TEST);
    else
      glDisable(GL_DEPTH_TEST);
  }
  if (depth_write != o_deW) glDepthMask(depth_write == deW_true ? GL_TRUE : GL_FALSE);

  // The cache takes the requested values even where GL was not called, so the next call compares
  // against them.
  o_fog = fog;
  o_lit = lit;
  o_tex = n;
  o_deW = depth_write;
  o_deR = depth_read;
  o_alB = (alpha == al_blend || alpha == al_both) ? 1 : 0;
  o_alT = (alpha == al_test || alpha == al_both) ? 1 : 0;
}

void OGL_pix_specs(int) {
  const float w = static_cast<float>(mnw.x_res);
  const float h = static_cast<float>(mnw.y_res);
  mnw.view_x = 0.0f;
  mnw.view_y = 0.0f;
  mnw.view_dx = w;
  mnw.view_dy = h;
  mnw.pix_scale = 1.0f;
  // The area is centred across and set against the top edge, with y up. A 1280 x 1024 window gives
  // area_x 128, area_y 256 and area_xc 640.
  mnw.area_x = (w - 1024.0f) * 0.5f;
  mnw.area_y = h - 768.0f;
  mnw.area_xc = mnw.area_x + 512.0f;
  mnw.area_yc = 384.0f;
  if (mnw.cur_win >= 0) OGL_viewport(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f);
}

void OGL_viewport(int mode, float left, float pix_left, float bottom, float pix_bottom,
                  float right, float pix_right, float top, float pix_top, float near_d,
                  float far_d, float zoom) {
  // Mode 2 is the pixel projection of the whole window and takes its box
  // from the window record; mode 3 keeps the caller's box and frustum.
  if (mode == 2) {
    left = mnw.view_x;
    right = mnw.view_dx;
    bottom = mnw.view_y;
    top = mnw.view_dy;
    pix_left = 0.0f;
    pix_bottom = 0.0f;
    pix_right = static_cast<float>(mnw.x_res);
    pix_top = static_cast<float>(mnw.y_res);
  }
  if (mode == 3) {
    pix_left *= mnw.pix_scale;
    pix_bottom *= mnw.pix_scale;
    pix_right *= mnw.pix_scale;
    pix_top *= mnw.pix_scale;
  }
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (mode == 2) {
    xcam.SetupOrtho(left / zoom, right / zoom, bottom / zoom, top / zoom, -1.0, 1.0);
  } else if (mode == 3) {
    const double wp = pix_right - pix_left;
    const double hp = pix_top - pix_bottom;
    const double n = near_d;
    // The vertical extents are scaled by the pixel box's height over its width, so equal extents
    // keep square pixels. With a 1024 x 768 box and near 1, bottom -1 and top 1 become -0.75 and
    // 0.75.
    xcam.SetupFrustum(left * n / zoom, right * n / zoom, bottom * n * hp / (wp * zoom),
                      top * n * hp / (wp * zoom), near_d, far_d);
  }
  glViewport(static_cast<GLint>(pix_left), static_cast<GLint>(pix_bottom),
             static_cast<GLsizei>(pix_right - pix_left),
             static_cast<GLsizei>(pix_top - pix_bottom));
  // GL receives the projection and view that xcam holds after these calls, which replace the
  // identity loaded above.
  xcam.Identity();
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(xcam.proj);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(xcam.view);
  xcam.read_back = 0;
}

void OGL_sbuf() {
  if (ren.mono_green)
    glColor4f(0.0f, 1.0f, 0.0f, ren.global_alpha);
  else
    glColor4f(1.0f, 1.0f, 1.0f, ren.global_alpha);
  // The two chart marks bracket the swap, so the time it takes shows between them.
  xtim.profile_chart("sb1", 0);
  if (dpy && win) glXSwapBuffers(dpy, win);
  xtim.profile_chart("sb2", 0);
}

void OGL_nrml_colors() { glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }
void OGL_glow_colors() { glBlendFunc(GL_SRC_ALPHA, GL_ONE); }

void OGL_scissors(float x, float y, float w, float h) {
  glEnable(GL_SCISSOR_TEST);
  const float X = mnw.win_x + x;
  const float Y = mnw.win_y + y;
  const float s = mnw.pix_scale;
  // The size is the difference of the scaled edges, so it matches where those edges land. X 10.5,
  // w 20 and scale 2 give a box that starts at 21 and is 40 wide.
  glScissor(static_cast<GLint>(X * s), static_cast<GLint>(Y * s),
            static_cast<GLsizei>((X + w) * s - X * s),
            static_cast<GLsizei>((Y + h) * s - Y * s));
}

void OGL_scissors_end() { glDisable(GL_SCISSOR_TEST); }

void OGL_poly_offset(int n) {
  if (n == 0) {
    glDisable(GL_POLYGON_OFFSET_FILL);
  } else {
    glEnable(GL_POLYGON_OFFSET_FILL);
    // A negative offset moves filled polygons toward the viewer, 10 units for each step of n.
    glPolygonOffset(-10.0f * n, -1.0f);
  }
}

void OGL_setspec(float level) {
  const GLfloat c[4] = {level, level, level, 1.0f};
  glLightfv(GL_LIGHT0, GL_SPECULAR, c);
  glMaterialfv(GL_FRONT, GL_SPECULAR, c);
  glMaterialf(GL_FRONT, GL_SHININESS, 128.0f);
}

void OGL_printer() {}
