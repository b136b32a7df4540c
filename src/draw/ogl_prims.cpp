// Two-dimensional primitives, the colour rule, the background texture, the
// screenshot and a few vertex helpers for three-dimensional geometry.
#include "draw/ogl_prims.h"

#include <GL/gl.h>
#include <unistd.h>

#include <cmath>
#include <set>

#include "draw/OGL_extensions.h"
#include "draw/colr.h"
#include "draw/image_io.h"
#include "draw/oglp.h"
#include "draw/tman.h"
#include "installer/qz_types.h"
#include "shell/log.h"
#include "shell/qz_mnw.h"

namespace {

float X(float x) { return mnw.win_x + x; }
float Y(float y) { return mnw.win_y + y; }

}  // namespace

colour_rule_result colour_rule(int index, float alpha) {
  colour_rule_result out{false, 0, 0, 0, 0, false};
  if (index < 0 || index >= colr_class::kEntries) return out;
  const colr_entry c = colr.get(index);
  float r = c.r, g = c.g, b = c.b;
  if (index < 45) {
    const colr_entry tint = colr.get(100);
    r *= tint.r;
    g *= tint.g;
    b *= tint.b;
  }
  const float a = alpha * ren.global_alpha;
  if (ren.mono_green != 0) {
    const float s = r + g + b;
    g = s < 0.01f ? 0.01f : (s > 1.0f ? 1.0f : s);
    r = 0;
    b = 0;
  }
  out.ok = true;
  out.r = r;
  out.g = g;
  out.b = b;
  out.a = a;
  out.opaque = static_cast<double>(a) > 0.99;
  return out;
}

bool OGL_setcolor(int index, float alpha) {
  const colour_rule_result c = colour_rule(index, alpha);
  if (!c.ok) {
    static std::set<int> reported;
    if (reported.insert(index).second) {
      xer << "WARNING: colour index " << index << " is outside the colour table.\n";
      xer.flush();
    }
    return false;
  }
  if (c.opaque) {
    const GLfloat rgb[3] = {c.r, c.g, c.b};
    glColor3fv(rgb);
  } else {
    glColor4f(c.r, c.g, c.b, c.a);
  }
  return true;
}

void OGL_line(int color, float alpha, float x1, float y1, float x2, float y2) {
  OGL_setstate(fog_fals, 0, lit_fals, alpha < 0.99f ? al_blend : al_none, deR_fals, deW_fals);
  if (!OGL_setcolor(color, alpha)) return;
  glBegin(GL_LINES);
  glVertex2f(X(x1) + 0.5f, Y(y1) + 0.5f);
  glVertex2f(X(x2) + 0.5f, Y(y2) + 0.5f);
  glEnd();
}

void OGL_fillrect(int color, float alpha, float x, float y, float w, float h) {
  OGL_setstate(fog_fals, 0, lit_fals, al_blend, deR_fals, deW_fals);
  if (!OGL_setcolor(color, alpha)) return;
  const float x0 = X(x), y0 = Y(y);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x0, y0 + h);
  glVertex2f(x0 + w, y0 + h);
  glVertex2f(x0 + w, y0);
  glEnd();
}

void OGL_framerect(int color, float alpha, float x, float y, float w, float h) {
  OGL_setstate(fog_fals, 0, lit_fals, alpha < 0.99f ? al_blend : al_none, deR_fals, deW_fals);
  if (!OGL_setcolor(color, alpha)) return;
  const float x0 = X(x) + 0.5f, y0 = Y(y) + 0.5f;
  glBegin(GL_LINE_STRIP);
  glVertex2f(x0, y0);
  glVertex2f(x0, y0 + h);
  glVertex2f(x0 + w, y0 + h);
  glVertex2f(x0 + w, y0);
  glVertex2f(x0, y0);
  glEnd();
}

void OGL_fillcircle(int color, float x, float y, float r) {
  if (r < 0) return;
  for (float dy = -r; dy <= r; dy += 1.0f) {
    const float half = std::sqrt(std::fmax(0.0f, r * r - dy * dy));
    OGL_line(color, 1.0f, x - half, y + dy, x + half, y + dy);
  }
}

void OGL_framecircle(int color, float x, float y, float r) {
  OGL_setstate(fog_fals, 0, lit_fals, al_none, deR_fals, deW_fals);
  if (!OGL_setcolor(color, 1.0f)) return;
  const float cx = X(x), cy = Y(y);
  glBegin(GL_LINE_STRIP);
  for (int d = 0; d <= 360; d += 5)
    glVertex2f(cx + r * lookup_sin[d] + 0.5f, cy + r * lookup_cos[d] + 0.5f);
  glEnd();
}

