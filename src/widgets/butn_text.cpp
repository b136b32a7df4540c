#include "widgets/butn_text.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "draw/ogl_prims.h"
#include "draw/ogl_text.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/qz_mnw.h"
#include "widgets/butn.h"

namespace {

bool pointer_in(float x0, float y0, float x1, float y1) {
  return mnw.mouse_x >= x0 && mnw.mouse_x <= x1 && mnw.mouse_y >= y0 && mnw.mouse_y <= y1;
}

// The up and down arrow of one digit or wheel, a pair of cells of the
// widget image centred on x + 10 k + 6.
void draw_arrow_pair(float x, float y, int k) {
  const float cx = x + 10.0f * static_cast<float>(k) + 6.0f;
  BTN_util_element(cx, y - 10.0f, 90.0f, 187.0f, 7.0f, 9.0f, 0);  // down: y - 19 .. y - 1
  BTN_util_element(cx, y + 18.0f, 90.0f, 206.0f, 7.0f, 9.0f, 0);  // up: y + 9 .. y + 27
}

// The white bar under a number field's digit cells.
void draw_number_bar(float x, float y, int digits) {
  BTN_frame1(9, x + 5.0f * static_cast<float>(digits) - 1.0f, y + 3.0f,
             10.0f * static_cast<float>(digits) + 15.0f, 0);
}

// The labels either side of a number field and its value.
void draw_number_labels_and_value(float x, float y, float value, int digits, int decimals,
                                  const std::string& main, const std::string& side) {
  BTN_util_draw_label(x - 12.0f, y, 0, main, 0);
  BTN_util_draw_label(x + 10.0f * static_cast<float>(digits) + 12.0f, y, 2, side, 0);
  OGL_number(44, x + 4.0f, y, value, digits, decimals, 102);
}

// A float copy of an int, the field run on it, and the copy written back
// truncated toward zero and held within the int's range.
int to_int(float f) {
  if (std::isnan(f)) return 0;
  if (f >= 2147483647.0f) return INT_MAX;
  if (f <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(f);
}

}  // namespace

// ======================================================================
// Text fields
// ======================================================================

bool in_text_field(float px, float py, float x, float y, int max_len) {
  return px >= x && px <= x + 6.0f * static_cast<float>(max_len) && py >= y && py <= y + 8.0f;
}

int BTN_enterstring(float x, float y, std::string* text, int max_len, int field_id,
                    std::string label) {
  if (max_len < 0) max_len = 0;
  std::string main, side, help;
  BTN_expand_label(label, &main, &side, &help);
  const float len = static_cast<float>(max_len);
  BTN_frame1(9, x + 3.0f * len - 2.0f, y + 3.0f, 6.0f * len + 10.0f, 0);
  BTN_util_draw_label(x - 12.0f, y, 0, main, 0);
  BTN_util_draw_label(x + 6.0f * len + 6.0f, y, 2, side, 0);
  OGL_string(44, x, y, *text, 9999.0f, 100);

  // A negative id is never focused: it would otherwise follow the typing
  // whenever no field has the focus (-1).
  const bool focused = field_id >= 0 && mnw.text_focus == field_id;
  if (in_text_field(mnw.mouse_x, mnw.mouse_y, x, y, max_len)) {
    stls[1803] = help;
    if (mnw.click_down && !focused && field_id >= 0) {
      mnw.text_focus = field_id;
      text->clear();
      stl_input.clear();
      return 1;
    }
  }
  if (focused) {
    // The cursor stands right after the text drawn above, which is the one
    // copied in the frame before.
    const float cx = x + static_cast<float>(text_width(*text, 100)) + 1.0f;
    OGL_line(44, mnw.blink, cx, y + 6.5f, cx, y - 0.5f);
    if (stl_input.size() > static_cast<size_t>(max_len)) stl_input.resize(max_len);
    *text = stl_input;
  }
  return 0;
}

int BTN_enterstring(float x, float y, char* text, int max_len, int field_id, std::string label) {
  // The buffer holds at most kTextFieldBufSize - 1 characters and its
  // terminating zero; a longer limit would let typing reach the fatal
  // "String too long!" of the copy back.
  if (max_len > kTextFieldBufSize - 1) max_len = kTextFieldBufSize - 1;
  std::string s(text, strnlen(text, kTextFieldBufSize - 1));
  const int r = BTN_enterstring(x, y, &s, max_len, field_id, label);
  stl_to_chr(s, text);
  return r;
}

// ======================================================================
// Number fields
// ======================================================================

float number_column_step(int digits, int decimals, int k) {
  return static_cast<float>(std::pow(10.0, digits - 1 - k) / std::pow(10.0, decimals));
}

float number_field_max(int digits, int decimals) {
  if (digits < 1) return 0.0f;
  return static_cast<float>((std::pow(10.0, digits) - 1.0) / std::pow(10.0, decimals));
}

float number_settle(float value, int decimals, float min, float max) {
  if (std::isnan(value)) value = min;
  if (value < min) value = min;
  if (value > max) value = max;
  const float p = static_cast<float>(std::pow(10.0, decimals));
  const float scaled = value * p;
  // From 2^23 on a float holds whole numbers only: nothing is left to round,
  // and adding the half would itself round to the next even number.
  if (!(std::fabs(scaled) < 8388608.0f)) return value;
  return round_half_away(scaled) / p;
}

int BTN_flt_range(float x, float y, float* value, int digits, int decimals, float min,
                  float max, std::string label) {
  std::string main, side, help;
  BTN_expand_label(label, &main, &side, &help);
  int changed = 0;
  const float right = x + 10.0f * static_cast<float>(digits);
  if (mnw.open_menu == -1 && pointer_in(x, y - 18.0f, right, y + 24.0f)) {
    if (pointer_in(x, y - 2.0f, right, y + 8.0f)) stls[1803] = help;
    if (mnw.click_down) {
      // Columns are tested one by one: a press on the line between two
      // columns steps both.
      for (int k = 0; k < digits && k < 10; ++k) {
        const float c0 = x + 10.0f * static_cast<float>(k);
        if (mnw.mouse_x < c0 || mnw.mouse_x > c0 + 10.0f) continue;
        const float step = number_column_step(digits, decimals, k);
        *value += mnw.mouse_y >= y + 3.0f ? step : -step;
        changed = 1;
      }
    }
  }
  *value = number_settle(*value, decimals, min, max);
  draw_number_bar(x, y, digits);
  for (int k = 0; k < digits; ++k) draw_arrow_pair(x, y, k);
  draw_number_labels_and_value(x, y, *value, digits, decimals, main, side);
  return changed;
}

int BTN_int_range(float x, float y, int* value, int digits, float min, float max,
                  std::string label) {
  float f = static_cast<float>(*value);
  const int r = BTN_flt_range(x, y, &f, digits, 0, min, max, label);
  *value = to_int(f);
  return r;
}

int BTN_dob_range(float x, float y, double* value, int digits, int decimals, float min,
                  float max, std::string label) {
  double d = *value;
  if (d > FLT_MAX) d = FLT_MAX;
  if (d < -FLT_MAX) d = -FLT_MAX;
  float f = static_cast<float>(d);
  const int r = BTN_flt_range(x, y, &f, digits, decimals, min, max, label);
  if (r == 1) *value = f;
  return r;
}

int BTN_flt(float x, float y, float* value, int digits, int decimals, int allow_negative,
            std::string label) {
  const float max = number_field_max(digits, decimals);
  return BTN_flt_range(x, y, value, digits, decimals, allow_negative ? -max : 0.0f, max, label);
}

int BTN_int(float x, float y, int* value, int digits, int allow_negative, std::string label) {
  float f = static_cast<float>(*value);
  const int r = BTN_flt(x, y, &f, digits, 0, allow_negative, label);
  *value = to_int(f);
  return r;
}

int BTN_flt_rangeij(float i, float j, float* value, int digits, int decimals, float min,
                    float max, std::string label) {
  return BTN_flt_range(75.0f * i + 75.0f - 10.0f * static_cast<float>(digits), 50.0f * j + 25.0f,
                       value, digits, decimals, min, max, label);
}

int BTN_fltij(float i, float j, float* value, int digits, int decimals, int allow_negative,
              std::string label) {
  return BTN_flt(75.0f * i + 75.0f - 10.0f * static_cast<float>(digits), 50.0f * j + 25.0f, value,
                 digits, decimals, allow_negative, label);
}

void BTN_display_number(float x, float y, float value, int digits, int decimals,
                        const std::string& label) {
  std::string main, side, help;
  BTN_expand_label(label, &main, &side, &help);
  draw_number_bar(x, y, digits);
  draw_number_labels_and_value(x, y, value, digits, decimals, main, side);
}

// ======================================================================
// Character wheels
// ======================================================================

int wheel_index(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == ' ') return 0;
  if (c >= '0' && c <= '9') return 1 + (c - '0');
  if (c >= 'A' && c <= 'Z') return 11 + (c - 'A');
  if (c == '-') return 37;
  return 1;
}

