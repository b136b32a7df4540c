/*
 * Provides popup text lists, a vertical slider with arrow buttons, a horizontal fill slider, tabs
 * and a scrolling name list, each drawn for the current frame with the frames of butn.cpp and
 * driven by the shared mnw pointer state. A popup list works through the shell's menu table: a
 * press puts its id in active_popup_code, and while that matches, each call lays its items out in
 * menu[kPopupMenu]. When select_popup_code later equals the id, popup_menu_select becomes the
 * selection. Vertical sliders keep drag state between frames in slider_grabbed, indexed by the
 * caller's slider number, and BTN_big_name_list scrolls with one.
 */
#include "widgets/butn_lists.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "draw/ogl_prims.h"
#include "draw/ogl_text.h"
#include "foundation/xtim.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "widgets/butn.h"

// One drag flag per slider index: a press on the thumb sets it and releasing the button clears it.
int slider_grabbed[4] = {0, 0, 0, 0};

namespace {

// The repeat clock of held arrows: the 0.5 s timer flag.
constexpr int kRepeatTimer = 4;

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

float clamp_between(float v, float a, float b) {
  const float lo = std::min(a, b), hi = std::max(a, b);
  return v < lo ? lo : (v > hi ? hi : v);
}

bool pointer_in(float x0, float y0, float x1, float y1) {
  return mnw.mouse_x >= x0 && mnw.mouse_x <= x1 && mnw.mouse_y >= y0 && mnw.mouse_y <= y1;
}

// Menu fields are 16-bit; positions are cut toward zero first.
int16_t cut16(float v) { return static_cast<int16_t>(static_cast<int>(v)); }

}  // namespace

// ======================================================================
// Popup list
// ======================================================================

int textlist_id(float x, float y) { return static_cast<int>(y * 1024.0f + x); }

// Items are split at '-' from one empty item, so "Low-High" gives "Low" and "High" and a leading
// '-' gives an empty first item; any '|' returns 1 at once.
int textlist_items(const std::string& texts, std::vector<std::string>* items) {
  items->assign(1, std::string());
  for (char c : texts) {
    if (c == '|') return 1;
    if (c == '-')
      items->emplace_back();
    else
      items->back() += c;
    // The check runs after each character, so reaching kTextlistMaxItems separators returns 2 even
    // with nothing after the last one.
    if (static_cast<int>(items->size()) - 1 >= kTextlistMaxItems) return 2;
  }
  return 0;
}