void OGL_arc(int color, float x, float y, float r1, float r2, float a1, float a2) {
  if (r1 > r2) return;
  if (!OGL_setcolor(color, 1.0f)) return;
  const float k = 0.017453294f;
  for (float r = r1; r <= r2; r += 1.0f) {
    float px = x + r * std::sin(a1 * k), py = y + r * std::cos(a1 * k);
    for (float a = a1 + 1.0f; a <= a2; a += 1.0f) {
      const float nx = x + r * std::sin(a * k), ny = y + r * std::cos(a * k);
      OGL_line(color, 1.0f, px, py, nx, ny);
      px = nx;
      py = ny;
    }
  }
}

void OGL_grayrect(float x1, float y1, float x2, float y2, float alpha) {
  OGL_setstate(fog_fals, 0, lit_fals, al_blend, deR_fals, deW_fals);
  OGL_setcolor(12, alpha);
  glBegin(GL_QUADS);
  glVertex2f(X(x1), Y(y1));
  glVertex2f(X(x1), Y(y2));
  glVertex2f(X(x2), Y(y2));
  glVertex2f(X(x2), Y(y1));
  glEnd();
}

void OGL_2dquad(int tex_ref, int color, float alpha, float x1, float y1, float s1, float t1,
                float x2, float y2, float s2, float t2, float x3, float y3, float s3, float t3,
                float x4, float y4, float s4, float t4, int tex_units, int alpha_mode) {
  OGL_setstate(fog_fals, tex_units, lit_fals, alpha_mode, deR_fals, deW_fals);
  if (tex_ref > 0) tman.bind_ref(tex_ref, 0, 0);
  if (!OGL_setcolor(color, alpha)) return;
  glBegin(GL_QUADS);
  glTexCoord2f(s1, t1);
  glVertex2f(X(x1), Y(y1));
  glTexCoord2f(s2, t2);
  glVertex2f(X(x2), Y(y2));
  glTexCoord2f(s3, t3);
  glVertex2f(X(x3), Y(y3));
  glTexCoord2f(s4, t4);
  glVertex2f(X(x4), Y(y4));
  glEnd();
}

void OGL_2dquad_d(int tex_ref, int color, float alpha, float x, float y, float s, float t,
                  float w, float h, float ds, float dt, int alpha_mode) {
  OGL_2dquad(tex_ref, color, alpha, x, y, s, t, x, y + h, s, t + dt, x + w, y + h, s + ds, t + dt,
             x + w, y, s + ds, t, 1, alpha_mode);
}

void OGL_plot_back_col() {
  OGL_fillrect(33, 1.0f, -mnw.win_x, -mnw.win_y, static_cast<float>(mnw.x_res),
               static_cast<float>(mnw.y_res));
}

void OGL_plot_back_tex() {
  if (mnw.cur_win == -1 && (mnw.area_x > 0 || mnw.area_y > 0)) OGL_plot_back_col();
  OGL_setstate(fog_fals, 1, lit_fals, ren.global_alpha > 0.99f ? al_test : al_blend, deR_fals,
               deW_fals);
  OGL_setcolor(0, 1.0f);
  tman.bind_ref(401, 0, 0);
  const float ax = mnw.area_x;
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(ax, 0);
  glTexCoord2f(0, 1);
  glVertex2f(ax, 1024);
  glTexCoord2f(1, 1);
  glVertex2f(ax + 1024, 1024);
  glTexCoord2f(1, 0);
  glVertex2f(ax + 1024, 0);
  glEnd();
}

void OGL_make_back_tex() {
  if (mnw.cur_win == -1) tman.load_bitmap(kFailFatal, 0, 2, "Resources:bitmaps:intro.png");
  OGL_setstate(fog_fals, 1, lit_fals, al_blend, deR_fals, deW_fals);
  scratch_dx = 1024;
  scratch_dy = 1024;
  tman.load_texture(kFailFatal, 401, 514, kTexLoaded, "scratch_array-t_tex_back");
}

void OGL_screenshot(int save) {
  static int shot = -1;
  const int x = (mnw.x_res - 1024) / 2;
  int y = 0, h = mnw.y_res;
  if (mnw.y_res > 1024) {
    h = 1024;
    y = (mnw.y_res - 1024) / 2;
  }
  if (h <= 0) return;
  glReadPixels(x, y, 1024, h, GL_RGB, GL_UNSIGNED_BYTE, tman_scratch());
  if (save == 0) return;
  std::string name;
  do {
    ++shot;
    name = "screenshot_" + std::to_string(shot) + ".png";
  } while (access((app_path + name).c_str(), F_OK) == 0);
  write_png_to_disk(name, 1024, h, 3);
}

