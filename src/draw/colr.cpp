#include "draw/colr.h"

#include <GL/gl.h>
#include <GL/glx.h>

#include <cmath>
#include <cstring>

#include "draw/oglp.h"
#include "draw/ogl_text.h"
#include "shell/alert.h"
#include "shell/log.h"

namespace {

colour_inputs default_inputs() { return colour_inputs{1.0f, 0, 0.0f, 0.0f}; }

void gl_sink(const gl_colour& c) {
  if (!glXGetCurrentContext()) return;
  if (c.opaque) {
    const float rgb[3] = {c.r, c.g, c.b};
    glColor3fv(rgb);
  } else {
    glColor4f(c.r, c.g, c.b, c.a);
  }
}

// Monochrome mode: all brightness goes into green.
void to_mono(gl_colour* c) {
  const float s = c->r + c->g + c->b;
  c->g = s < 0.01f ? 0.01f : (s > 1.0f ? 1.0f : s);
  c->r = 0;
  c->b = 0;
}

struct default_entry {
  int index;
  float r, g, b;
};
constexpr default_entry kDefaults[] = {
    {0, 1, 1, 1},         {1, 0.8f, 0, 0},      {2, 1, 1, 0.2f},      {3, 0.7f, 0.7f, 0.7f},
    {4, 0.4f, 0, 0},      {5, 1, 1, 0},         {6, 0.3f, 0.3f, 0.3f}, {7, 0.2f, 0, 0},
    {8, 1, 0.8f, 0.2f},   {9, 0.1f, 0.1f, 0.1f}, {10, 0, 0.8f, 0},    {13, 0, 0.4f, 0},
    {15, 0.4f, 0.4f, 1},  {17, 0, 0, 0.6f},     {18, 0.9f, 0.9f, 0.9f}, {21, 0.9f, 0.9f, 0.9f},
    {19, 0.8f, 0.1f, 0.1f}, {20, 0.9f, 0.9f, 1}, {22, 0.1f, 0.1f, 0.1f}, {23, 1, 1, 0},
    {28, 1, 1, 0},        {25, 1, 1, 1},        {26, 1, 1, 1},        {27, 1, 1, 1},
    {30, 1, 1, 1},        {31, 1, 1, 1},        {32, 1, 1, 1},        {48, 1, 1, 1},
    {49, 0.4f, 1, 0.4f},  {50, 1, 0.4f, 0.4f},  {51, 1, 1, 0.6f},     {52, 0.6f, 0.6f, 1},
    {53, 1, 0.5f, 0},     {54, 0.8f, 0.8f, 0.8f}, {55, 0, 1, 0},      {56, 1, 0.2f, 0.2f},
    {57, 1, 1, 0.2f},     {58, 0.4f, 0.4f, 1},  {59, 0.5f, 0.3f, 0},  {60, 0.5f, 0.5f, 0.5f},
    {61, 0, 0.6f, 0},     {62, 0.6f, 0.2f, 0},  {63, 1, 1, 0},        {64, 0.2f, 0.2f, 0.8f},
    {65, 0.8f, 0, 0.8f},  {66, 0.2f, 0.2f, 0.2f}, {67, 0, 0.2f, 0},   {68, 1, 0, 0},
    {69, 0.6f, 0.6f, 0},  {70, 0.15f, 0.15f, 0.6f}, {71, 1, 0.2f, 1}, {73, 0, 0.1f, 0},
    {74, 0.49f, 0.43f, 0.24f}, {80, 1, 0, 1},   {82, 1, 0, 1},        {83, 1, 1, 1},
    {92, 0.5f, 0.5f, 0.4f}, {94, 0.5f, 0.5f, 0.4f}, {93, 1, 0.3f, 0}, {95, 0.8f, 0.8f, 0.7f},
    {96, 0, 0.6f, 0.2f},  {97, 1, 1, 0.9f},     {100, 1, 1, 1},
};

}  // namespace

colour_inputs (*colour_inputs_source)() = default_inputs;
void (*gl_colour_sink)(const gl_colour&) = gl_sink;

colr_class colr;

colr_class::colr_class() {
  std::memset(gamma, 0, sizeof gamma);
  std::memset(col_rgb, 0, sizeof col_rgb);
  std::memset(spectrum, 0, sizeof spectrum);
  plot_lo = plot_hi = plot_range = 0;
  for (const auto& d : kDefaults) {
    col_rgb[d.index][0] = d.r;
    col_rgb[d.index][1] = d.g;
    col_rgb[d.index][2] = d.b;
  }
  const float p = 9.0f / 11.0f;
  for (int i = 0; i < 256; ++i) {
    const float x = i / 255.0f;
    const float xp = x == 0.0f ? 0.0f : std::pow(x, p);
    gamma[i] = static_cast<unsigned char>(255.0f * xp + 0.5f);
  }
}

bool colr_class::assign(int index, float r, float g, float b) {
  if (index < 0 || index >= kEntries) {
    xer << "colour index outside the table refused: " << index << std::endl;
    return false;
  }
  col_rgb[index][0] = r;
  col_rgb[index][1] = g;
  col_rgb[index][2] = b;
  return true;
}

