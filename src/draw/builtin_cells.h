// Where the drawing code cuts its pieces from the built-in images: every
// cell of the widget image (texture 375) and of the installer parts image
// (376), and the texels from which start-up takes the interface colours.
// Texel coordinates count from the left and from the bottom row; a cell
// covers [s, s + w) by [t, t + h).
#pragma once

struct image_cell {
  const char* name;
  int image;  // 375 or 376
  int s, t, w, h;
};

// 375, 512 by 512.
constexpr image_cell kWidgetCells[] = {
    {"font, proportional", 375, 0, 0, 168, 55},
    {"font, fixed", 375, 168, 0, 168, 55},
    {"icon folder", 375, 34, 57, 12, 12},
    {"icon MDL", 375, 48, 57, 12, 12},
    {"icon PFL", 375, 62, 57, 12, 12},
    {"icon WPN", 375, 90, 57, 12, 12},
    {"icon SIT", 375, 104, 57, 12, 12},
    {"icon SMO", 375, 118, 57, 12, 12},
    {"icon RTE", 375, 132, 57, 12, 12},
    {"icon OBJ", 375, 146, 57, 12, 12},
    // Bars of BTN_frame1 by style. Styles 0 and 1 are 26 rows high from
    // row 487, one row past the top: that row repeats row 0 of the image.
    {"bar 0 menu bar", 375, 1, 487, 100, 26},
    {"bar 1 title separator", 375, 102, 487, 100, 26},
    {"bar 2 button", 375, 304, 486, 52, 26},
    {"bar 3 button pressed", 375, 304, 459, 52, 26},
    {"bar 4 progress track", 375, 112, 161, 28, 16},
    {"bar 5 progress fill", 375, 83, 161, 28, 16},
    {"bar 7 slider track", 375, 240, 242, 65, 24},
    {"bar 8 slider thumb", 375, 289, 219, 16, 16},
    {"bar 9 text field", 375, 262, 133, 51, 26},
    {"bar 10 popup button", 375, 357, 488, 68, 24},
    // Panels of BTN_frame2 by style.
    {"panel 11 window", 375, 1, 358, 100, 100},
    {"panel 12 sheet", 375, 102, 358, 100, 100},
    {"panel 13 group", 375, 203, 358, 100, 100},
    {"panel 14 help", 375, 304, 358, 100, 100},
    {"panel 15 dark", 375, 405, 358, 100, 100},
    {"panel 16 list", 375, 1, 289, 68, 68},
    {"panel 17 menu", 375, 70, 315, 42, 42},
    {"panel 18 light", 375, 113, 315, 42, 42},
    {"panel 19 dark small", 375, 440, 12, 44, 44},
    {"trough", 375, 102, 248, 20, 40},
    {"close box", 375, 120, 178, 18, 18},
    {"close box pressed", 375, 120, 197, 18, 18},
    {"field arrow down", 375, 83, 178, 14, 18},
    {"field arrow up", 375, 83, 197, 14, 18},
    {"check box", 375, 139, 178, 18, 18},
    {"check mark", 375, 139, 197, 18, 18},
    {"radio button", 375, 83, 123, 18, 18},
    {"radio mark", 375, 83, 142, 18, 18},
    {"submenu marker", 375, 158, 178, 18, 18},
    {"slider arrow up", 375, 83, 266, 18, 22},
    {"slider thumb", 375, 83, 239, 18, 26},
    {"slider arrow down", 375, 83, 216, 18, 22},
    {"slider knob", 375, 262, 267, 20, 22},
    {"tab selected", 375, 204, 486, 98, 26},
    {"tab", 375, 204, 459, 98, 26},
    {"folder button", 375, 208, 133, 26, 26},
};

// 376, 1010 by 764 (stored in rows of 1024). Image buttons have three
// looks stacked one texel apart: normal, hover (h + 1 lower), pressed.
struct button_cell {
  const char* label;
  int s, t, w, h;
};
constexpr button_cell kImageButtons[] = {
    {"DESTINATION", 513, 166, 126, 22}, {"INSTALL", 640, 166, 83, 22},
    {"EXIT", 780, 166, 51, 22},         {"BUY ONLINE", 822, 235, 116, 22},
    {"DISAGREE", 832, 166, 85, 22},     {"AGREE", 918, 166, 59, 22},
};
constexpr image_cell kPartsCells[] = {
    {"picture", 376, 644, 33, 128, 86},
    {"panel 20 card", 376, 774, 78, 41, 41},
};
// Icon i of the parts image: 64 by 64 at ((i % 8) * 64, (i / 8) * 64 + 66).
constexpr int kIconCount = 24;
constexpr int kIconSize = 64;
constexpr int icon_s(int i) { return (i % 8) * 64; }
constexpr int icon_t(int i) { return (i / 8) * 64 + 66; }

// Interface colours sampled at start-up: colour index and texel.
struct colour_texel {
  int index, s, t;
};
constexpr colour_texel kColourTexels[] = {
    {33, 319, 155}, {34, 319, 147}, {35, 319, 139}, {36, 319, 131}, {37, 319, 123},
    {39, 319, 115}, {40, 319, 107}, {41, 319, 99},  {42, 319, 91},  {43, 395, 115},
    {44, 319, 83},  {45, 319, 75},  {46, 319, 67},
};