void OGL_3dline(float x1, float y1, float z1, float x2, float y2, float z2) {
  glVertex3f(x1, y1, z1);
  glVertex3f(x2, y2, z2);
}

namespace {

void quad_normal(const float* p1, const float* p2, const float* p3) {
  const float a[3] = {p3[0] - p2[0], p3[1] - p2[1], p3[2] - p2[2]};
  const float b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len == 0) {
    glNormal3f(0, 1, 0);
  } else {
    glNormal3f(n[0] / len, n[1] / len, n[2] / len);
  }
}

}  // namespace

void OGL_3dquad(const float* p1, const float* p2, const float* p3, const float* p4) {
  OGL_3dquad_st(p1, p2, p3, p4, 1, 1, 0, 0);
}

void OGL_3dquad_st(const float* p1, const float* p2, const float* p3, const float* p4, float s1,
                   float t1, float s2, float t2) {
  quad_normal(p1, p2, p3);
  glTexCoord2f(s1, t1);
  glVertex3fv(p1);
  glTexCoord2f(s1, t2);
  glVertex3fv(p2);
  glTexCoord2f(s2, t2);
  glVertex3fv(p3);
  glTexCoord2f(s2, t1);
  glVertex3fv(p4);
}

void OGL_cube(float x, float y, float z, float w, float h, float d, float s1, float s2, float t1,
              float t2, float angle) {
  glPushMatrix();
  glTranslatef(x, y, z);
  glRotatef(-angle, 0, 0, 1);
  const float hw = w / 2, hd = d / 2;
  struct side {
    float x, z, s, nx, nz;
  };
  const side sides[5] = {{-hw, -hd, s1, 0, -1},
                         {hw, -hd, s2, 0, -1},
                         {hw, hd, s1, 1, 0},
                         {-hw, hd, s2, 0, 1},
                         {-hw, -hd, s1, -1, 0}};
  glBegin(GL_QUAD_STRIP);
  for (const side& sd : sides) {
    glNormal3f(sd.nx, 0, sd.nz);
    glTexCoord2f(sd.s, t2);
    glVertex3f(sd.x, h, sd.z);
    glTexCoord2f(sd.s, t1);
    glVertex3f(sd.x, 0, sd.z);
  }
  glEnd();
  glBegin(GL_QUADS);
  glNormal3f(0, 1, 0);
  glTexCoord2f(s1, t2);
  glVertex3f(-hw, h, -hd);
  glTexCoord2f(s2, t2);
  glVertex3f(hw, h, -hd);
  glTexCoord2f(s2, t2);
  glVertex3f(hw, h, hd);
  glTexCoord2f(s1, t2);
  glVertex3f(-hw, h, hd);
  glNormal3f(0, -1, 0);
  glTexCoord2f(s1, t1);
  glVertex3f(-hw, 0, hd);
  glTexCoord2f(s2, t1);
  glVertex3f(hw, 0, hd);
  glTexCoord2f(s2, t1);
  glVertex3f(hw, 0, -hd);
  glTexCoord2f(s1, t1);
  glVertex3f(-hw, 0, -hd);
  glEnd();
  glPopMatrix();
}

void OGL_disc(float x, float y, float z, float r) {
  const float ri = 0.38f * r;
  auto ring = [](float rad, float px, int a) {
    glVertex3f(px, rad * lookup_cos[a], -rad * lookup_sin[a]);
  };
  glPushMatrix();
  glTranslatef(x, y, z);
  glNormal3f(-1, 0, 0);
  glBegin(GL_TRIANGLE_FAN);
  glVertex3f(-r, 0, 0);
  for (int a = 360; a >= 0; a -= 30) ring(ri, -r, a);
  glEnd();
  glNormal3f(1, 0, 0);
  glBegin(GL_TRIANGLE_FAN);
  glVertex3f(r, 0, 0);
  for (int a = 0; a <= 360; a += 30) ring(ri, r, a);
  glEnd();
  const float strips[3][4] = {{ri, -r, r, -ri}, {r, -ri, r, ri}, {r, ri, ri, r}};
  for (const auto& st : strips) {
    glBegin(GL_QUAD_STRIP);
    for (int a = 360; a >= 0; a -= 30) {
      ring(st[0], st[1], a);
      ring(st[2], st[3], a);
    }
    glEnd();
  }
  glPopMatrix();
}
