// Draws the program's four built-in images (the widget sheet with the
// interface fonts, the installer parts sheet, two backdrops) and writes
// them as raw RGBA files with a C++ unit that embeds them.
//
//   velkaro_imagegen OUT_DIR
//
// Everything is drawn from code: panels, bevels and gradients from shapes
// sampled 4 x 4 per pixel, the fonts from the glyph text in glyphs.h, the
// globe from a sphere with procedural land. The cell positions come from
// the drawing code's own table (draw/builtin_cells.h).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "draw/builtin_cells.h"
#include "draw/font_metrics.h"
#include "glyphs.h"

namespace {

struct rgba {
  float r, g, b, a;
};
// Reads the value as 0xRRGGBB, one byte per channel scaled to 0..1; for example 0x2563EB gives r =
// 0x25/255 ≈ 0.145, g ≈ 0.388 and b ≈ 0.922, with alpha passed separately.
rgba hex(unsigned v, float a = 1.0f) {
  return {((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f, a};
}
// Plain linear interpolation on all four channels: t = 0 gives x and t = 1 gives y. The caller
// must keep t in range, because it is not clamped here.
rgba mix(rgba x, rgba y, float t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
          x.a + (y.a - x.a) * t};
}

// A picture with y pointing up: pixel (x, y) covers [x, x + 1) by [y, y + 1).
struct canvas {
  int w, h;
  std::vector<rgba> px;
  // Pixels start fully transparent and are stored row after row, with row 0 at the bottom, so
  // at(x, y) indexes y * w + x.
  canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, rgba{0, 0, 0, 0}) {}
  rgba& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  // Composites c over the pixel, scaled by the share of the pixel it covers, and keeps the result
  // as straight (not premultiplied) alpha by dividing by the new alpha. Example: opaque black at
  // cover 0.5 over opaque white gives a = 0.5, out = 1 and r = (0 + 1 * 1 * 0.5) / 1 = 0.5.
  void blend(int x, int y, rgba c, float cover) {
    if (x < 0 || y < 0 || x >= w || y >= h || cover <= 0) return;
    rgba& d = at(x, y);
    const float a = c.a * cover;
    const float out = a + d.a * (1 - a);
    // out is zero only when both the incoming and the existing alpha are zero; returning here
    // avoids dividing by zero and leaves the pixel transparent.
    if (out <= 0) return;
    d.r = (c.r * a + d.r * d.a * (1 - a)) / out;
    d.g = (c.g * a + d.g * d.a * (1 - a)) / out;
    d.b = (c.b * a + d.b * d.a * (1 - a)) / out;
    d.a = out;
  }
  // Overwrites with no blending, so glyph texels and colour texels keep exact values; coordinates
  // outside the canvas are ignored.
  void set(int x, int y, rgba c) {
    if (x >= 0 && y >= 0 && x < w && y < h) at(x, y) = c;
  }
};

using inside_fn = std::function<bool(float, float)>;
using colour_fn = std::function<rgba(float, float)>;

// Paints the part of [x0, x1) by [y0, y1) inside the shape, each pixel
// covered by the share of its 16 samples that fall inside.
void paint(canvas& c, float x0, float y0, float x1, float y1, const inside_fn& inside,
           const colour_fn& colour) {
  // The bounds are rounded outward so that pixels the rectangle only partly covers are still
  // visited. Samples outside the exact rectangle are then rejected below.
  const int ix0 = static_cast<int>(std::floor(x0)), iy0 = static_cast<int>(std::floor(y0));
  const int ix1 = static_cast<int>(std::ceil(x1)), iy1 = static_cast<int>(std::ceil(y1));
  for (int y = iy0; y < iy1; ++y)
    for (int x = ix0; x < ix1; ++x) {
      int n = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          // The 16 samples sit at quarter-pixel centres; for pixel x = 10 they fall at 10.125,
          // 10.375, 10.625 and 10.875.
          const float sx = x + (i + 0.5f) / 4, sy = y + (j + 0.5f) / 4;
          // A sample must lie inside both the rectangle and the shape, so the rectangle clips the
          // shape. The title strip relies on this to cut a taller rounded box down to its top
          // part.
          if (sx >= x0 && sx < x1 && sy >= y0 && sy < y1 && inside(sx, sy)) ++n;
        }
      // The colour is taken once at the pixel centre, not once per sample. The coverage n/16
      // scales only the alpha.
      if (n) c.blend(x, y, colour(x + 0.5f, y + 0.5f), n / 16.0f);
    }
}
colour_fn flat(rgba k) {
  return [k](float, float) { return k; };
}
colour_fn vgrad(float y0, float y1, rgba bottom, rgba top) {
  return [=](float, float y) {
    // The position is clamped to 0..1, so the end colours extend beyond [y0, y1]. With y0 = 488
    // and y1 = 511, y = 499.5 gives t = 0.5, halfway between bottom and top.
    float t = (y - y0) / (y1 - y0);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return mix(bottom, top, t);
  };
}

