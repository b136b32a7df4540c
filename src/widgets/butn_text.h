// Text fields, number fields and character wheels. Immediate like every
// widget: called each frame with the caller's variable, they draw at once
// in design pixels of the current sub-window (y up) and report this frame's
// press through their result or the variable. Labels split as
// "main|side{ help" (BTN_expand_label).
#pragma once
#include <string>

// ---- Text fields ---------------------------------------------------------

// One-line field showing *text from (x, y). A press in it gives it the
// keyboard focus (mnw.text_focus = field_id), empties the text and the
// typed text stl_input, and returns 1; while focused it copies stl_input,
// cut to max_len characters, into *text and draws a cursor. Else 0.
int BTN_enterstring(float x, float y, std::string* text, int max_len, int field_id,
                    std::string label);
// The same on a zero-terminated buffer of kTextFieldBufSize bytes; max_len
// is held to what the buffer can take.
constexpr int kTextFieldBufSize = 500;
int BTN_enterstring(float x, float y, char* text, int max_len, int field_id, std::string label);

// The press zone of a field: x to x + 6 max_len by y to y + 8, bounds
// included.
bool in_text_field(float px, float py, float x, float y, int max_len);

// ---- Number fields -------------------------------------------------------

// A number dialled digit by digit: a press above (at or above y + 3) or
// below a digit column adds or subtracts that column's step; only the first
// 10 columns react. The value is clamped to [min, max] and rounded to
// `decimals` places in every call. 1 when a digit was stepped this frame.
// Ignores presses while a menu is open.
int BTN_flt_range(float x, float y, float* value, int digits, int decimals, float min,
                  float max, std::string label);
// On an int (0 decimals), written back truncated toward zero every call.
int BTN_int_range(float x, float y, int* value, int digits, float min, float max,
                  std::string label);
// On a double; written back only in a frame that returns 1.
int BTN_dob_range(float x, float y, double* value, int digits, int decimals, float min,
                  float max, std::string label);
// Bounds implied by the digits: max is the largest value they can show,
// min is -max when allow_negative is set, else 0.
int BTN_flt(float x, float y, float* value, int digits, int decimals, int allow_negative,
            std::string label);
int BTN_int(float x, float y, int* value, int digits, int allow_negative, std::string label);
// Placed in grid cell (i, j) of 75 by 50 px, the digits ending at the
// cell's right edge.
int BTN_flt_rangeij(float i, float j, float* value, int digits, int decimals, float min,
                    float max, std::string label);
int BTN_fltij(float i, float j, float* value, int digits, int decimals, int allow_negative,
              std::string label);
// The field without arrows, help or input.
void BTN_display_number(float x, float y, float value, int digits, int decimals,
                        const std::string& label);

// The step of digit column k (0 the leftmost): 10^(digits-1-k) / 10^decimals.
float number_column_step(int digits, int decimals, int k);
// The largest value `digits` cells show with `decimals` of them after the
// point: (10^digits - 1) / 10^decimals; 0 for fewer than one digit.
float number_field_max(int digits, int decimals);
// Clamps to min, then to max (so max wins when min > max), then rounds
// half away from zero to `decimals` places. A NaN becomes min.
float number_settle(float value, int decimals, float min, float max);

// ---- Character wheels ----------------------------------------------------

// `count` wheels on text[0] .. text[count - 1], each stepping through
// blank, '0'-'9', 'A'-'Z', '-': a press above a character goes to the
// previous symbol, below to the next, wrapping. Does not look at menus.
void BTN_chars(float x, float y, char* text, int count, std::string label);

constexpr int kWheelSymbols = 38;
// Wheel index of a character: a lower-case letter counts as its upper-case
// letter, anything outside the set as '0' (index 1).
int wheel_index(char c);
// The symbol at an index, wrapped into 0 .. 37.
char wheel_symbol(int index);
