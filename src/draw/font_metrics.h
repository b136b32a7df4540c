// The metrics of the bitmap fonts held in the widget image: which cell of
// the glyph grid a character code uses, and the advance of every code in
// the proportional charset 100. Every routine that lays out or measures
// text uses these.
#pragma once

// Glyph grid of charsets 100 to 102: 21 columns by 5 rows of 8 by 11 texel
// cells; row 0 is the bottom row of the image.
constexpr int kGlyphColumns = 21;
constexpr int kGlyphRows = 5;
constexpr int kGlyphCellW = 8;
constexpr int kGlyphCellH = 11;
// Grid origins in the widget image (texels from the left and the bottom).
constexpr int kPropGridS = 0, kPropGridT = 0;    // charset 100
constexpr int kMonoGridS = 168, kMonoGridT = 0;  // charsets 101 and 102

// The cell of a code (taken as a byte; negative chars wrap to 128..255).
// Codes without a glyph use cell (0, 0), the space; the result then is
// false.
bool glyph_cell(int code, int* column, int* row);
// The code in a cell, or -1 for a cell past the end of row 4.
int glyph_code(int column, int row);
// Advance in pixels of a code in charset 100; 0 for codes with no width.
int glyph_advance(int code);