// Clamps the point into the rectangle shrunk by r and checks it lies within r of that clamped
// point. Only the corner regions can fail the test; with r = 0 every point inside the half-open
// bounds passes.
inside_fn round_rect(float x0, float y0, float x1, float y1, float r) {
  return [=](float x, float y) {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
    const float cx = x < x0 + r ? x0 + r : (x > x1 - r ? x1 - r : x);
    const float cy = y < y0 + r ? y0 + r : (y > y1 - r ? y1 - r : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
}
inside_fn circle(float cx, float cy, float r) {
  return [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}
// A set difference; framed_box and the radio and disc drawings use it to make rings.
inside_fn minus(inside_fn a, inside_fn b) {
  return [=](float x, float y) { return a(x, y) && !b(x, y); };
}
// A stroke of width w along the segment (ax, ay)-(bx, by).
inside_fn segment(float ax, float ay, float bx, float by, float w) {
  return [=](float x, float y) {
    const float dx = bx - ax, dy = by - ay;
    // t is the projection of the point onto the segment, clamped to 0..1, so the stroke ends in
    // round caps.
    float t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const float px = ax + t * dx - x, py = ay + t * dy - y;
    // Compares the squared distance with (w/2)², so the stroke reaches w/2 on each side of the
    // centre line.
    return px * px + py * py <= w * w / 4;
  };
}
inside_fn triangle(float ax, float ay, float bx, float by, float cx, float cy) {
  return [=](float x, float y) {
    auto side = [](float x1, float y1, float x2, float y2, float x, float y) {
      // The sign of this cross product tells which side of the directed edge the point lies on.
      return (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1);
    };
    const float d1 = side(ax, ay, bx, by, x, y), d2 = side(bx, by, cx, cy, x, y),
                d3 = side(cx, cy, ax, ay, x, y);
    // Accepting all three signs non-negative or all non-positive makes the test work for either
    // winding order; points on an edge count as inside.
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
  };
}

// A rounded box with a one-pixel border (drawn as a ring, so a translucent
// fill does not show the border through it).
void framed_box(canvas& c, float x0, float y0, float x1, float y1, float r, rgba border,
                const colour_fn& fill) {
  auto outer = round_rect(x0, y0, x1, y1, r);
  // The inner radius is one less so the border stays about one texel wide around the corners; when
  // r ≤ 1 the inner box gets square corners.
  auto inner = round_rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, r > 1 ? r - 1 : 0);
  paint(c, x0, y0, x1, y1, minus(outer, inner), flat(border));
  paint(c, x0 + 1, y0 + 1, x1 - 1, y1 - 1, inner, fill);
}
// A soft shadow under a box: a few widening translucent rings.
void shadow(canvas& c, float x0, float y0, float x1, float y1, float r, float strength) {
  // Rings are painted from widest (k = 3) to narrowest, each shifted one texel down. Alpha is
  // strength/(k+1), so strength 0.18 gives 0.045, 0.06 and 0.09. The overlaps stack, which makes
  // the area near the box darkest.
  for (int k = 3; k >= 1; --k)
    paint(c, x0 - k, y0 - k - 1, x1 + k, y1 + k - 1, round_rect(x0 - k, y0 - k - 1, x1 + k, y1 + k - 1, r + k),
          flat(rgba{0.06f, 0.09f, 0.16f, strength / (k + 1)}));
}

// ---- the font -------------------------------------------------------------

struct glyph {
  int width = 0;                    // columns of the art
  std::vector<std::string> rows;    // 11 rows, index = cell row (0 bottom)
  // Out-of-range rows and columns read as no ink, so callers may probe outside the art; draw_text
  // depends on this near the cell edges.
  bool ink(int col, int row) const {
    return row >= 0 && row < 11 && col >= 0 && col < width && rows[row][col] == '#';
  }
};

// Splits the art at each '/' into lines, top line first; an empty segment still counts as a line.
glyph parse(const char* art) {
  std::vector<std::string> lines;
  std::string cur;
  for (const char* p = art;; ++p) {
    if (*p == '/' || *p == 0) {
      lines.push_back(cur);
      cur.clear();
      if (!*p) break;
    } else {
      cur += *p;
    }
  }
  glyph g;
  // The width is the longest line; shorter lines keep the '.' padding set on the next line.
  for (const auto& l : lines) g.width = static_cast<int>(l.size()) > g.width ? static_cast<int>(l.size()) : g.width;
  g.rows.assign(11, std::string(g.width, '.'));
  // Only the first 9 lines are used: the first goes to row 8 and the ninth to row 0, while rows 9
  // and 10 stay empty for accent marks. For example, 7 lines fill rows 8 down to 2.
  for (size_t i = 0; i < lines.size() && i < 9; ++i) {
    const int row = 8 - static_cast<int>(i);  // row 8 is the cap line
    for (size_t k = 0; k < lines[i].size(); ++k) g.rows[row][k] = lines[i][k];
  }
  return g;
}

// A linear search. On a hit it parses the art into *out and returns out; otherwise it returns null
// and leaves *out unchanged.
const glyph* find_art(const glyph_art* table, size_t n, int code, glyph* out) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].code == code) {
      *out = parse(table[i].rows);
      return out;
    }
  return nullptr;
}

