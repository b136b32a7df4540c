/*
 * Checks the built-in images against the layout tables that point into them: stored sizes and load
 * order, that each widget, part and icon cell lies inside its image and carries ink, that cells of
 * one set do not overlap, that glyph ink stays inside each glyph's advance, and that text colours
 * reach a contrast ratio on the backgrounds they are drawn on. Texels are read as four bytes each,
 * with alpha in the fourth byte.
 */
#include "draw/builtin_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "draw/builtin_cells.h"
#include "draw/font_metrics.h"

namespace {

struct rect {
  std::string name;
  int s, t, w, h;
  // Half-open overlap test: rectangles that only touch do not overlap. For example, s 0 with w 4
  // and o.s 4 gives 4 < 4, which is false.
  bool overlaps(const rect& o) const {
    return s < o.s + o.w && o.s < s + w && t < o.t + o.h && o.t < t + h;
  }
};

const unsigned char* texel(const builtin_image& im, int s, int t) {
  return im.data + (static_cast<size_t>(t) * im.row_texels + s) * 4;
}
const builtin_image& image(int ref) {
  for (const auto& b : kBuiltin)
    if (b.ref == ref) return b;
  throw std::out_of_range("no image");
}
// Rows are clipped at the image height because top-bar cells reach one row past it. Columns are
// not clipped.
bool has_ink(const builtin_image& im, const rect& r) {
  for (int t = r.t; t < r.t + r.h && t < im.height; ++t)
    for (int s = r.s; s < r.s + r.w; ++s)
      if (texel(im, s, t)[3] > 0) return true;
  return false;
}

std::vector<rect> widget_cells() {
  std::vector<rect> v;
  for (const auto& c : kWidgetCells) v.push_back({c.name, c.s, c.t, c.w, c.h});
  return v;
}
std::vector<rect> parts_cells() {
  std::vector<rect> v;
  for (const auto& b : kImageButtons)  // the three looks as one block
    v.push_back({b.label, b.s, b.t - 2 * (b.h + 1), b.w, 3 * b.h + 2});
  for (const auto& c : kPartsCells) v.push_back({c.name, c.s, c.t, c.w, c.h});
  for (int i = 0; i < kIconCount; ++i)
    v.push_back({"icon " + std::to_string(i), icon_s(i), icon_t(i), kIconSize, kIconSize});
  return v;
}

TEST(BuiltinImages, StoredSizesAndLoadOrder) {
  size_t total = 0;
  for (const auto& b : kBuiltin) total += b.bytes;
  EXPECT_EQ(total, 10426592u);
  EXPECT_EQ(kBuiltin[kBuiltinImages - 1].ref, 375);
  EXPECT_EQ(image(376).bytes, 1010u * 764u * 4u);
}

TEST(BuiltinImages, EveryCellLiesInsideItsImageAndHasArt) {
  const builtin_image& w = image(375);
  for (const auto& c : widget_cells()) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(c.s, 0);
    EXPECT_GE(c.t, 0);
    EXPECT_LE(c.s + c.w, w.width);
    // The menu and title bars reach one row past the top, which repeats
    // row 0: that row stays clear under them.
    const bool top_bar = c.t == 487;
    EXPECT_LE(c.t + c.h, w.height + (top_bar ? 1 : 0));
    if (top_bar) {
      for (int s = c.s; s < c.s + c.w; ++s) EXPECT_EQ(texel(w, s, 0)[3], 0) << s;
    }
    EXPECT_TRUE(has_ink(w, c));
  }
  const builtin_image& p = image(376);
  for (const auto& c : parts_cells()) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(c.s, 0);
    EXPECT_GE(c.t, 0);
    EXPECT_LE(c.s + c.w, p.width);
    EXPECT_LE(c.t + c.h, p.height);
    // Icons 5 to 7 must stay blank, and every other cell must carry ink.
    const bool unused_icon = c.name == "icon 5" || c.name == "icon 6" || c.name == "icon 7";
    EXPECT_EQ(has_ink(p, c), !unused_icon);
  }
}

TEST(BuiltinImages, CellsDoNotOverlap) {
  for (const auto& set : {widget_cells(), parts_cells()})
    for (size_t i = 0; i < set.size(); ++i)
      for (size_t j = i + 1; j < set.size(); ++j)
        EXPECT_FALSE(set[i].overlaps(set[j])) << set[i].name << " / " << set[j].name;
  // A colour's sample texel must lie outside every widget cell, so the colour read from it never
  // comes from a cell's art.
  for (const auto& k : kColourTexels)
    for (const auto& c : widget_cells())
      EXPECT_FALSE(c.overlaps({"", k.s, k.t, 1, 1})) << "colour " << k.index << " in " << c.name;
}

// Columns of a glyph cell that carry ink, as a bit mask.
unsigned ink_columns(const builtin_image& im, int s0, int t0) {
  // Sets bit c when column c of the cell has any texel with alpha above 0.
  unsigned mask = 0;
  for (int r = 0; r < kGlyphCellH; ++r)
    for (int c = 0; c < kGlyphCellW; ++c)
      if (texel(im, s0 + c, t0 + r)[3] > 0) mask |= 1u << c;
  return mask;
}

