// Bitmap-font text and numbers. The layout of a string or number is worked
// out by one routine per kind that hands each glyph to a sink: the drawing
// sink emits the quad, the layout functions collect the positions.
#include "draw/ogl_text.h"
#include "widgets/butn.h"

#include <GL/gl.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "draw/ogl_prims.h"
#include "draw/oglp.h"
#include "draw/tman.h"
#include "shell/alert.h"
#include "shell/qz_mnw.h"

float oglp = 1.0f;

namespace {

bool is_break(int c) { return c == 0 || c == ' ' || c == '-' || c == '/' || c == ':'; }

int fixed_advance(int charset) {
  switch (charset) {
    case 101: return 6;
    case 102: return 10;
    case 103: return 15;
    default: return 0;
  }
}

// The string layout: calls emit(x, y, code) for every glyph drawn.
template <class Emit>
void lay_string(float x0, float line_y, const std::string& text, float wrap, int charset,
                int adv, Emit emit) {
  float pen = x0;
  const size_t n = text.size();
  const bool wrapping = wrap < 9999.0f;
  for (size_t i = 0; i < n; ++i) {
    int c = static_cast<signed char>(text[i]);
    int code = c;
    if (charset == 103) {
      const int b1 = i + 1 < n ? static_cast<signed char>(text[i + 1]) : 0;
      if (c != 13 && c != 10 && c != 9) {
        code = c * 127 + b1 - 128;
        ++i;
        c = b1;
      }
    }
    if (code != 13 && code != 10 && code != 9) {
      emit(pen, line_y, code);
      pen += adv > 0 ? static_cast<float>(adv) : static_cast<float>(glyph_advance(c));
    }
    if (!wrapping) continue;
    bool new_line = c == 10;
    if (is_break(c)) {
      size_t count = 0;
      for (size_t j = i + 1; j < n && !is_break(static_cast<signed char>(text[j])); ++j) ++count;
      if (pen + 6.0f * static_cast<float>(count) > x0 + wrap) new_line = true;
    }
    if (new_line) {
      line_y -= 10.0f;
      pen = x0;
    }
  }
}

const double kPow10[11] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// The number layout: calls emit(x, y, code) for every glyph drawn.
template <class Emit>
void lay_number(float x0, float y0, float value, int digits, int decimals, int adv, Emit emit) {
  const float fa = static_cast<float>(adv);
  if (!std::isfinite(value)) {
    // Neither infinity nor "not a number" has digits: every cell shows a
    // dash, so the field stays its usual width and reads as no value.
    for (int p = 0; p < digits && p < 11; ++p) emit(x0 + p * fa, y0, '-');
    return;
  }
  const double a = std::fabs(static_cast<double>(value));
  const double s = a * std::pow(10.0, static_cast<double>(decimals));

  // Digits the scaled value needs: one more for each power of ten whose
  // last whole number (9, 99, 999 ...) it exceeds. Everything is counted
  // in doubles, so a field of any width compares safely; a scaled value
  // too large for a double needs more digits than any field has.
  int n = 1;
  if (!std::isfinite(s)) {
    n = INT_MAX;
  } else {
    for (double limit = 10.0; s > limit - 1.0 && n < 400; limit *= 10.0) ++n;
  }

  if (value < 0 && s > 0.1) emit(x0 - fa + 1.0f, y0, '-');

  if (n <= digits) {
    const int i = digits - decimals;
    if (decimals > 0) emit(x0 + (static_cast<float>(i) - 0.5f) * fa, y0, '.');
    if (i > 3) emit(x0 + (static_cast<float>(i) - 3.5f) * fa, y0, ',');
    if (i > 6) emit(x0 + (static_cast<float>(i) - 6.5f) * fa, y0, ',');
    if (i > 9) emit(x0 + (static_cast<float>(i) - 9.5f) * fa, y0, ',');
    // The digits come from one whole number, rounded once. Only the cells
    // of weight up to 10^10 are drawn. Within 64 bits the digits are taken
    // exactly; a larger value (a field of 19 digits or more) is never
    // converted to an integer, its digits are taken in doubles.
    const double whole = std::floor(s + 0.5);
    const bool fits = whole < 9.0e18;
    const int64_t whole64 = fits ? static_cast<int64_t>(whole) : 0;
    for (int p = 0; p < digits; ++p) {
      const int k = digits - 1 - p;
      if (k > 10) continue;
      const int d = fits ? static_cast<int>((whole64 / static_cast<int64_t>(kPow10[k])) % 10)
                         : static_cast<int>(std::fmod(std::floor(whole / kPow10[k]), 10.0));
      emit(x0 + static_cast<float>(p) * fa, y0, '0' + d);
    }
    return;
  }
  double m = a;
  int e = 2;
  while (m >= 999.0) {
    m *= 0.1;
    ++e;
  }
  const int q = static_cast<int>(m + 0.5);
  emit(x0 + 0.5f * fa + 2.0f, y0 - 1.0f, '.');
  emit(x0, y0, '0' + (q / 100) % 10);
  emit(x0 + fa, y0, '0' + (q / 10) % 10);
  emit(x0 + 2.0f * fa, y0, '0' + q % 10);
  emit(x0 + 3.0f * fa, y0, 'x');
  emit(x0 + 4.0f * fa, y0, e > 9 ? '0' : '0' + e);
}

struct draw_sink {
  float s0, t0, cw, ch;
  int charset;
  void operator()(float x, float y, int code) const {
    OGL_char(x, y, s0, t0, cw, ch, code, charset);
  }
};

}  // namespace