// The lookup order is direct art first, then an accented letter built from its base letter plus a
// mark, and otherwise an empty glyph.
glyph glyph_for(int code) {
  glyph g;
  if (find_art(kGlyphArt, sizeof kGlyphArt / sizeof kGlyphArt[0], code, &g)) return g;
  for (const auto& a : kAccented) {
    if (a.code != code) continue;
    const bool cap = a.base >= 'A' && a.base <= 'Z';
    // Capital bases try the narrow-capital table first and fall back to the main table; other
    // bases go straight to the main table.
    if (!(cap && find_art(kNarrowCaps, sizeof kNarrowCaps / sizeof kNarrowCaps[0], a.base, &g)))
      find_art(kGlyphArt, sizeof kGlyphArt / sizeof kGlyphArt[0], a.base, &g);
    if (a.base == 'i') g.rows[8][0] = '.';  // dotless under the mark
    // Marks take rows 10 and 9 above a capital (whose cap line is row 8), and rows 8 and 7 above a
    // lower-case letter.
    const int top = cap ? 10 : 8;
    if (a.mark == 0) {  // acute
      // The acute needs two columns, so narrower glyphs get a blank column added on the right.
      if (g.width < 2) {
        for (auto& r : g.rows) r += '.';
        g.width = 2;
      }
      // Width 5 gives mid = 2, so the top texel goes in column 3 and the one below in column 2,
      // slanting up to the right. At width 2, mid = 1 and the texels go in columns 1 and 0.
      const int mid = g.width / 2;
      g.rows[top][mid < g.width - 1 ? mid + 1 : mid] = '#';
      g.rows[top - 1][mid < g.width - 1 ? mid : mid - 1] = '#';
    } else {  // tilde over the first five columns
      // Glyphs narrower than five columns are widened to five; wider ones keep their width, and
      // the mark covers only their first five columns.
      if (g.width < 5) {
        for (auto& r : g.rows) r.resize(5, '.');
        g.width = 5;
      }
      g.rows[top].replace(0, 5, ".##.#");
      g.rows[top - 1].replace(0, 5, "#..#.");
    }
    return g;
  }
  // Unknown codes give a glyph with no columns, so nothing is stamped or painted, though draw_text
  // still advances by glyph_advance.
  g.width = 0;
  g.rows.assign(11, std::string());
  return g;
}

// The glyph squeezed to at most five columns for the fixed 6-pixel
// advance: narrow glyphs are centred, wide ones lose their emptiest
// inner columns.
glyph mono_glyph(int code) {
  glyph g = glyph_for(code);
  // Each pass drops one interior column, never the first or last. It picks the one with the fewest
  // '#' texels, and the leftmost wins ties because of the strict <. A 7-column glyph takes two
  // passes.
  while (g.width > 5) {
    int best = 1, best_ink = 1 << 30;
    for (int c = 1; c < g.width - 1; ++c) {
      int n = 0;
      for (int r = 0; r < 11; ++r) n += g.rows[r][c] == '#';
      if (n < best_ink) best_ink = n, best = c;
    }
    for (auto& r : g.rows) {
      // Keep the ink of the dropped column in its neighbour.
      if (r[best] == '#') r[best - 1] = '#';
      r.erase(best, 1);
    }
    --g.width;
  }
  // Centring uses integer halves: width 3 gets one leading column and width 4 gets none. Empty
  // glyphs are left alone.
  const int pad = (5 - g.width) / 2;
  if (pad > 0 && g.width > 0) {
    for (auto& r : g.rows) r = std::string(pad, '.') + r;
    g.width += pad;
  }
  return g;
}

// Each ink texel becomes opaque white, with art row 0 at t0. Columns past kGlyphCellW are cut off
// so a wide glyph cannot spill into the next cell.
void stamp_glyph(canvas& c, int s0, int t0, const glyph& g) {
  for (int r = 0; r < 11; ++r)
    for (int col = 0; col < g.width && col < kGlyphCellW; ++col)
      if (g.ink(col, r)) c.set(s0 + col, t0 + r, rgba{1, 1, 1, 1});
}

// Text in the interface font at any scale, baseline at y.
float text_width(const std::string& s, float scale) {
  // The advance comes from glyph_advance, not the art width, so measured text matches the spacing
  // the drawing code uses.
  float w = 0;
  for (unsigned char ch : s) w += glyph_advance(ch) * scale;
  return w;
}
// Art row r covers y + (r - 2) * scale up to one scale higher. Rows 0 and 1 therefore fall below
// the baseline, and the paint box from y - 2·scale to y + 9·scale spans all 11 rows. At scale 1.5,
// row 2 covers [y, y + 1.5).
void draw_text(canvas& c, float x, float y, const std::string& s, float scale, const colour_fn& colour) {
  for (unsigned char ch : s) {
    const glyph g = glyph_for(ch);
    // The lambda captures by reference and runs only inside this paint call, so gx holds the pen
    // position for that glyph while x moves on afterwards.
    const float gx = x;
    paint(c, gx, y - 2 * scale, gx + g.width * scale, y + 9 * scale,
          [&](float sx, float sy) {
            return g.ink(static_cast<int>(std::floor((sx - gx) / scale)),
                         static_cast<int>(std::floor((sy - y) / scale)) + 2);
          },
          colour);
    x += glyph_advance(ch) * scale;
  }
}

// ---- palette ----------------------------------------------------------------

const rgba kInk = hex(0x1E293B);        // main text
const rgba kAccent = hex(0x2563EB);     // blue accent
const rgba kAccentLight = hex(0x93C5FD);
const rgba kBorder = hex(0xB4C0CE);
const rgba kWhite = hex(0xFFFFFF);
const rgba kGreen = hex(0x16A34A);

// ---- the widget image (375) -----------------------------------------------

// One panel cell of N by N texels at (s, t).
void panel_cell(canvas& c, int s, int t, int n, float inset, float r, rgba border, rgba fill,
                bool title_strip = false, bool drop = false) {
  // The inset pulls the box in from the cell edges; s = 1, n = 100 and inset = 1 give x from 2 to
  // 100.
  const float x0 = s + inset, y0 = t + inset, x1 = s + n - inset, y1 = t + n - inset;
  if (drop) shadow(c, x0, y0, x1, y1, r, 0.18f);
  framed_box(c, x0, y0, x1, y1, r, border, flat(fill));
  if (title_strip) {
    // A header band across the top corner rows, with a hairline under it.
    paint(c, x0 + 1, y1 - 22, x1 - 1, y1 - 1, round_rect(x0 + 1, y1 - 40, x1 - 1, y1 - 1, r - 1),
          vgrad(y1 - 22, y1, hex(0xE2E8F0), hex(0xEEF2F7)));
    // The always-true shape fills the whole clip rectangle: a one-texel line just under the band.
    paint(c, x0 + 1, y1 - 23, x1 - 1, y1 - 22, [](float, float) { return true; }, flat(hex(0xCBD5E1)));
  }
}

