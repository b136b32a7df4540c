/*
 * Builds on first use one byte-indexed table of grid cell and advance, from the character grid and
 * a list of width classes; glyph_code reads the grid, glyph_cell and glyph_advance read that
 * table.
 */
#include "draw/font_metrics.h"

#include <cstring>

namespace {

// Character codes by cell, row by row from the bottom; 0 ends row 4.
const unsigned char kGrid[kGlyphRows][kGlyphColumns] = {
    {' ', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'a', 'B', 'b', 'C', 'c', 'D', 'd',
     'E', 'e'},
    {'F', 'f', 'G', 'g', 'H', 'h', 'I', 'i', 'J', 'j', 'K', 'k', 'L', 'l', 'M', 'm', 'N', 'n', 'O',
     'o', 'P'},
    {'p', 'Q', 'q', 'R', 'r', 'S', 's', 'T', 't', 'U', 'u', 'V', 'v', 'W', 'w', 'X', 'x', 'Y', 'y',
     'Z', 'z'},
    {'!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '-', '_', '+', '=', '[', ']', '|', '\\',
     '\'', ':', ';'},
    {'<', '.', '>', ',', '?', '/', '`', 0xFB, 0xC1, 0xE1, 0xC9, 0xE9, 0xCD, 0xED, 0xD3, 0xF3, 0xDA,
     0xFA, 0xD1, 0xF1, 0xBF},
};

// Column and row hold -1 for codes not in the grid; advance stays 0 for codes in no width class.
struct cell_index {
  signed char column[256];
  signed char row[256];
  unsigned char advance[256];
  cell_index() {
    std::memset(column, -1, sizeof column);
    std::memset(row, -1, sizeof row);
    std::memset(advance, 0, sizeof advance);
    for (int r = 0; r < kGlyphRows; ++r)
      for (int c = 0; c < kGlyphColumns; ++c) {
        // kGrid holds unsigned chars, so each code indexes 0..255 directly; 'A', for example,
        // lands at column 11, row 0.
        column[kGrid[r][c]] = static_cast<signed char>(c);
        row[kGrid[r][c]] = static_cast<signed char>(r);
      }
    const struct {
      int width;
      const char* chars;
    } widths[] = {
        {2, ",."},
        {3, "!':;I`il\xFB"},
        {4, " ()*[]frt|"},
        {5, "$/?EFJLScjks"},
        {6, "+-=\\^_0123456789BKPRZabdeghnopquvxyz"
            "\xBF\xC1\xC9\xCD\xD1\xD3\xDA\xE1\xE9\xED\xF1\xF3\xFA"},
        {7, "<>ACDGHNTUVXY"},
        {8, "#%&OQmw"},
        {9, "@MW"},
    };
    // The cast to unsigned char puts a high code such as '\xFB' at 251 rather than at a negative
    // index.
    for (const auto& w : widths)
      for (const char* p = w.chars; *p; ++p) advance[static_cast<unsigned char>(*p)] =
                                                 static_cast<unsigned char>(w.width);
  }
};

const cell_index& index() {
  // A function-local static, built once on the first call from either lookup.
  static const cell_index i;
  return i;
}

}  // namespace

bool glyph_cell(int code, int* column, int* row) {
  const int c = code & 0xFF;
  const cell_index& i = index();
  // Space sits at cell (0, 0), the cell every missing code also gets, so only space returns true
  // here.
  if (i.column[c] < 0 || (c == ' ')) {
    *column = 0;
    *row = 0;
    return c == ' ';
  }
  *column = i.column[c];
  *row = i.row[c];
  return true;
}

int glyph_code(int column, int row) {
  if (column < 0 || column >= kGlyphColumns || row < 0 || row >= kGlyphRows) return -1;
  return kGrid[row][column];
}

int glyph_advance(int code) { return index().advance[code & 0xFF]; }