int BTN_textlist(float x, float y, int* selection, std::string texts, std::string label) {
  std::string main, side, help;
  BTN_expand_label(label, &main, &side, &help);

  std::vector<std::string> items;
  switch (textlist_items(texts, &items)) {
    case 1:
      MACIBM_ALERT(0, "Found | char in text string!", texts, "", label, kAlertFatal);
      return 0;
    case 2:
      MACIBM_ALERT(0, "BTN_text_list overflow!", texts, "", label, kAlertFatal);
      return 0;
    default:
      break;
  }
  const int n = static_cast<int>(items.size()) - 1;
  *selection = clamp_int(*selection, 0, n);

  int maxw = 0;
  for (const std::string& t : items) maxw = std::max(maxw, text_width(t, 100));
  const float half = static_cast<float>(maxw) * 0.5f;

  BTN_frame1(10, x + 10.0f, y + 5.0f, static_cast<float>(maxw) + 28.0f, 0);
  BTN_util_draw_label(x - half - 5.0f, y, 0, main, 0);
  BTN_util_draw_label(x + half + 25.0f, y, 2, side, 0);

  // The list takes a press on its button even while another menu is open:
  // that is how one popup hands over to the next.
  const int id = textlist_id(x, y);
  const bool over = pointer_in(x - half - 5.0f, y - 2.0f, x + half + 25.0f, y + 8.0f);
  // Only a press while the popup is not already this list's claims it.
  if (mnw.click_down && id != active_popup_code && over) active_popup_code = id;

  int result = 0;
  // select_popup_code is cleared once read, so a choice is applied in one frame only, replacing
  // the clamped selection.
  if (id == select_popup_code) {
    *selection = clamp_int(popup_menu_select, 0, n);
    select_popup_code = 0;
    result = 1;
  }

  if (id == active_popup_code) {
    // Lay the popup out over the button, the selected item on the button's
    // text line; the shell draws it once the screen is finished.
    const int s = *selection;
    mnw.open_menu = kPopupMenu;
    menu_struct& m = menu[kPopupMenu];
    m.parent = -1;
    m.x1 = cut16(x - half - 3.0f);
    // Item i's row starts 12 (s - i) pixels above y, so the selected item lies on the button's
    // line. With n = 3 and s = 1, items 0–3 start at y + 12, y, y - 12 and y - 24.
    m.y1 = cut16(y - 12.0f * static_cast<float>(n - s) - 4.0f);
    m.x2 = static_cast<int16_t>(m.x1 + maxw + 8);
    m.y2 = static_cast<int16_t>(m.y1 + 12 * n + 14);
    m.items.clear();
    int lowest = 384, highest = 384;
    for (int i = 0; i <= n; ++i) {
      item_struct it;
      it.text = items[static_cast<size_t>(i)];
      it.korean = false;
      it.x1 = m.x1;
      it.x2 = m.x2;
      const float row = y - 12.0f * static_cast<float>(i - s);
      it.y1 = cut16(row);
      it.y2 = cut16(row + 12.0f);
      lowest = std::min<int>(lowest, it.y1);
      highest = std::max<int>(highest, it.y2);
      m.items.push_back(it);
    }
    // A popup that sticks out of the window moves one row a frame until it
    // fits, by moving the selection the popup is centred on.
    int nudged = s;
    // Raising the selection lifts every row by 12 pixels and lowering it drops them, which is how
    // the popup is moved.
    if (lowest < 0) ++nudged;
    if (highest > mnw.y_res) --nudged;
    *selection = clamp_int(nudged, 0, n);
    return result;
  }

  const std::string& shown = items[static_cast<size_t>(*selection)];
  const float w = static_cast<float>(text_width(shown, 100));
  OGL_string(37, x - w * 0.5f, y, shown, 9999.0f, 100);
  if (over) stls[1803] = help;
  return result;
}

// ======================================================================
// Sliders and tabs
// ======================================================================

float vert_slider_thumb(float y_bottom, float y_top, int min, int max, int value) {
  // The thumb runs from 10 below y_top at min to 9 above y_bottom at max. With y 0–100 and range
  // 0–10, value 5 lands at 90 + 5 × (9 − 90) / 10 = 49.5.
  const float top = y_top - 10.0f, bottom = y_bottom + 9.0f;
  if (top == bottom || max <= min) return (top + bottom) * 0.5f;
  const float pos = top + static_cast<float>(value - min) * (bottom - top) /
                              static_cast<float>(max - min);
  return clamp_between(pos, top, bottom);
}

int BTN_vert_slider(int slider, float x, float y_bottom, float y_top, int min, int max,
                    int* value) {
  BTN_frame0(6, x, (y_top + y_bottom) * 0.5f, y_top - y_bottom);
  if (max <= min) return 0;
  const float pos = vert_slider_thumb(y_bottom, y_top, min, max, *value);
  // The index is checked before slider_grabbed is touched; one outside 0 to kSliderCount - 1
  // raises the alert.
  if (slider < 0 || slider >= kSliderCount) {
    MACIBM_ALERT(0, "Too many sliders!", "", "", "", kAlertFatal);
    return 0;
  }
  int& grabbed = slider_grabbed[slider];

  const bool in_column = mnw.mouse_x >= x - 11.0f && mnw.mouse_x <= x + 11.0f;
  // The grab test uses mouse_held, not click_down, so moving onto the thumb with the button down
  // also takes it.
  if (!mnw.mouse_held)
    grabbed = 0;
  else if (in_column && mnw.mouse_y >= pos - 11.0f && mnw.mouse_y <= pos + 11.0f)
    grabbed = 1;

  if (grabbed) {
    // The thumb follows the pointer over a slightly longer run than it is
    // drawn on, so both ends can be reached.
    const float a = y_top - 11.0f, b = y_bottom + 11.0f;
    float v;
    if (a == b) {
      v = (static_cast<float>(min) + static_cast<float>(max)) * 0.5f;
    } else {
      v = static_cast<float>(min) +
          (mnw.mouse_y - a) * static_cast<float>(max - min) / (b - a);
      v = clamp_between(v, static_cast<float>(min), static_cast<float>(max));
    }
    *value = static_cast<int>(v);
  } else if (mnw.click_down || (mnw.mouse_held_long && xtim.on_timer[kRepeatTimer])) {
    if (in_column) {
      const float my = mnw.mouse_y;
      // The 20-pixel zone above the trough steps toward min and the one below toward max; a press
      // inside the trough pages by 10 toward the pointer's side of the thumb.
      if (my >= y_top && my <= y_top + 20.0f) *value -= 1;
      if (my >= y_bottom - 20.0f && my <= y_bottom) *value += 1;
      if (my >= y_bottom && my <= y_top) *value += (my >= pos) ? -10 : 10;
    }
  }
  *value = clamp_int(*value, min, max);

  const int color = grabbed ? 46 : 0;
  BTN_util_element(x, y_top + 8.0f, 92.0f, 277.0f, 9.0f, 11.0f, color);
  BTN_util_element(x, pos, 92.0f, 252.0f, 9.0f, 13.0f, color);
  BTN_util_element(x, y_bottom - 10.0f, 92.0f, 227.0f, 9.0f, 11.0f, color);
  return grabbed;
}