// A horizontal bar cell: a rounded body `bh` high, centred in the strip.
void bar_cell(canvas& c, int s, int t, int w, int h, float bh, float r, rgba border,
              const colour_fn& fill) {
  // The body is centred vertically in the strip; h = 26 and bh = 22 leave two texels above and
  // below.
  const float y0 = t + (h - bh) / 2, y1 = y0 + bh;
  framed_box(c, s + 1, y0, s + w - 1, y1, r, border, fill);
}

void chevron(canvas& c, float cx, float cy, float size, bool up, rgba k) {
  // d flips the V. With up, the apex sits at cy + 0.4·size, above the ends of the arms.
  const float d = up ? 1 : -1;
  paint(c, cx - size, cy - size, cx + size, cy + size,
        [=](float x, float y) {
          // Two strokes 1.6 wide run from each arm end to the shared apex.
          return segment(cx - size * 0.8f, cy - d * size * 0.4f, cx, cy + d * size * 0.4f, 1.6f)(x, y) ||
                 segment(cx, cy + d * size * 0.4f, cx + size * 0.8f, cy - d * size * 0.4f, 1.6f)(x, y);
        },
        flat(k));
}

void file_icon(canvas& c, int s, int t, rgba tag) {
  // The page is 8 wide and 11 tall, offset by half a texel. The coloured tag covers its lower
  // part, since y points up.
  framed_box(c, s + 2, t + 0.5f, s + 10, t + 11.5f, 1, hex(0x64748B), flat(kWhite));
  paint(c, s + 3, t + 1.5f, s + 9, t + 4.5f, [](float, float) { return true; }, flat(tag));
}

