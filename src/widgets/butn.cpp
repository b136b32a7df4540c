/*
 * Draws the immediate-mode widgets of a sub-window: horizontal bars, a vertical trough and
 * nine-slice panels cut from the widget or parts image, with labels, push buttons and check or
 * radio boxes on top. The *_layout functions, frame2_title and label_layout only compute quads or
 * text positions. The BTN_ calls add the mnw window origin, then hand quads to emit and text to
 * OGL_string. Each control reads the shared mnw pointer state in the same call that draws it, so
 * its result concerns the current frame only, and an unknown style raises an alert flagged
 * kAlertFatal instead of drawing.
 */
#include "widgets/butn.h"

#include <GL/gl.h>

#include <cmath>

#include "draw/ogl_prims.h"
#include "draw/ogl_text.h"
#include "draw/oglp.h"
#include "draw/tman.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/qz_mnw.h"

unsigned char butn = 0;

namespace {

constexpr int kWidgetImage = 375;
// emit divides widget-image texels by 512 and parts-image texels by 1024 (see BTN_frame2), so the
// image also fixes the texel scale.
constexpr int kPartsImage = 376;

// Bars of BTN_frame1: a strip of the widget image with two caps of equal
// width and a middle that is tiled.
struct bar_style {
  // s0, t0 place the strip and strip_w, strip_h size it; cap is each cap's width in pixels and
  // texels, mid0..mid1 the tiled texels, extra_w widens the bar and y_shift moves it vertically.
  // Style 0's caps use texels 0–10 and 90–100.
  int s0, t0, strip_w, strip_h, cap, mid0, mid1, extra_w, y_shift;
};
// Style 6 and anything outside 0–10 return false with *out untouched; style 6 is drawn by
// BTN_frame0 instead.
bool bar_for(int style, bar_style* out) {
  switch (style) {
    case 0: *out = {1, 487, 100, 26, 10, 10, 90, 0, -3}; return true;
    case 1: *out = {102, 487, 100, 26, 20, 20, 80, 0, -3}; return true;
    case 2: *out = {304, 486, 52, 26, 10, 10, 42, 0, 0}; return true;
    case 3: *out = {304, 459, 52, 26, 10, 10, 42, 0, 0}; return true;
    case 4: *out = {112, 161, 28, 16, 10, 10, 18, 0, 0}; return true;
    case 5: *out = {83, 161, 28, 16, 10, 10, 18, 0, 0}; return true;
    case 7: *out = {240, 242, 65, 24, 10, 10, 55, 0, 0}; return true;
    case 8: *out = {289, 219, 16, 16, 7, 7, 9, 0, 0}; return true;
    case 9: *out = {262, 133, 51, 26, 10, 10, 41, 4, 0}; return true;
    case 10: *out = {357, 488, 68, 24, 26, 26, 42, 4, 0}; return true;
    default: return false;
  }
}

// Panels of BTN_frame2: a square cell of n texels, sliced at 0.4 n.
struct panel_style {
  // n is the cell's edge in texels at (s0, t0); dx and dy move the panel left and down from the
  // content corner and ew, eh add to its size, so the border passes the box by ew - dx on the
  // right and eh - dy on top.
  int image, s0, t0, n;
  float dx, dy, ew, eh;
  int title_color;
};
bool panel_for(int style, panel_style* out) {
  switch (style) {
    case 11: *out = {kWidgetImage, 1, 358, 100, 9, 14, 18, 18, 39}; return true;
    case 12: *out = {kWidgetImage, 102, 358, 100, 9, 14, 18, 18, 42}; return true;
    case 13: *out = {kWidgetImage, 203, 358, 100, 9, 14, 18, 18, 42}; return true;
    case 14: *out = {kWidgetImage, 304, 358, 100, 9, 14, 18, 18, 42}; return true;
    case 15: *out = {kWidgetImage, 405, 358, 100, 9, 14, 18, 18, 46}; return true;
    case 16: *out = {kWidgetImage, 1, 289, 68, 2, 2, 4, 4, 42}; return true;
    case 17: *out = {kWidgetImage, 70, 315, 42, 8, 13, 16, 15, 42}; return true;
    case 18: *out = {kWidgetImage, 113, 315, 42, 8, 13, 16, 15, 42}; return true;
    case 19: *out = {kWidgetImage, 440, 12, 44, 6, 9, 12, 13, 42}; return true;
    case 20: *out = {kPartsImage, 774, 78, 41, 1, 1, 2, 2, 42}; return true;
    default: return false;
  }
}

// One three-slice run along an axis: spans [from, to] in pixels with the
// texels [tex_from, tex_to] of the strip (relative to its start).
struct slice {
  float from, to, tex_from, tex_to;
};
// Left cap, n middle tiles (the last cut at the right cap), right cap.
// Nothing when the middle count falls below -1.
std::vector<slice> three_slices(float start, float length, float cap, float mid0, float mid1,
                                float strip_len) {
  std::vector<slice> out;
  const float mw = mid1 - mid0;
  // The +1 rounds the tile count up. Style 0 at length 60: (60 - 20) / 80 = 0.5, cut to 0, so n =
  // 1 and one tile spans start+10 to start+50 over texels 10–50.
  const int n = static_cast<int>((length - 2.0f * cap) / mw) + 1;
  // Counts of 0 and -1 leave only the two caps, overlapping because length is then below 2 cap;
  // the result is empty only once (length - 2 cap) / mw is -3 or less.
  if (n < -1) return out;
  const float right = start + length - cap;
  out.push_back({start, start + cap, 0.0f, cap});
  for (int k = 0; k < n; ++k) {
    const float a = start + cap + static_cast<float>(k) * mw;
    float b = a + mw;
    if (b > right) b = right;
    out.push_back({a, b, mid0, mid0 + (b - a)});
  }
  // The right cap takes texels mid1 to the strip end, which in every table entry here is exactly
  // cap wide.
  out.push_back({right, start + length, mid1, strip_len});
  return out;
}

void alert_bad_style(const char* line1, const std::string& line4) {
  MACIBM_ALERT(0, line1, "", "", line4, kAlertFatal);
}

// Sets the blended, unlit, fogless state, binds the image and sends all quads as one GL_QUADS
// batch, corners in the order lower left, upper left, upper right, lower right.
void emit(const std::vector<widget_quad>& quads, int image, float tex_size, int color) {
  OGL_setstate(fog_fals, 1, lit_fals, al_blend, deR_fals, deW_fals);
  OGL_setcolor(color, 1.0f);
  tman.bind_ref(image, 0, 0);
  glBegin(GL_QUADS);
  for (const widget_quad& q : quads) {
    const float s0 = q.s0 / tex_size, s1 = q.s1 / tex_size;
    const float t0 = q.t0 / tex_size, t1 = q.t1 / tex_size;
    glTexCoord2f(s0, t0);
    glVertex2f(q.x0, q.y0);
    glTexCoord2f(s0, t1);
    glVertex2f(q.x0, q.y1);
    glTexCoord2f(s1, t1);
    glVertex2f(q.x1, q.y1);
    glTexCoord2f(s1, t0);
    glVertex2f(q.x1, q.y0);
  }
  glEnd();
}

// One cell of the widget image over a rectangle of the current screen.
void stamp(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1,
           int color) {
  const float k = 1.0f / 512.0f;
  OGL_2dquad(kWidgetImage, color, 1.0f, x0, y0, s0 * k, t0 * k, x0, y1, s0 * k, t1 * k, x1, y1,
             s1 * k, t1 * k, x1, y0, s1 * k, t0 * k, 1, al_blend);
}

bool pressed_in(float x0, float y0, float x1, float y1) {
  return mnw.click_down && mnw.mouse_x >= x0 && mnw.mouse_x <= x1 && mnw.mouse_y >= y0 &&
         mnw.mouse_y <= y1;
}

}  // namespace