bool colr_class::rule(int index, float alpha, gl_colour* out) const {
  if (index < 0 || index >= kEntries) return false;
  gl_colour c{col_rgb[index][0], col_rgb[index][1], col_rgb[index][2], 0, false};
  if (index < 45) {
    c.r *= col_rgb[kTint][0];
    c.g *= col_rgb[kTint][1];
    c.b *= col_rgb[kTint][2];
  }
  const colour_inputs in = colour_inputs_source ? colour_inputs_source() : default_inputs();
  c.a = alpha * in.global_alpha;
  if (in.mono_green) to_mono(&c);
  c.opaque = static_cast<double>(c.a) > 0.99;
  *out = c;
  return true;
}

void colr_class::apply(int index, float alpha) const {
  gl_colour c;
  if (!rule(index, alpha, &c)) {
    xer << "colour index outside the table refused: " << index << std::endl;
    return;
  }
  if (gl_colour_sink) gl_colour_sink(c);
}

void colr_class::spectrum_init(int mode) {
  static const float anchor[6][3] = {{1, 0, 0},    {1, 0.32f, 0.08f}, {1, 1, 0},
                                     {0, 1, 0},    {0, 0, 1},         {0.8f, 0, 0.8f}};
  if (mode < 0 || mode > 3) return;
  for (int i = 0; i < 1000; ++i) {
    const float f = i * 0.001f;
    float* e = spectrum[i];
    if (mode == 0) {
      const int k = f < 0.2f ? 0 : f < 0.4f ? 1 : f < 0.6f ? 2 : f < 0.8f ? 3 : 4;
      const float t = k == 0 ? i * 0.005f : (f - 0.2f * k) * 5.0f;
      for (int c = 0; c < 3; ++c) e[c] = (1 - t) * anchor[k][c] + t * anchor[k + 1][c];
    } else {
      e[0] = e[1] = e[2] = 0;
      e[mode - 1] = f;
    }
  }
}

void colr_class::set_lites_for_interface() {
  for (float& c : col_rgb[kTint])
    if (c < 0.75f) c = 0.75f;
}

void colr_class::set_lit_col(int col_type) {
  const colour_inputs in = colour_inputs_source ? colour_inputs_source() : default_inputs();
  float* e = col_rgb[47];
  switch (col_type) {
    case 0:
      for (int c = 0; c < 3; ++c) e[c] = in.lit_level > col_rgb[kTint][c] ? in.lit_level : col_rgb[kTint][c];
      break;
    case 1: e[0] = e[1] = e[2] = in.lit_level; break;
    case 2: e[0] = e[1] = e[2] = in.lit_level_alt; break;
    default: MACIBM_ALERT(0, "bad col_type!", "", "", "", kAlertFatal);
  }
}

void colr_class::spectrum_plotscale(float x, float y, float lo, float hi) {
  plot_hi = hi;
  OGL_number(0, x + 4, y + 996, hi, 6, 2, 101);
  plot_lo = lo;
  OGL_number(0, x + 4, y - 4, lo, 6, 2, 101);
  plot_range = hi - lo;
  OGL_setstate(fog_fals, 0, lit_fals, al_blend, deR_fals, deW_fals);
  glPointSize(4);
  glBegin(GL_POINTS);
  for (int i = 0; i < 1000; i += 4) {
    float v = lo + (hi - lo) * 0.001001001f * static_cast<float>(i);
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    int k = 0;
    if (plot_range != 0) {
      const double f = (v - lo) / plot_range * 1000.0;
      k = std::isfinite(f) ? static_cast<int>(f) : 0;
    }
    k = k < 0 ? 0 : (k > 999 ? 999 : k);
    glColor3fv(spectrum[k]);
    glVertex2f(x, y + static_cast<float>(i));
  }
  glEnd();
  glPointSize(1);
}

gl_colour spectrum_colour(float v) {
  static const float anchor[7][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0.32f, 0.08f}, {1, 1, 0},
                                     {0, 1, 0}, {0, 0, 1}, {0.8f, 0, 0.8f}};
  const colour_inputs in = colour_inputs_source ? colour_inputs_source() : default_inputs();
  gl_colour c{0, 0, 0, in.global_alpha, false};
  if (!(v < 0)) {  // NaN counts as the top of the scale
    const float th[5] = {1.0f / 6, 1.0f / 3, 1.0f / 2, 2.0f / 3, 5.0f / 6};
    if (!(v < 1.0f)) v = 1.0f;
    int k = 0;
    while (k < 5 && v >= th[k]) ++k;
    const float t = k == 0 ? 6.0f * v : (v - th[k - 1]) * 6.0f;
    c.r = (1 - t) * anchor[k][0] + t * anchor[k + 1][0];
    c.g = (1 - t) * anchor[k][1] + t * anchor[k + 1][1];
    c.b = (1 - t) * anchor[k][2] + t * anchor[k + 1][2];
  }
  if (in.mono_green) to_mono(&c);
  return c;
}

void OGL_spectrum_rgb(float v) {
  if (gl_colour_sink) gl_colour_sink(spectrum_colour(v));
}