canvas make_widgets() {
  // 512 by 512, matching the 512-texel rows main writes for this image.
  canvas c(512, 512);
  // Fonts: the proportional grid and the fixed one.
  for (int row = 0; row < kGlyphRows; ++row)
    for (int col = 0; col < kGlyphColumns; ++col) {
      const int code = glyph_code(col, row);
      // The space and the codes below it are skipped and their cells stay transparent.
      if (code <= ' ') continue;
      // Each code is drawn twice: as is in the proportional grid, and squeezed to five columns in
      // the fixed grid.
      stamp_glyph(c, kPropGridS + col * kGlyphCellW, kPropGridT + row * kGlyphCellH, glyph_for(code));
      stamp_glyph(c, kMonoGridS + col * kGlyphCellW, kMonoGridT + row * kGlyphCellH, mono_glyph(code));
    }

  // Panels.
  panel_cell(c, 1, 358, 100, 1, 8, hex(0xC3CCD7), hex(0xF7F9FB), true);
  panel_cell(c, 102, 358, 100, 2, 6, hex(0xD5DCE4), kWhite);
  panel_cell(c, 203, 358, 100, 2, 6, hex(0xC9D2DC), hex(0xEDF1F5));
  panel_cell(c, 304, 358, 100, 2, 7, hex(0x94A3B8), hex(0x1F2937, 0.96f));
  panel_cell(c, 405, 358, 100, 2, 8, hex(0x3B4A5C), hex(0x17202B));
  panel_cell(c, 1, 289, 68, 1, 3, hex(0xAFBCCB), kWhite);
  panel_cell(c, 70, 315, 42, 4, 4, hex(0xB8C2CF), kWhite, false, true);
  panel_cell(c, 113, 315, 42, 2, 4, hex(0xD1D9E2), hex(0xF8FAFC));
  panel_cell(c, 440, 12, 44, 2, 5, hex(0x475569), hex(0x1F2937));

  // Bars. Styles 0 and 1 stop below the image's top row.
  paint(c, 1, 488, 101, 511, [](float, float) { return true; }, vgrad(488, 511, hex(0xE2E8F0), hex(0xF8FAFC)));
  paint(c, 1, 488, 101, 489, [](float, float) { return true; }, flat(hex(0xCBD5E1)));
  paint(c, 102, 498, 202, 499, [](float, float) { return true; }, flat(hex(0xCBD5E1)));
  paint(c, 102, 497, 202, 498, [](float, float) { return true; }, flat(hex(0xFFFFFF, 0.8f)));
  bar_cell(c, 304, 486, 52, 26, 22, 5, hex(0x9FB0C3), vgrad(488, 510, hex(0xEEF2F6), kWhite));
  bar_cell(c, 304, 459, 52, 26, 22, 5, kAccent, vgrad(461, 483, hex(0xD6E4FD), hex(0xE8F0FE)));
  bar_cell(c, 112, 161, 28, 16, 12, 6, hex(0xC3CCD7), vgrad(163, 175, hex(0xE5EAF0), hex(0xD5DCE4)));
  bar_cell(c, 83, 161, 28, 16, 12, 6, hex(0x1D4ED8), vgrad(163, 175, hex(0x2563EB), hex(0x60A5FA)));
  bar_cell(c, 240, 242, 65, 24, 6, 3, hex(0xB4C0CE), flat(hex(0xDCE3EB)));
  paint(c, 289, 219, 305, 235, circle(297, 227, 7), flat(kAccent));
  paint(c, 289, 219, 305, 235, circle(297, 227, 3), flat(kWhite));
  bar_cell(c, 262, 133, 51, 26, 20, 4, hex(0xAEB9C6), flat(kWhite));
  bar_cell(c, 357, 488, 68, 24, 20, 5, hex(0x9FB0C3), vgrad(490, 510, hex(0xF1F5F9), kWhite));
  paint(c, 399, 492, 400, 508, [](float, float) { return true; }, flat(hex(0xD5DCE4)));
  chevron(c, 411, 503, 3.5f, true, hex(0x475569));
  chevron(c, 411, 496, 3.5f, false, hex(0x475569));

  // Tabs.
  framed_box(c, 205, 486, 301, 511, 5, hex(0xB4C0CE), flat(kWhite));
  paint(c, 207, 486, 299, 489, [](float, float) { return true; }, flat(kAccent));
  framed_box(c, 205, 460, 301, 484, 5, hex(0xC9D2DC), vgrad(460, 484, hex(0xDDE3EA), hex(0xE9EDF2)));

  // Trough of the vertical scroll bar: caps 10 texels, middle 20.
  paint(c, 106, 248, 118, 288, round_rect(106, 249, 118, 287, 6), flat(hex(0xE2E8F0)));
  // The two shapes leave one-texel lines on the trough's left and right edges through its middle
  // 20 rows.
  paint(c, 106, 258, 118, 278, [](float x, float) { return x < 107 || x >= 117; }, flat(hex(0xCBD5E1)));
  // Vertical slider arrows and thumb.
  framed_box(c, 84, 267, 100, 287, 4, kBorder, flat(kWhite));
  chevron(c, 92, 277, 4, true, hex(0x334155));
  framed_box(c, 84, 217, 100, 237, 4, kBorder, flat(kWhite));
  chevron(c, 92, 227, 4, false, hex(0x334155));
  framed_box(c, 85, 240, 99, 264, 5, hex(0x1D4ED8), vgrad(240, 264, hex(0x2563EB), hex(0x3B82F6)));
  // Three grip lines, each one texel high, at y = 249, 252 and 255 on the thumb.
  for (int k = -1; k <= 1; ++k)
    paint(c, 88, 252 + 3 * k, 96, 253 + 3 * k, [](float, float) { return true; }, flat(hex(0xFFFFFF, 0.7f)));
  // Horizontal slider knob.
  shadow(c, 264, 269, 280, 285, 8, 0.25f);
  // The darker disc is one texel larger than the gradient disc painted over it, which leaves a
  // one-texel rim.
  paint(c, 262, 267, 282, 289, circle(272, 277, 8.5f), flat(hex(0x1D4ED8)));
  paint(c, 262, 267, 282, 289, circle(272, 277, 7.5f), vgrad(269, 285, hex(0x2563EB), hex(0x60A5FA)));

  // Close boxes: a soft round button with a cross, and its pressed look.
  for (int pressed = 0; pressed < 2; ++pressed) {
    // The pressed look is drawn above the normal one: centre 206 against 187.
    const float cy = pressed ? 206 : 187;
    paint(c, 120, cy - 9, 138, cy + 9, circle(129, cy, 7.5f), flat(pressed ? hex(0xDC2626) : hex(0xE2E8F0)));
    const rgba x = pressed ? kWhite : hex(0x475569);
    paint(c, 120, cy - 9, 138, cy + 9, segment(126, cy - 3, 132, cy + 3, 1.6f), flat(x));
    paint(c, 120, cy - 9, 138, cy + 9, segment(126, cy + 3, 132, cy - 3, 1.6f), flat(x));
  }
  // Field arrows.
  chevron(c, 90, 189, 4, false, hex(0x334155));
  chevron(c, 90, 204, 4, true, hex(0x334155));
  // Check box and mark.
  framed_box(c, 141, 180, 155, 194, 3, hex(0x94A3B8), flat(kWhite));
  framed_box(c, 141, 199, 155, 213, 3, hex(0x15803D), flat(kGreen));
  paint(c, 139, 197, 157, 215,
        [](float x, float y) { return segment(144, 206, 147, 203, 2)(x, y) || segment(147, 203, 152, 209, 2)(x, y); },
        flat(kWhite));
  // Radio button and mark.
  paint(c, 83, 123, 101, 141, minus(circle(92, 132, 7.5f), circle(92, 132, 6.5f)), flat(hex(0x94A3B8)));
  paint(c, 83, 123, 101, 141, circle(92, 132, 6.5f), flat(kWhite));
  paint(c, 83, 142, 101, 160, minus(circle(92, 151, 7.5f), circle(92, 151, 4.5f)), flat(kGreen));
  paint(c, 83, 142, 101, 160, circle(92, 151, 2.5f), flat(kGreen));
  // Submenu marker.
  paint(c, 158, 178, 176, 196, triangle(164, 182, 164, 192, 171, 187), flat(hex(0x475569)));
  // Folder button.
  framed_box(c, 209, 134, 233, 158, 5, kBorder, vgrad(134, 158, hex(0xEEF2F6), kWhite));
  // The back body and its tab are painted first, then the lighter front panel over their lower
  // part.
  paint(c, 213, 139, 229, 153, round_rect(213, 139, 229, 151, 2), flat(hex(0xF59E0B)));
  paint(c, 213, 139, 229, 153, round_rect(213, 147, 220, 153, 2), flat(hex(0xF59E0B)));
  paint(c, 213, 139, 229, 150, round_rect(213, 139, 229, 149, 2), flat(hex(0xFBBF24)));
  // File-type icons.
  paint(c, 34, 57, 46, 69, round_rect(35, 58, 45, 66, 1.5f), flat(hex(0xF59E0B)));
  paint(c, 34, 57, 46, 69, round_rect(35, 63, 40, 68, 1.5f), flat(hex(0xF59E0B)));
  paint(c, 34, 57, 46, 69, round_rect(35, 58, 45, 65, 1.5f), flat(hex(0xFBBF24)));
  const unsigned tags[] = {0x2563EB, 0x16A34A, 0xDC2626, 0x9333EA, 0x0891B2, 0xEA580C, 0x475569};
  const int icon_s[] = {48, 62, 90, 104, 118, 132, 146};
  for (int i = 0; i < 7; ++i) file_icon(c, icon_s[i], 57, hex(tags[i]));

  // Interface colours, one texel each.
  const struct {
    int index;
    unsigned colour;
  } colours[] = {
      {33, 0xE9EDF2}, {34, 0xB8C2CF}, {35, 0x2563EB}, {36, 0x8A96A6}, {37, 0x1E293B},
      {39, 0x1E293B}, {40, 0x1E293B}, {41, 0x475569}, {42, 0x1E293B}, {43, 0x2563EB},
      {44, 0x111827}, {45, 0x1E293B}, {46, 0x93C5FD},
  };
  // Each listed index sets every texel in kColourTexels carrying that index, using set so the
  // exact colour is stored. Indices not listed are left transparent.
  for (const auto& k : colours)
    for (const auto& t : kColourTexels)
      if (t.index == k.index) c.set(t.s, t.t, hex(k.colour));
  return c;
}

