// The two-dimensional primitives and text the shell draws with. For now
// the background clear is real; text draws nothing until the bitmap fonts
// exist.
#pragma once
#include <string>

// Clears the whole window to colour 33.
void OGL_plot_back_col();
// Text in colour `color` at the screen origin plus (x, y).
void OGL_string(int color, float x, float y, const std::string& text, float wrap, int charset);
// A filled rectangle at the screen origin plus (x, y).
void OGL_fillrect(int color, float alpha, float x, float y, float w, float h);