// ======================================================================
// Frames and panels
// ======================================================================

bool frame1_layout(int style, float x_center, float y_center, float width, float win_x,
                   float win_y, std::vector<widget_quad>* out) {
  out->clear();
  bar_style b{};
  if (!bar_for(style, &b)) return false;
  // Width and centre are snapped by doubling round_half_away of their halves; extra_w is added
  // after snapping, and win_x, win_y turn design pixels into window pixels.
  const float w = 2.0f * round_half_away(width * 0.5f) + static_cast<float>(b.extra_w);
  const float x = 2.0f * round_half_away(x_center * 0.5f) + win_x;
  const float y = y_center + win_y + static_cast<float>(b.y_shift);
  const float h = static_cast<float>(b.strip_h);
  const float y0 = y - h * 0.5f, y1 = y + h * 0.5f;
  const float t0 = static_cast<float>(b.t0), t1 = t0 + h;
  for (const slice& s : three_slices(x - w * 0.5f, w, static_cast<float>(b.cap),
                                     static_cast<float>(b.mid0), static_cast<float>(b.mid1),
                                     static_cast<float>(b.strip_w)))
    out->push_back({s.from, y0, s.to, y1, b.s0 + s.tex_from, t0, b.s0 + s.tex_to, t1});
  return true;
}