// ---- the installer parts image (376) ---------------------------------------

// A procedural globe turned by `turn` (0..1 of a revolution).
void globe(canvas& c, int s, int t, float turn) {
  // Each frame fills a 64 by 64 cell; the sphere has radius 27 around the cell centre.
  const float cx = s + 32, cy = t + 32, r = 27;
  const float pi = 3.14159265f;
  for (int y = t; y < t + 64; ++y)
    for (int x = s; x < s + 64; ++x) {
      float rr = 0, gg = 0, bb = 0;
      int n = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          // The samples are mapped onto the unit disc; those outside it are skipped, so n counts
          // only samples on the sphere.
          const float px = (x + (i + 0.5f) / 4 - cx) / r, py = (y + (j + 0.5f) / 4 - cy) / r;
          const float d = px * px + py * py;
          if (d > 1) continue;
          // pz is the height of the visible hemisphere at this sample.
          const float pz = std::sqrt(1 - d);
          // Tilt by 20 degrees, then turn about the axis.
          const float tilt = 0.35f;
          // This rotates about the horizontal axis by 0.35 rad, which is roughly the 20 degrees
          // stated above.
          const float qy = py * std::cos(tilt) + pz * std::sin(tilt);
          const float qz = -py * std::sin(tilt) + pz * std::cos(tilt);
          const float lat = std::asin(qy);
          // turn shifts the longitude, so turn 0.25 rotates the land by a quarter revolution.
          const float lon = std::atan2(px, qz) + turn * 2 * pi;
          // Land is a sum of sinusoids in longitude and latitude, reduced towards the poles.
          // Values above 0.35 are land, which darkens with |lat|; elsewhere the sea runs from
          // light blue at qy = 1 to dark blue at qy = -1.
          const float land = std::sin(2 * lon) * std::cos(1.5f * lat) + 0.6f * std::sin(3 * lon + 1.3f) * std::cos(2.5f * lat + 0.4f) +
                             0.35f * std::sin(5 * lon + 2.1f) * std::sin(4 * lat + 1.0f) - 0.25f * std::fabs(lat);
          rgba k = land > 0.35f ? mix(hex(0x22C55E), hex(0x15803D), std::fabs(lat)) : mix(hex(0x38BDF8), hex(0x1D4ED8), 0.5f - 0.5f * qy);
          // Beyond 1.25 rad of latitude (about 72 degrees) every sample is ice-white.
          if (std::fabs(lat) > 1.25f) k = hex(0xF1F5F9);
          // Light from the upper left, a rim darkening and a highlight.
          const float light = 0.55f + 0.45f * (-0.45f * px + 0.55f * py + 0.7f * pz);
          // The highlight is added after the diffuse shading, so channel sums can go above 1; they
          // are clamped before blending.
          const float specular = std::pow(std::fmax(0.0f, -0.35f * px + 0.45f * py + 0.82f * pz), 24.0f) * 0.45f;
          rr += k.r * light + specular, gg += k.g * light + specular, bb += k.b * light + specular;
          ++n;
        }
      if (n) {
        auto cl = [](float v) { return v > 1 ? 1.0f : v; };
        // The colour is the average over the samples that hit the sphere, and coverage n/16
        // softens the rim.
        c.blend(x, y, rgba{cl(rr / n), cl(gg / n), cl(bb / n), 1}, n / 16.0f);
      }
    }
  // A faint ring around the globe.
  paint(c, s, t, s + 64, t + 64, minus(circle(cx, cy, r + 2.5f), circle(cx, cy, r + 1.5f)), flat(hex(0x93C5FD, 0.5f)));
}

void disc(canvas& c, int s, int t, rgba tint) {
  const float cx = s + 32, cy = t + 32;
  // The face is a ring from radius 4 to 26. cos(2a) peaks at a = 0 and π, giving bright lobes on
  // the left and right; at a = 0 the colour moves 60% of the way to white.
  paint(c, s, t, s + 64, t + 64, minus(circle(cx, cy, 26), circle(cx, cy, 4)),
        [=](float x, float y) {
          const float a = std::atan2(y - cy, x - cx);
          const float sheen = 0.5f + 0.5f * std::cos(2 * a);
          return mix(mix(hex(0xE2E8F0), tint, 0.35f), kWhite, sheen * 0.6f);
        });
  // A thin outline at the outer edge and a second ring at radius 9 to 10 around the hole.
  paint(c, s, t, s + 64, t + 64, minus(circle(cx, cy, 26), circle(cx, cy, 25)), flat(hex(0x94A3B8)));
  paint(c, s, t, s + 64, t + 64, minus(circle(cx, cy, 10), circle(cx, cy, 9)), flat(hex(0xCBD5E1)));
}

