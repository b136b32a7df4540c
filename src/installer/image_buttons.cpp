/*
 * Draws the installer's picture buttons, cut from the 1024-texel parts image. interface_rect sets
 * the tint colour entry, tests the pointer with on_image_button, picks the normal, hover or held
 * row with image_button_row, then draws the quad and reports a press. interface_icon maps an icon
 * number onto that grid.
 */
#include "installer/image_buttons.h"

#include <cmath>

#include "draw/colr.h"
#include "draw/ogl_prims.h"
#include "foundation/qz_string.h"
#include "shell/qz_mnw.h"

bool on_image_button(float px, float py, float x, float y, float w, float h) {
  return x <= px && px <= x + w && y <= py && py <= y + h;
}

// Example: with tex_y 166 and h 22, the hover look starts at row 143 and the held look at row 120,
// because each look sits h+1 texels below the one before.
float image_button_row(float tex_y, float h, int hover, bool pointer_on, bool held) {
  if (!hover || !pointer_on) return tex_y;
  return tex_y - (held ? 2.0f : 1.0f) * (h + 1.0f);
}

void image_button_tint(int tint, float* r, float* g, float* b) {
  *r = *g = *b = 1.0f;
  if (tint == 1) {
    *r = 0.8f;
    *b = 0.8f;
  } else if (tint == 2) {
    *g = 0.8f;
    *b = 0.8f;
  }
}

int interface_rect(float x, float y, float tex_x, float tex_y, float w, float h, int hover,
                   int tint) {
  float r, g, b;
  image_button_tint(tint, &r, &g, &b);
  colr.assign(kButtonTint, r, g, b);
  const bool on = on_image_button(mnw.mouse_x, mnw.mouse_y, x, y, w, h);
  const float row = image_button_row(tex_y, h, hover, on, mnw.mouse_held != 0);
  const float k = 1.0f / 1024.0f;
  const float s0 = tex_x * k, s1 = (tex_x + w) * k;
  const float t0 = row * k, t1 = (row + h) * k;
  OGL_2dquad(kPartsTexture, kButtonTint, 1.0f, x, y, s0, t0, x, y + h, s0, t1, x + w, y + h, s1,
             t1, x + w, y, s1, t0, 1, 5);
  return (mnw.click_down && on) ? 1 : 0;
}

int interface_icon(float x, float y, int i) {
  // Example: icon 10 lies in column 2 and row 1, so its cell is at texel (128, 130).
  return interface_rect(x, y, static_cast<float>((i % 8) * 64),
                        static_cast<float>((i / 8) * 64 + 66), 64, 64, 0, 0);
}

void set_size_str(float kb, std::string* out) {
  // A size read from a list may be anything; keep the whole part within
  // what the number writer takes.
  constexpr float kLargest = 999999999.0f;
  // Example: kb 2500000 gives 2500 Meg, which reaches 1000, so it becomes 2.5 Gig.
  float m = kb * 0.001f;
  const char* unit = " Meg";
  if (m >= 1000.0f) {
    m *= 0.001f;
    unit = " Gig";
  }
  // NaN fails every comparison, so it is set to 0 before the clamps.
  if (std::isnan(m)) m = 0.0f;
  if (m > kLargest) m = kLargest;
  if (m < -kLargest) m = -kLargest;
  flt_to_str(m, out, 2, 1);
  *out += unit;
}
