// The choice widgets: the popup list (drawn by the shell as menu 1519), the
// vertical scroll bar, the horizontal slider, tabs and the scrolling name
// list of the file dialogs. Immediate like the rest of the widget set: each
// call draws for this frame in design pixels of the current sub-window (y
// up) and reports through its result and the caller's variable.
#pragma once
#include <string>
#include <vector>

// ---- Popup list ----------------------------------------------------------

// A button showing item *selection of `texts` (items joined by '-'). A
// press on it opens the popup; the frame after an item was chosen there it
// takes the choice into *selection and returns 1. The label is split like
// the other widgets' labels.
int BTN_textlist(float x, float y, int* selection, std::string texts, std::string label);

// The id under which a list at (x, y) is known to the shell: the integer
// part of y * 1024 + x. 0 stands for none.
int textlist_id(float x, float y);
// Splits the items apart: 0 on success, 1 for a '|' in the texts, 2 for a
// 301st item. The items read so far are left in *items either way.
int textlist_items(const std::string& texts, std::vector<std::string>* items);
constexpr int kTextlistMaxItems = 300;

// ---- Sliders and tabs ----------------------------------------------------

// Vertical scroll bar on x between y_bottom and y_top over min..max; moves
// *value by its arrows, trough and thumb. Returns 1 while its thumb is held.
// Each scroll bar on screen at the same time needs its own index 0 to 3.
int BTN_vert_slider(int slider, float x, float y_bottom, float y_top, int min, int max,
                    int* value);
// Horizontal bar from x to x + width on line y with a fill of colour
// fill_color (12: no fill), a caption above it and, when draggable, a knob.
// Returns 1 in a frame in which dragging set *value.
int BTN_horz_slider(float x, float y, float width, int fill_color, float min, float max,
                    float* value, int draggable, std::string label, std::string text);
// Tab (column, row) of the tab grid at the top left of the sub-window;
// selected while *current equals value. A press sets *current = value and
// returns 1.
int BTN_tab(int column, int row, int* current, int value, std::string label);

// Held thumbs of the four vertical scroll bars; they last across frames.
extern int slider_grabbed[4];
constexpr int kSliderCount = 4;

// Where a scroll bar's thumb stands for a value: the value min sits at
// y_top - 10, max at y_bottom + 9.
float vert_slider_thumb(float y_bottom, float y_top, int min, int max, int value);
// The drawn length of a horizontal slider's fill of f pixels: whole pixels
// rounded to an even number, halves upward.
float horz_fill_length(float f);
// Where a horizontal slider's caption starts: numbers (digits, '-' and
// '+' only) end 3 pixels inside the bar's right end, other texts are
// centred 5 pixels right of its middle.
float horz_caption_x(float x, float width, const std::string& text);

// ---- Scrolling name list -------------------------------------------------

// List types: the folder chooser's and the open and save dialog's lists of
// the last folder listing, another listing-based one, and a list whose
// names come from the caller's function.
constexpr int kNameListFolders = 998;
constexpr int kNameListFiles = 999;
constexpr int kNameListListing = 993;
constexpr int kNameListFunction = 990;

// Entries first..last (none when last < first) in a box with its left edge
// at x and its vertical centre at y (width 280 and height 220 when 0 or
// less), the entry *centre in the middle row. *hover follows the pointer
// over the box. Returns 1 when a button went down over the box this frame;
// the pressed entry then becomes the centre one. `name` is not read;
// name_of gives the names of type 990.
int BTN_big_name_list(int type, int slider_index, float x, float y, float width, float height,
                      int* centre, int* hover, int first, int last, std::string* name,
                      std::string (*name_of)(int));

// The texel column where a file type's 12 by 12 icon starts (rows 57 to
// 69 of the widget image), or -1 for a type without an icon.
int name_list_icon_column(int file_type);
// The rows a list of height h shows on each side of the middle one.
int name_list_half_rows(float h);