char wheel_symbol(int index) {
  index %= kWheelSymbols;
  if (index < 0) index += kWheelSymbols;
  if (index == 0) return ' ';
  if (index <= 10) return static_cast<char>('0' + index - 1);
  if (index <= 36) return static_cast<char>('A' + index - 11);
  return '-';
}

void BTN_chars(float x, float y, char* text, int count, std::string label) {
  std::string main, side, help;
  BTN_expand_label(label, &main, &side, &help);
  BTN_frame1(9, x + 5.0f * static_cast<float>(count) + 1.0f, y + 3.0f,
             10.0f * static_cast<float>(count) + 11.0f, 0);
  for (int k = 0; k < count; ++k) draw_arrow_pair(x, y, k);
  BTN_util_draw_label(x - 6.0f, y, 0, main, 0);
  for (int k = 0; k < count; ++k) {
    const float c0 = x + 10.0f * static_cast<float>(k);
    if (text[k] != '\0') OGL_string(44, c0 + 3.0f, y, std::string(1, text[k]), 9999.0f, 100);
    if (pointer_in(c0, y - 2.0f, c0 + 10.0f, y + 8.0f)) stls[1803] = help;
    if (mnw.click_down && pointer_in(c0, y - 18.0f, c0 + 10.0f, y + 24.0f)) {
      // Above goes back one symbol, below forward.
      const int dir = mnw.mouse_y >= y + 3.0f ? -1 : 1;
      text[k] = wheel_symbol(wheel_index(text[k]) + dir);
    }
  }
}