bool frame0_layout(float x_center, float y_center, float height, float win_x, float win_y,
                   std::vector<widget_quad>* out) {
  out->clear();
  const float h = 2.0f * round_half_away(height * 0.5f);
  const float x0 = x_center - 10.0f + win_x, x1 = x_center + 10.0f + win_x;
  // Height 100, ignoring the window origin: bottom is y_center - 54, top_cap_at is bottom + 98 and
  // n = int(88 / 20) + 1 = 5, so tiles fill rows 10–98 (the fifth cut to 8 rows) and the top cap
  // ends at bottom + 108, a span of h + 8 centred on y_center.
  const float bottom = y_center - (h + 8.0f) * 0.5f + win_y;
  // The strip runs upward: bottom cap 10 rows, middle tiles of 20, top cap
  // 10 rows starting 2 rows below the nominal height.
  const float top_cap_at = bottom + h - 2.0f;
  // Each piece is 20 pixels wide over texel columns 102–122; rows 248–258 are the bottom cap,
  // 258–278 the tile and 278–288 the top cap.
  out->push_back({x0, bottom, x1, bottom + 10.0f, 102, 248, 122, 258});
  const int n = static_cast<int>((h - 12.0f) / 20.0f) + 1;
  for (int k = 0; k < n; ++k) {
    const float a = bottom + 10.0f + 20.0f * static_cast<float>(k);
    float b = a + 20.0f;
    if (b > top_cap_at) b = top_cap_at;
    out->push_back({x0, a, x1, b, 102, 258, 122, 258 + (b - a)});
  }
  out->push_back({x0, top_cap_at, x1, top_cap_at + 10.0f, 102, 278, 122, 288});
  return true;
}

bool frame2_layout(int style, float x, float y, float w, float h, float win_x, float win_y,
                   std::vector<widget_quad>* out) {
  out->clear();
  panel_style p{};
  if (!panel_for(style, &p)) return false;
  const float n = static_cast<float>(p.n);
  // Caps take 0.4 n each and tiles repeat the middle 0.2 n; for n = 100 the caps use texels 0–40
  // and 60–100 and tiles repeat 40–60.
  const float c = 0.4f * n;
  const float left = x - p.dx + win_x, bottom = y - p.dy + win_y;
  const std::vector<slice> cols = three_slices(left, w + p.ew, c, c, n - c, n);
  const std::vector<slice> rows = three_slices(bottom, h + p.eh, c, c, n - c, n);
  // An empty run skips the panel but still reports success, so BTN_frame2 raises no alert for it.
  if (cols.empty() || rows.empty()) return true;
  for (const slice& r : rows)
    for (const slice& col : cols)
      out->push_back({col.from, r.from, col.to, r.to, p.s0 + col.tex_from, p.t0 + r.tex_from,
                      p.s0 + col.tex_to, p.t0 + r.tex_to});
  return true;
}

panel_title frame2_title(int style, float x, float y, float w, float h, const std::string& title) {
  panel_style p{};
  const int color = panel_for(style, &p) ? p.title_color : 42;
  // Style 20 titles start 10 pixels in from x; all others are centred on the content width using
  // text_width at size 100.
  const float tx = (style == 20)
                       ? x + 10.0f
                       : x + w * 0.5f - static_cast<float>(text_width(title, 100)) * 0.5f;
  const float ty = y + h - (style == 11 ? 13.0f : 16.0f);
  return {tx, ty, color};
}