void document(canvas& c, int s, int t) {
  framed_box(c, s + 14, t + 6, s + 50, t + 58, 3, hex(0x94A3B8), flat(kWhite));
  // The folded corner is a triangle in the upper right of the page, since y points up.
  paint(c, s + 40, t + 48, s + 50, t + 58, triangle(s + 40, t + 58, s + 50, t + 48, s + 50, t + 58), flat(hex(0xE9EDF2)));
  for (int k = 0; k < 6; ++k)
    paint(c, s + 20, t + 16 + 6 * k, s + (k == 5 ? 36 : 44), t + 17.5f + 6 * k, [](float, float) { return true; },
          flat(hex(0xCBD5E1)));
}

void image_button(canvas& c, const button_cell& b) {
  for (int look = 0; look < 3; ++look) {
    // The three looks are stacked downward, each b.h + 1 below the previous: normal at b.t, then
    // hover, then pressed.
    const float t = b.t - look * (b.h + 1);
    // The half-texel inset puts the border on texel centres.
    const float x0 = b.s + 0.5f, x1 = b.s + b.w - 0.5f, y0 = t + 0.5f, y1 = t + b.h - 0.5f;
    rgba text = kInk;
    if (look == 2) {
      // Pressed: blue label with a glow on a light blue face.
      framed_box(c, x0, y0, x1, y1, 6, kAccent, vgrad(y0, y1, hex(0xDBEAFE), hex(0xEFF6FF)));
      text = kAccent;
    } else {
      framed_box(c, x0, y0, x1, y1, 6, hex(0x94A3B8), vgrad(y0, y1, hex(0xE9EEF4), kWhite));
      // A near-white highlight line just inside the top edge.
      paint(c, x0 + 3, y1 - 2, x1 - 3, y1 - 1, [](float, float) { return true; }, flat(hex(0xFFFFFF, 0.9f)));
      if (look == 1) text = hex(0x94A3B8);  // hover: dimmed to grey
    }
    const float scale = 1.5f;
    // The label is centred and then nudged one texel right; with w = 100 and a text width of 40,
    // tx = s + 31.
    const float tx = b.s + (b.w - text_width(b.label, scale)) / 2 + 1;
    // This centres 7·scale of height; with h = 30 and scale 1.5 the baseline sits 9.75 above the
    // bottom.
    const float ty = t + (b.h - 7 * scale) / 2;
    if (look == 2) {
      // Eight copies offset by one texel in each direction make a translucent light-blue halo,
      // drawn before the label itself.
      for (float ox = -1; ox <= 1; ox += 1)
        for (float oy = -1; oy <= 1; oy += 1)
          if (ox || oy) draw_text(c, tx + ox, ty + oy, b.label, scale, flat(hex(0x93C5FD, 0.35f)));
    }
    draw_text(c, tx, ty, b.label, scale, flat(text));
  }
}

canvas make_parts() {
  // The canvas is 1010 wide; main writes it with 1024-texel rows.
  canvas c(1010, 764);
  for (int i = 0; i < 4; ++i) disc(c, icon_s(i), icon_t(i), hex(i == 0 ? 0x2563EB : i == 1 ? 0x16A34A : i == 2 ? 0xF59E0B : 0x9333EA));
  document(c, icon_s(4), icon_t(4));
  // Icons 8 to 23 are globe frames, each turned 1/16 further; i = 12 gives turn 0.25.
  for (int i = 8; i < 24; ++i) globe(c, icon_s(i), icon_t(i), (i - 8) / 16.0f);
  for (const auto& b : kImageButtons) image_button(c, b);
  // The picture behind the globe: a night-blue card with a few stars.
  const image_cell& pic = kPartsCells[0];
  framed_box(c, pic.s + 0.5f, pic.t + 0.5f, pic.s + pic.w - 0.5f, pic.t + pic.h - 0.5f, 8, hex(0x1E3A8A),
             vgrad(pic.t, pic.t + pic.h, hex(0x0F172A), hex(0x1E3A8A)));
  // A fixed seed and a linear congruential step give the same star field on every run.
  unsigned seed = 7;
  for (int k = 0; k < 22; ++k) {
    seed = seed * 1103515245u + 12345u;
    // x and y come from different bit ranges of the state, and the modulo keeps a 6-texel margin
    // inside the card.
    const float x = pic.s + 6 + (seed >> 8) % (pic.w - 12), y = pic.t + 6 + (seed >> 20) % (pic.h - 12);
    const float dx = x - (pic.s + 61), dy = y - (pic.t + 45);
    // Stars within 34 texels of offset (61, 45) in the card are skipped.
    if (dx * dx + dy * dy < 34 * 34) continue;  // the globe covers the middle
    // The top four bits of the state set the radius between 0.7 and 1.45.
    paint(c, x - 1, y - 1, x + 1, y + 1, circle(x, y, 0.7f + (seed >> 28) * 0.05f), flat(hex(0xFFFFFF, 0.8f)));
  }
  // Panel style 20: a white card.
  const image_cell& card = kPartsCells[1];
  framed_box(c, card.s + 0.5f, card.t + 0.5f, card.s + card.w - 0.5f, card.t + card.h - 0.5f, 6, hex(0xCBD5E1),
             flat(hex(0xFFFFFF, 0.94f)));
  return c;
}

