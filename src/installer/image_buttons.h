// The installer's own picture buttons and icons, cut from the installer
// parts image (texture 376), and the size text of its screens.
#pragma once
#include <string>

// Texture of the installer parts image.
constexpr int kPartsTexture = 376;
// Colour entry that tints the picture buttons.
constexpr int kButtonTint = 98;

// Draws the w x h cell at texel (tex_x, tex_y) of the parts image as a
// button at x..x+w, y..y+h of the current screen. With `hover` set the
// cell h+1 texels lower is drawn while the pointer is on the button, 2(h+1)
// lower while a button is also held. `tint` 1 green, 2 red, else none.
// 1 when a press of this frame lies on the button (edges included),
// whatever `hover` is.
int interface_rect(float x, float y, float tex_x, float tex_y, float w, float h, int hover,
                   int tint);
// Icon i of the 8-wide grid of 64 x 64 cells whose rows go up from texel
// row 66, drawn at (x, y); the click report of interface_rect.
int interface_icon(float x, float y, int i);
// A size in kilobytes as "1.5 Meg" (megabytes of 1000 kilobytes, one
// decimal cut off, not rounded) or from 1000 megabytes "2.5 Gig".
void set_size_str(float kb, std::string* out);

// ---- The rules, for tests ------------------------------------------------
// True when (px, py) lies on x..x+w, y..y+h, edges included.
bool on_image_button(float px, float py, float x, float y, float w, float h);
// The lower texel row of the look drawn for a cell whose normal look
// starts at tex_y.
float image_button_row(float tex_y, float h, int hover, bool pointer_on, bool held);
// The tint's colour for a tint code.
void image_button_tint(int tint, float* r, float* g, float* b);