float horz_fill_length(float f) { return 2.0f * std::trunc(std::trunc(f) * 0.5f + 0.5f); }

float horz_caption_x(float x, float width, const std::string& text) {
  const float tw = static_cast<float>(text_width(text, 100));
  // A caption of only digits and signs is right-aligned 3 pixels inside the end; any other is
  // centred, 5 pixels right of the middle.
  const bool numeric =
      !text.empty() && text.find_first_not_of("0123456789-+") == std::string::npos;
  return numeric ? x + width - tw - 3.0f : x + width * 0.5f - tw * 0.5f + 5.0f;
}

int BTN_horz_slider(float x, float y, float width, int fill_color, float min, float max,
                    float* value, int draggable, std::string label, std::string text) {
  std::string main, side, help;
  BTN_expand_label(label, &main, &side, &help);
  // A range narrower than 0.01 is widened by moving max, or min when min is not below max; equal
  // bounds thus become a reversed range, which lo and hi below allow for.
  if (min < max && max < min + 0.01f)
    max = min + 0.01f;
  else if (min >= max && min < max + 0.01f)
    min = max + 0.01f;

  BTN_frame1(7, x + width * 0.5f, y, width, 0);
  BTN_util_draw_label(x - 8.0f, y, 0, main, 0);
  BTN_util_draw_label(x + width + 8.0f, y, 2, side, 0);
  if (pointer_in(x, y - 7.0f, x + width, y + 7.0f)) stls[1803] = help;

  if (!text.empty()) OGL_string(42, horz_caption_x(x, width, text), y + 10.0f, text, 9999.0f, 100);

  // The fill shows the value the frame started with.
  const float f = (min == max) ? width * 0.5f
                               : clamp_between((*value - min) * width / (max - min), 0.0f, width);

  int result = 0;
  const float lo = std::min(min, max), hi = std::max(min, max);
  // Dragging needs only a held button inside a 10-pixel margin around the bar; no grab is kept
  // between frames.
  if (draggable && mnw.mouse_held &&
      pointer_in(x - 10.0f, y - 10.0f, x + width + 10.0f, y + 10.0f)) {
    *value = (width == 0.0f) ? (lo + hi) * 0.5f
                             : clamp_between(lo + (mnw.mouse_x - x) * (hi - lo) / width, lo, hi);
    result = 1;
  }

  if (fill_color != 12 && f > 0.0f) {
    const float len = horz_fill_length(f);
    BTN_frame1(8, x + len * 0.5f, y + 4.0f, len, fill_color);
  }

  if (draggable) {
    const float kx = (lo == hi) ? x + width * 0.5f
                                : clamp_between(x + (*value - lo) * width / (hi - lo), x,
                                                x + width);
    BTN_util_element(kx, y + 2.0f, 272.0f, 278.0f, 10.0f, 11.0f, 0);
  }
  return result;
}