void BTN_frame1(int style, float x_center, float y_center, float width, int color) {
  std::vector<widget_quad> quads;
  if (!frame1_layout(style, x_center, y_center, width, mnw.win_x, mnw.win_y, &quads)) {
    alert_bad_style("Bad BTN_frame1 call!", "");
    return;
  }
  emit(quads, kWidgetImage, 512.0f, color);
}

void BTN_frame0(int style, float x_center, float y_center, float height) {
  if (style != 6) return alert_bad_style("Bad BTN_frame0 call!", "");
  if (x_center != std::trunc(x_center)) return alert_bad_style("BTN_frame0 non-int x_center!", "");
  if (y_center != std::trunc(y_center)) return alert_bad_style("BTN_frame0 non-int y_center!", "");
  std::vector<widget_quad> quads;
  frame0_layout(x_center, y_center, height, mnw.win_x, mnw.win_y, &quads);
  emit(quads, kWidgetImage, 512.0f, 0);
}

void BTN_frame2(int style, float x, float y, float w, float h, const std::string& title) {
  const panel_title pt = frame2_title(style, x, y, w, h, title);
  std::vector<widget_quad> quads;
  if (!frame2_layout(style, x, y, w, h, mnw.win_x, mnw.win_y, &quads)) {
    alert_bad_style("Bad BTN_frame2 call!", title);
    return;
  }
  panel_style p{};
  panel_for(style, &p);
  emit(quads, p.image, p.image == kPartsImage ? 1024.0f : 512.0f, 0);
  if (!title.empty()) OGL_string(pt.color, pt.x, pt.y, title, 9999.0f, 100);
  // Closable windows show their close boxes in the window sheet.
  if (style == 11 && mnw.cur_win != 0 && !(mnw.cur_win >= 995 && mnw.cur_win <= 999))
    BTN_zap_boxes(0);
}

void BTN_subwin(float top_margin, int style, float x, float y, float w, float h,
                const std::string& title, float* next_x, float* next_y) {
  // Negative values select defaults: 10 pixels in from the lower left, and for width and height
  // the rest of the sub-window less a 10-pixel right margin and top_margin plus 28 at the top.
  if (x < 0.0f) x = 10.0f;
  if (y < 0.0f) y = 10.0f;
  if (w < 0.0f) w = mnw.win_dx - x - 10.0f;
  if (h < 0.0f) h = mnw.win_dy - y - top_margin - 28.0f;
  BTN_frame2(style, x, y, w, h, title);
  if (next_x) *next_x = x + w + 10.0f;
  if (next_y) *next_y = y + h + 10.0f;
}

void BTN_fillwin(int back, int frame) {
  BTN_frame2(back ? 11 : 12, 0.0f, 0.0f, mnw.win_dx, mnw.win_dy, stls[0]);
  // frame 1 adds a style-1 bar across the full width 50 pixels below the top, 21 adds nothing, and
  // any other value is used as a panel style inset by 10, so one outside 11–20 raises the
  // BTN_frame2 alert.
  if (frame == 1)
    BTN_frame1(1, mnw.win_dx * 0.5f, mnw.win_dy - 50.0f, mnw.win_dx, 0);
  else if (frame != 21)
    BTN_frame2(frame, 10.0f, 10.0f, mnw.win_dx - 20.0f, mnw.win_dy - 40.0f, "");
}

bool in_zap_box(float x, float y, float left, float win_dy) {
  return x >= left && x <= left + 18.0f && y >= win_dy - 19.0f && y <= win_dy - 1.0f;
}