int text_width(const std::string& text, int charset) {
  if (charset == 100) {
    int w = 0;
    for (char c : text) w += glyph_advance(static_cast<signed char>(c));
    return w;
  }
  if (charset == 103) return static_cast<int>((text.size() + 1) / 2) * 15;
  return static_cast<int>(text.size()) * fixed_advance(charset);
}

int OGL_strtex(int charset, int color, float* s0, float* t0, float* cw, float* ch) {
  int tex;
  switch (charset) {
    case 100: *s0 = kPropGridS; *t0 = kPropGridT; *cw = kGlyphCellW; *ch = kGlyphCellH; tex = 375; break;
    case 101:
    case 102: *s0 = kMonoGridS; *t0 = kMonoGridT; *cw = kGlyphCellW; *ch = kGlyphCellH; tex = 375; break;
    case 103: *s0 = 0; *t0 = 0; *cw = 13; *ch = 13; tex = 379; break;
    default:
      MACIBM_ALERT(0, "String proc with bad charset!", "", "", "", kAlertFatal);
      return -1;
  }
  OGL_setstate(fog_fals, 1, lit_fals, al_blend, deR_fals, deW_fals);
  OGL_setcolor(color, 1.0f);
  tman.bind_ref(tex, 0, 0);
  return fixed_advance(charset);
}

void OGL_char(float x, float y, float s0, float t0, float cw, float ch, int code, int charset) {
  int col = 0, row = 0;
  if (charset == 103) {
    if (code >= 0) {
      col = code % 40;
      row = code / 40;
    }
  } else {
    glyph_cell(code, &col, &row);
  }
  const float s = (s0 + static_cast<float>(col) * cw) / 512.0f;
  const float t = (t0 + static_cast<float>(row) * ch) / 512.0f;
  const float ds = cw / 512.0f, dt = ch / 512.0f;
  float w = cw, h = ch;
  if (oglp > 1.0f) {
    w *= oglp;
    h *= oglp;
  }
  glTexCoord2f(s, t);
  glVertex2f(x, y);
  glTexCoord2f(s, t + dt);
  glVertex2f(x, y + h);
  glTexCoord2f(s + ds, t + dt);
  glVertex2f(x + w, y + h);
  glTexCoord2f(s + ds, t);
  glVertex2f(x + w, y);
}

void OGL_string(int color, float x, float y, const std::string& text, float wrap, int charset) {
  draw_sink sink{0, 0, 0, 0, charset};
  const int adv = OGL_strtex(charset, color, &sink.s0, &sink.t0, &sink.cw, &sink.ch);
  if (adv < 0) return;
  const float x0 = round_half_away(mnw.win_x + x);
  const float line_y = round_half_away(mnw.win_y + y) - 2.0f;
  glBegin(GL_QUADS);
  lay_string(x0, line_y, text, wrap, charset, adv, sink);
  glEnd();
}

void OGL_number(int color, float x, float y, float value, int digits, int decimals,
                int charset) {
  if (charset != 101 && charset != 102) {
    MACIBM_ALERT(0, "Numbers must be mono-spaced!",
                 "This is because we increment by a constant step size for each digit.", "", "",
                 kAlertFatal);
    return;
  }
  draw_sink sink{0, 0, 0, 0, charset};
  const int adv = OGL_strtex(charset, color, &sink.s0, &sink.t0, &sink.cw, &sink.ch);
  const float x0 = round_half_away(mnw.win_x + x);
  const float y0 = round_half_away(mnw.win_y + y) - 2.0f;
  glBegin(GL_QUADS);
  lay_number(x0, y0, value, digits, decimals, adv, sink);
  glEnd();
}

void OGL_gray_string(int color, float x, float y, const std::string& text) {
  const float h = static_cast<float>(text_width(text, 100)) * 0.5f;
  OGL_grayrect(x - h - 2.0f, y - 2.0f, x + h + 2.0f, y + 8.0f, 0.5f);
  OGL_string(color, x - h, y, text, 9999.0f, 100);
}

float boxed_string_width(const std::string& text, int charset) {
  if (charset == 100) return 7.0f + static_cast<float>(text_width(text, 100));
  if (charset == 102) return 10.0f * static_cast<float>(text.size()) + 7.0f;
  return 100.0f;
}

void OGL_boxed_string(float x, float y, const std::string& label, const std::string& text,
                      int charset, int color) {
  std::string left, right, help;
  BTN_expand_label(label, &left, &right, &help);
  const float w = boxed_string_width(text, charset);
  BTN_frame1(9, x, y + 3.0f, w, 0);
  BTN_util_draw_label(x - w / 2.0f - 8.0f, y, 0, left, 0);
  BTN_util_draw_label(x + w / 2.0f + 8.0f, y, 2, right, 0);
  OGL_string(color, x - w / 2.0f + 4.0f, y, text, 9999.0f, charset);
}

std::vector<glyph_at> string_layout(float x, float y, const std::string& text, float wrap,
                                    int charset) {
  std::vector<glyph_at> out;
  const float x0 = round_half_away(x);
  lay_string(x0, round_half_away(y) - 2.0f, text, wrap, charset, fixed_advance(charset),
             [&out](float gx, float gy, int code) { out.push_back({gx, gy, code}); });
  return out;
}

std::vector<glyph_at> number_layout(float x, float y, float value, int digits, int decimals,
                                    int charset) {
  std::vector<glyph_at> out;
  lay_number(round_half_away(x), round_half_away(y) - 2.0f, value, digits, decimals,
             fixed_advance(charset),
             [&out](float gx, float gy, int code) { out.push_back({gx, gy, code}); });
  return out;
}