int BTN_tab(int column, int row, int* current, int value, std::string label) {
  // Tabs are 88 pixels apart from x 53, rows 32 apart down from 38 below the top; the hit zone
  // reaches 50 pixels left of the centre but 40 right.
  const float xc = 88.0f * static_cast<float>(column) + 53.0f;
  const float yc = mnw.win_dy - 38.0f - 32.0f * static_cast<float>(row);
  int result = 0;
  if (mnw.click_down && pointer_in(xc - 50.0f, yc - 13.0f, xc + 40.0f, yc + 13.0f)) {
    *current = value;
    result = 1;
  }
  const bool selected = *current == value;
  BTN_util_element(xc, yc, 253.0f, selected ? 499.0f : 472.0f, 49.0f, 13.0f, 0);
  OGL_string(selected ? 40 : 41, xc - 35.0f, yc - 4.0f, label, 9999.0f, 100);
  return result;
}

// ======================================================================
// Scrolling name list
// ======================================================================

int name_list_icon_column(int file_type) {
  switch (file_type) {
    case 1: return 34;    // folder
    case 3: return 48;    // .MDL
    case 4: return 62;    // .PFL
    case 5: return 90;    // .WPN
    case 9: return 104;   // .SIT
    case 10: return 118;  // .SMO
    case 12: return 132;  // .RTE
    case 7: return 146;   // .OBJ
    default: return -1;
  }
}

// Half the visible rows at 10 pixels a row: h 220 gives 10, so rows -10 to 10 show 21 entries.
int name_list_half_rows(float h) { return static_cast<int>(h * 0.05f - 1.0f); }

int BTN_big_name_list(int type, int slider_index, float x, float y, float width, float height,
                      int* centre, int* hover, int first, int last, std::string* /*name*/,
                      std::string (*name_of)(int)) {
  const float X = round_half_away(x), Y = round_half_away(y);
  const float W = width <= 0.0f ? 280.0f : width;
  const float H = height <= 0.0f ? 220.0f : height;
  BTN_frame2(16, X, Y - H * 0.5f, W, H, "");
  if (last < first) return 0;

  // The slider moves centre directly; its min lies at the top, matching lower entries being drawn
  // higher.
  if (last > first) BTN_vert_slider(slider_index, X + W + 16.0f, Y - H * 0.5f, Y + H * 0.5f,
                                    first, last, centre);

  int result = 0;
  if (pointer_in(X, Y - H * 0.5f, X + W, Y + H * 0.5f)) {
    *centre -= mnw.wheel_delta;
    mnw.wheel_delta = 0;
    // The row under the pointer: 23 pixels above Y rounds to n = 2, so hover is centre - 2.
    const int n = static_cast<int>(round_half_away((mnw.mouse_y - Y) * 0.1f));
    *hover = *centre - n;
    if (mnw.click_down) {
      *centre = *hover;
      result = 1;
    }
  }

  const int rows = name_list_half_rows(H);
  for (int i = -rows; i <= rows; ++i) {
    const int e = *centre + i;
    if (e < first || e > last) continue;
    const bool listing = type == kNameListFolders || type == kNameListFiles ||
                         type == kNameListListing;
    // The type is checked only for a row in range, so an empty or scrolled-out list never alerts.
    if (!listing && type != kNameListFunction) {
      MACIBM_ALERT(0, "Bad big_name_list type!", "", "", "", kAlertFatal);
      return 0;
    }
    // A caller's range can reach past the listing table; those rows stay
    // empty rather than read outside it.
    if (listing && (e < 0 || e >= kListSlots)) continue;
    const float yr = Y - 10.0f * static_cast<float>(i);
    const std::string text = listing ? g_file[e] : (name_of ? name_of(e) : std::string());
    OGL_string(44, X + 20.0f, yr - 3.0f, text, 9999.0f, 100);
    if (listing) {
      const int s = name_list_icon_column(g_file_type[e]);
      if (s >= 0)
        BTN_util_element(X + 10.0f, yr, static_cast<float>(s) + 6.0f, 63.0f, 6.0f, 6.0f, 0);
    }
    if (e == *hover) OGL_fillrect(12, 0.25f, X + 18.0f, yr - 5.0f, W - 22.0f, 10.0f);
  }
  OGL_framerect(44, 1.0f, X + 18.0f, Y - 5.0f, W - 22.0f, 10.0f);

  *centre = clamp_int(*centre, first, last);
  *hover = clamp_int(*hover, first, last);
  return result;
}