int BTN_zap_boxes(int pressed) {
  const float h = mnw.win_dy, w = mnw.win_dx;
  const float t0 = pressed ? 197.0f : 178.0f;
  stamp(7.0f, h - 19.0f, 25.0f, h - 1.0f, 120.0f, t0, 138.0f, t0 + 18.0f, 0);
  // A press in the left box returns at once, so in that frame the right box is not drawn.
  if (mnw.click_down && in_zap_box(mnw.mouse_x, mnw.mouse_y, 7.0f, h)) return 1;
  stamp(w - 25.0f, h - 19.0f, w - 7.0f, h - 1.0f, 120.0f, t0, 138.0f, t0 + 18.0f, 0);
  return (mnw.click_down && in_zap_box(mnw.mouse_x, mnw.mouse_y, w - 25.0f, h)) ? 1 : 0;
}

void BTN_util_element(float x, float y, float s, float t, float half_w, float half_h,
                      int color) {
  stamp(x - half_w, y - half_h, x + half_w, y + half_h, s - half_w, t - half_h, s + half_w,
        t + half_h, color);
}

void BTN_util_draw_boxed_button(float x_center, float y, float width, float x_offset,
                                int count) {
  BTN_frame1(9, x_center, y, width, 0);
  for (int k = 0; k < count; ++k) {
    // Pairs are 10 pixels apart and centred on x_center + x_offset; with count 2 they sit 5 pixels
    // either side of it.
    const float cx = x_center + x_offset + 5.0f + 10.0f * static_cast<float>(k) -
                     5.0f * static_cast<float>(count);
    stamp(cx - 7.0f, y - 22.0f, cx + 7.0f, y - 4.0f, 83.0f, 178.0f, 97.0f, 196.0f, 0);
    stamp(cx - 7.0f, y + 6.0f, cx + 7.0f, y + 24.0f, 83.0f, 197.0f, 97.0f, 215.0f, 0);
  }
}

// ======================================================================
// Labels
// ======================================================================

void BTN_expand_label(const std::string& label, std::string* main, std::string* side,
                      std::string* help) {
  const size_t b = label.rfind('|');
  const size_t c = label.rfind('{');
  main->clear();
  side->clear();
  help->clear();
  // "Name|On{ shows name" gives main "Name", side "On" and help "shows name"; with '{' before the
  // last '|', side stays empty and main keeps the '{' text.
  if (b != std::string::npos) {
    *main = label.substr(0, b);
    if (c == std::string::npos)
      *side = label.substr(b + 1);
    else if (c > b)
      *side = label.substr(b + 1, c - b - 1);
  } else if (c != std::string::npos) {
    *main = label.substr(0, c);
  } else {
    *main = label;
  }
  // Help starts two characters after '{', skipping the one right after it; a '{' in last place
  // leaves no help.
  if (c != std::string::npos && c + 2 <= label.size()) *help = label.substr(c + 2);
}