// ---- the backdrops (377, 378) ----------------------------------------------

canvas make_backdrop(unsigned band_low, unsigned band_high, unsigned glow) {
  canvas c(1024, 768);
  paint(c, 0, 0, 1024, 768, [](float, float) { return true; },
        [&](float x, float y) {
          // The base runs from lighter at the bottom row to slightly darker at the top, since y
          // points up.
          rgba k = mix(hex(0xF1F5F9), hex(0xE4EAF2), y / 768);
          // A wide soft light towards the upper right.
          const float dx = (x - 820) / 620, dy = (y - 560) / 420;
          const float g = std::exp(-(dx * dx + dy * dy) * 2.2f);
          return mix(k, hex(glow), g * 0.35f);
        });
  // Two faint sweeping curves across the lower half.
  for (int k = 0; k < 2; ++k) {
    const float base = 170 + 60 * k, amp = 38 - 10 * k;
    // Fills below a sine wave within the lower 400 rows. k = 0 uses base 170 and amplitude 38; k =
    // 1 uses base 230, amplitude 28 and a phase shift, and is drawn on top.
    paint(c, 0, 0, 1024, 400,
          [=](float x, float y) { return y < base + amp * std::sin(x / 230.0f + k * 1.7f); },
          flat(hex(k ? 0xDBE4EF : 0xE3EAF3, 0.55f)));
  }
  // The header band with the product name.
  paint(c, 0, 694, 1024, 768, [](float, float) { return true; },
        [&](float x, float) { return mix(hex(band_low), hex(band_high), x / 1024); });
  // A two-texel line directly under the header band.
  paint(c, 0, 692, 1024, 694, [](float, float) { return true; }, flat(hex(0x60A5FA)));
  // Both strings share baseline 722, at different scales and colours.
  draw_text(c, 690, 722, "VELKARO", 3.0f, flat(kWhite));
  draw_text(c, 870, 722, "Installer", 2.0f, flat(hex(0xDBEAFE)));
  return c;
}

// ---- output -------------------------------------------------------------------

// Writes the picture as RGBA bytes, bottom row first, rows `row_texels`
// long (the rest of a row past the picture is transparent black, and the
// image ends after its last texel).
bool write_raw(const std::string& path, const canvas& c, int row_texels, size_t bytes) {
  // The buffer is row_texels wide and zero-filled, so texels past the canvas width stay
  // transparent black; canvas row 0, the bottom, is written first.
  std::vector<unsigned char> out(static_cast<size_t>(row_texels) * c.h * 4, 0);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const rgba& p = c.px[static_cast<size_t>(y) * c.w + x];
      unsigned char* o = &out[(static_cast<size_t>(y) * row_texels + x) * 4];
      // Clamps to 0..1 and rounds to the nearest byte; 0.5 becomes lround(127.5) = 128.
      auto q = [](float v) { return static_cast<unsigned char>(std::lround((v < 0 ? 0 : v > 1 ? 1 : v) * 255)); };
      o[0] = q(p.r), o[1] = q(p.g), o[2] = q(p.b), o[3] = q(p.a);
    }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // Only the first `bytes` bytes of the buffer are written; the file is opened in binary mode so
  // nothing is translated.
  const bool ok = std::fwrite(out.data(), 1, bytes, f) == bytes;
  // fclose is checked too, because a buffered write can fail only when the file is flushed on
  // close.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 signals wrong usage; 1 signals a file that could not be written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // All four images are drawn before any file is written; each symbol becomes a global label in
  // the generated unit.
  const struct {
    const char* symbol;
    const char* file;
    canvas image;
    int row_texels;
    size_t bytes;
  } images[] = {
      {"t_interface_dat", "interface.rgba", make_widgets(), 512, 512u * 512u * 4u},
      {"t_installer_dat", "installer.rgba", make_parts(), 1024, 1010u * 764u * 4u},
      {"t_ins_back_1_dat", "ins_back_1.rgba", make_backdrop(0x1E3A8A, 0x2563EB, 0xBFDBFE), 1024, 1024u * 768u * 4u},
      {"t_ins_back_2_dat", "ins_back_2.rgba", make_backdrop(0x134E4A, 0x0D9488, 0xCCFBF1), 1024, 1024u * 768u * 4u},
  };
  std::string unit =
      "// Made by velkaro_imagegen: embeds the built-in images in read-only data.\n"
      "#include \"draw/builtin_images.h\"\n\n";
  for (const auto& im : images) {
    const std::string path = dir + "/" + im.file;
    if (!write_raw(path, im.image, im.row_texels, im.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    // Each block switches to .rodata, declares a global 16-byte-aligned object, pulls the raw file
    // in with .incbin, records its size as `bytes` and restores the previous section. The doubled
    // escapes leave \n inside the asm string of the generated source, and the path is embedded
    // exactly as built from OUT_DIR.
    unit += std::string("__asm__(\".section .rodata\\n.global ") + im.symbol + "\\n.type " + im.symbol +
            ", @object\\n.balign 16\\n" + im.symbol + ":\\n.incbin \\\"" + path + "\\\"\\n.size " + im.symbol +
            ", " + std::to_string(im.bytes) + "\\n.previous\\n\");\n";
  }
  const std::string unit_path = dir + "/builtin_images_data.cpp";
  // Text mode is used because the generated unit is source code.
  std::FILE* f = std::fopen(unit_path.c_str(), "w");
  if (!f || std::fputs(unit.c_str(), f) < 0 || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", unit_path.c_str());
    return 1;
  }
  return 0;
}
