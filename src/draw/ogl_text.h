// Bitmap-font text and numbers drawn from the widget image (texture 375):
// charset 100 proportional, 101 and 102 fixed advances of 6 and 10 pixels
// over the same 8 x 11 cells, 103 a two-byte font in texture 379.
#pragma once
#include <string>
#include <vector>

#include "draw/font_metrics.h"

// Glyph quads are drawn this many times larger when above 1.
extern float oglp;

// Width of a text in pixels: charset 100 by the width table, 101 and 102
// by their fixed advances, 103 by 15 pixels a byte pair.
int text_width(const std::string& text, int charset);

// Prepares a glyph run (state, colour, font texture) and gives the grid
// origin and cell size; returns the fixed advance, 0 for charset 100, -1
// for a charset that does not exist (after the fatal alert).
int OGL_strtex(int charset, int color, float* s0, float* t0, float* cw, float* ch);
// The four vertices of one glyph; the caller holds glBegin(GL_QUADS).
void OGL_char(float x, float y, float s0, float t0, float cw, float ch, int code, int charset);
// Draws text; wrap 9999 or more means one line.
void OGL_string(int color, float x, float y, const std::string& text, float wrap, int charset);
// Draws a number in fixed cells (charset 101 or 102).
void OGL_number(int color, float x, float y, float value, int digits, int decimals, int charset);
// Text centred on x on a translucent dark box.
void OGL_gray_string(int color, float x, float y, const std::string& text);
// `text` in a field frame centred on x, with the label's left part before
// it and its right part after it.
void OGL_boxed_string(float x, float y, const std::string& label, const std::string& text,
                      int charset, int color);
// The width of that field frame: the text's width + 7 in charset 100,
// 10 per character + 7 in charset 102, else 100.
float boxed_string_width(const std::string& text, int charset);

// Where the glyphs of a string or a number go, in window pixels, for a
// screen origin of (0, 0): the layout OGL_string and OGL_number draw.
struct glyph_at {
  float x, y;
  int code;
};
std::vector<glyph_at> string_layout(float x, float y, const std::string& text, float wrap,
                                    int charset);
std::vector<glyph_at> number_layout(float x, float y, float value, int digits, int decimals,
                                    int charset);