std::vector<label_line> label_layout(float x, float y, int mode, const std::string& text) {
  std::vector<label_line> out;
  if (text.empty() || mode < 0 || mode > 2) return out;
  std::string lines[2] = {text, ""};
  int count = 1;
  if (text[0] == '-') {
    lines[0] = text.substr(1);
  } else if (mode != 1 && text.size() > 12) {
    const long mid = static_cast<long>(text.size() / 2);
    long best = -1;
    for (long i = 0; i < static_cast<long>(text.size()); ++i) {
      const char ch = text[static_cast<size_t>(i)];
      if (ch != ' ' && ch != '-' && ch != '/') continue;
      if (best < 0 || std::labs(i - mid) < std::labs(best - mid)) best = i;
    }
    if (best > 0 && best < static_cast<long>(text.size()) - 1) {
      lines[0] = text.substr(0, static_cast<size_t>(best));
      lines[1] = text.substr(static_cast<size_t>(best) + 1);
      count = 2;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (lines[i].empty()) continue;
    const float ly = count == 2 ? (i == 0 ? y + 5.0f : y - 5.0f) : y;
    const float lx = mode == 0 ? x - static_cast<float>(text_width(lines[i], 100)) : x;
    out.push_back({lines[i], lx, ly});
  }
  return out;
}

void BTN_util_draw_label(float x, float y, int mode, const std::string& text, int hilite) {
  const int color = hilite ? 76 : 42;
  for (const label_line& l : label_layout(x, y, mode, text))
    OGL_string(color, l.x, l.y, l.text, 9999.0f, 100);
}

// ======================================================================
// Controls
// ======================================================================

float action_width(float width, const std::string& main) {
  return width <= 0.0f ? static_cast<float>(text_width(main, 100)) + 21.0f : width;
}

int BTN_action(float x_center, float y_center, float width, int selected, int mode,
               std::string label) {
  std::string main, side, help;
  BTN_expand_label(label, &main, &side, &help);
  width = action_width(width, main);
  const float lx = x_center - static_cast<float>(text_width(main, 100)) * 0.5f;
  BTN_frame1(2, x_center, y_center, width, 0);
  if (selected) BTN_frame1(3, x_center, y_center, width, 0);
  BTN_util_draw_label(lx, y_center - 4.0f, 1, main, mode == 2 && selected);
  // The hit zone is the button's width by 20 pixels, and any open menu (open_menu other than -1)
  // blocks it.
  if (mnw.open_menu == -1 &&
      pressed_in(x_center - width * 0.5f, y_center - 10.0f, x_center + width * 0.5f,
                 y_center + 10.0f)) {
    // Every mode returns 1 on a press; mode 0 or an already selected button only skips the pressed
    // redraw.
    if (!selected && mode != 0) {
      // The pressed look reaches the screen before the caller acts.
      BTN_frame1(3, x_center, y_center, width, 0);
      BTN_util_draw_label(lx, y_center - 4.0f, 1, main, 0);
      OGL_sbuf();
    }
    return 1;
  }
  return 0;
}

int BTN_bool(float x, float y, int* value, std::string label, int style) {
  std::string main, side, help;
  BTN_expand_label(label, &main, &side, &help);
  // Style 0 uses the check-box column (s 148), any other style the radio column (s 92); each has a
  // box row and a mark row.
  const float s = style == 0 ? 148.0f : 92.0f;
  const float box_t = style == 0 ? 187.0f : 132.0f;
  const float mark_t = style == 0 ? 206.0f : 151.0f;
  stamp(x - 9.0f, y - 5.0f, x + 9.0f, y + 13.0f, s - 9.0f, box_t - 9.0f, s + 9.0f, box_t + 9.0f,
        0);
  if (*value)
    stamp(x - 9.0f, y - 5.0f, x + 9.0f, y + 13.0f, s - 9.0f, mark_t - 9.0f, s + 9.0f,
          mark_t + 9.0f, 0);
  BTN_util_draw_label(x - 12.0f, y, 0, main, 0);
  BTN_util_draw_label(x + 12.0f, y, 2, side, 0);
  // Hovering the 16 by 16 zone while no menu is open puts the help text in stls[1803] even without
  // a press.
  if (mnw.open_menu == -1 && mnw.mouse_x >= x - 8.0f && mnw.mouse_x <= x + 8.0f &&
      mnw.mouse_y >= y - 4.0f && mnw.mouse_y <= y + 12.0f) {
    stls[1803] = help;
    if (mnw.click_down) {
      *value = *value == 0 ? 1 : 0;
      return 1;
    }
  }
  return 0;
}

int BTN_is_int(float x, float y, int* value, int choice, std::string label) {
  // Clicking an option that is already on turns only the copy off, so *value keeps choice while 1
  // is still returned.
  int on = (*value == choice) ? 1 : 0;
  const int r = BTN_bool(x, y, &on, label, 1);
  if (on) *value = choice;
  return r;
}

int BTN_xbyt(float x, float y, unsigned char* value, std::string label) {
  // The byte goes through an int, so a stored 2 shows as checked, is written back unchanged
  // without a click and becomes 0 with one.
  int v = *value;
  const int r = BTN_bool(x, y, &v, label, 0);
  *value = static_cast<unsigned char>(v);
  return r;
}

int BTN_xchr(float x, float y, char* value, std::string label) {
  int v = *value;
  const int r = BTN_bool(x, y, &v, label, 0);
  *value = static_cast<char>(v);
  return r;
}

int BTN_xbol(float x, float y, bool* value, std::string label) {
  int v = *value ? 1 : 0;
  const int r = BTN_bool(x, y, &v, label, 0);
  *value = v != 0;
  return r;
}