TEST(BuiltinImages, GlyphInkFitsItsAdvance) {
  const builtin_image& w = image(375);
  for (int row = 0; row < kGlyphRows; ++row)
    for (int col = 0; col < kGlyphColumns; ++col) {
      const int code = glyph_code(col, row);
      SCOPED_TRACE("code " + std::to_string(code) + " '" + std::string(1, static_cast<char>(code)) + "'");
      const unsigned prop = ink_columns(w, kPropGridS + col * kGlyphCellW, kPropGridT + row * kGlyphCellH);
      const unsigned mono = ink_columns(w, kMonoGridS + col * kGlyphCellW, kMonoGridT + row * kGlyphCellH);
      if (code == ' ') {
        EXPECT_EQ(prop | mono, 0u);
        continue;
      }
      EXPECT_NE(prop, 0u);
      EXPECT_NE(mono, 0u);
      // One column at least stays free before the next glyph: ink only in
      // columns below advance - 1 (6 for the fixed charsets).
      const int adv = glyph_advance(code);
      ASSERT_GE(adv, 2);
      // For advance 4, the mask must be below 8, which leaves ink only in columns 0 to 2.
      EXPECT_EQ(prop >> (adv - 1), 0u) << "advance " << adv;
      EXPECT_EQ(mono >> 5, 0u);
      int col_check = -1, row_check = -1;
      // The code must map back to the same grid column and row it was drawn from.
      EXPECT_TRUE(glyph_cell(code, &col_check, &row_check));
      EXPECT_EQ(col_check, col);
      EXPECT_EQ(row_check, row);
    }
  // Codes outside the grid take the blank cell and advance nothing.
  int c = -1, r = -1;
  EXPECT_FALSE(glyph_cell('"', &c, &r));
  EXPECT_EQ(c + r, 0);
  EXPECT_EQ(glyph_advance('~'), 0);
  // The advances of "Hello" must sum to 25.
  EXPECT_EQ(glyph_advance('H') + glyph_advance('e') + 2 * glyph_advance('l') + glyph_advance('o'), 25);
}

// ---- readability ----

struct colour {
  double r, g, b;
};
// Composites the texel over `under` with straight alpha: a texel with alpha 255 replaces `under`,
// and alpha 0 leaves it unchanged.
colour at(int ref, int s, int t, colour under) {
  const unsigned char* p = texel(image(ref), s, t);
  const double a = p[3] / 255.0;
  return {p[0] / 255.0 * a + under.r * (1 - a), p[1] / 255.0 * a + under.g * (1 - a),
          p[2] / 255.0 * a + under.b * (1 - a)};
}
// A colour is taken from its sample texel laid over black.
colour sampled(int index) {
  for (const auto& k : kColourTexels)
    if (k.index == index) return at(375, k.s, k.t, {0, 0, 0});
  return {1, 1, 1};  // 48, white
}
// WCAG relative luminance: sRGB channels are made linear, then weighted 0.2126, 0.7152 and 0.0722.
double luminance(colour c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}
// WCAG contrast ratio from 1 to 21. White on black gives 1.05 / 0.05 = 21.
double contrast(colour a, colour b) {
  double x = luminance(a), y = luminance(b);
  if (x < y) std::swap(x, y);
  return (x + 0.05) / (y + 0.05);
}

TEST(BuiltinImages, InterfaceColoursAreReadableOnTheirBackgrounds) {
  const colour back = sampled(33);
  // The backgrounds are layered: the backdrop over colour 33, and the installer card over the
  // backdrop.
  const colour backdrop = at(377, 300, 115, back);
  const colour card = at(376, 794, 98, backdrop);
  const struct {
    const char* what;
    int text;
    colour under;
  } pairs[] = {
      {"field text on a text field", 44, at(375, 287, 146, back)},
      {"screen text on the backdrop", 45, backdrop},
      {"screen text beside the server buttons", 42, at(377, 200, 500, back)},
      {"screen text on an installer card", 45, card},
      {"error text on an installer card", 1, card},
      {"done text on an installer card", 13, card},
      {"licence text in the list box", 45, at(375, 35, 323, back)},
      {"dialog text on the window sheet", 42, at(375, 51, 388, back)},
      {"dialog text on a plain sheet", 42, at(375, 152, 408, back)},
      {"dialog text in a group box", 42, at(375, 253, 408, back)},
      {"window title on its strip", 39, at(375, 51, 446, back)},
      {"menu text on a menu", 37, at(375, 91, 336, back)},
      {"selected tab label", 40, at(375, 253, 498, back)},
      {"tab label", 41, at(375, 253, 471, back)},
      {"help text in the help box", 46, at(375, 354, 408, back)},
      {"highlight text in a dark box", 46, at(375, 455, 408, back)},
      {"white text in a dark box", 48, at(375, 455, 408, back)},
      {"button label on a button", 42, at(375, 330, 499, back)},
  };
  const colour fixed[] = {{0.8, 0, 0}, {0, 0.4, 0}};
  for (const auto& p : pairs) {
    // Indexes 1 and 13 use the fixed red and green above instead of a sampled texel.
    const colour text = p.text == 1 ? fixed[0] : p.text == 13 ? fixed[1] : sampled(p.text);
    // 4.5 is the WCAG AA minimum for normal-size text.
    EXPECT_GE(contrast(text, p.under), 4.5) << p.what;
  }
  // The popup highlight (colour 35 at quarter alpha) still shows on a menu.
  EXPECT_GE(contrast(sampled(35), at(375, 91, 336, back)), 3.0);
}

}  // namespace
