#include "shell/qz_menu.h"

#include "draw/ogl_prims.h"
#include "foundation/qz_string.h"
#include "foundation/xmap.h"
#include "shell/alert.h"
#include "shell/qz_mnw.h"
#include "widgets/butn.h"

std::vector<menu_struct> menu;
float m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0;

namespace {

constexpr int kKorean = 6;
// Left edge of the next top-level title in the menu bar.
float g_bar_x = 0.0f;

int byte_width(unsigned char c) {
  switch (c) {
    case ',': case '.':
      return 2;
    case '!': case '\'': case ':': case ';': case 'I': case 'i': case 'l': case '`': case 0xFB:
      return 3;
    case ' ': case '(': case ')': case '*': case '[': case ']': case 'f': case 'r': case 't':
    case '|':
      return 4;
    case '$': case '/': case '?': case 'E': case 'F': case 'J': case 'L': case 'S': case 'c':
    case 'j': case 'k': case 's':
      return 5;
    case '+': case '-': case '=': case '\\': case '^': case '_': case 'B': case 'K': case 'P':
    case 'R': case 'Z': case 'a': case 'b': case 'd': case 'e': case 'g': case 'h': case 'n':
    case 'o': case 'p': case 'q': case 'u': case 'v': case 'x': case 'y': case 'z': case 0xBF:
    case 0xC1: case 0xC9: case 0xCD: case 0xD1: case 0xD3: case 0xDA: case 0xE1: case 0xE9:
    case 0xED: case 0xF1: case 0xF3: case 0xFA:
      return 6;
    case '<': case '>': case 'A': case 'C': case 'D': case 'G': case 'H': case 'N': case 'T':
    case 'U': case 'V': case 'X': case 'Y':
      return 7;
    case '#': case '%': case '&': case 'O': case 'Q': case 'm': case 'w':
      return 8;
    case '@': case 'M': case 'W':
      return 9;
    default:
      return (c >= '0' && c <= '9') ? 6 : 0;
  }
}

int16_t cut(float v) { return static_cast<int16_t>(static_cast<int>(v)); }

bool in_table(int index) { return index >= 0 && index < static_cast<int>(menu.size()); }

bool choosable(const item_struct& it) {
  return !it.text.empty() && it.text[0] != '-' && it.text[0] != '=';
}

// Splits a menu file line into its leading number and the rest after the
// blanks that follow it. A line without a blank is all number.
void split_code(const std::string& line, int* code, std::string* rest) {
  const size_t blank = line.find_first_of(" \t");
  *code = str_to_int(line.substr(0, blank));
  rest->clear();
  if (blank == std::string::npos) return;
  const size_t text = line.find_first_not_of(" \t", blank);
  if (text != std::string::npos) *rest = line.substr(text);
}

}  // namespace

float menu_dx(const std::string& text) {
  if (mnw.lang == kKorean) return 8.0f * static_cast<float>(text.size());
  int w = 0;
  for (unsigned char c : text) w += byte_width(c);
  return static_cast<float>(w);
}

int accept_menu(int) { return 1; }
int accept_item(int) { return 1; }

void MACIBM_clear_menus(int mode) {
  if (mode != 1) return;
  menu.clear();
  menu.resize(kMenuCount);
  for (int i = 0; i < kMenuCount; ++i) MACIBM_clear_menu(i);
}

void MACIBM_clear_menu(int index) {
  if (!in_table(index)) return;
  menu_struct& m = menu[index];
  m.title.clear();
  m.parent = -1;
  m.x1 = m.y1 = m.x2 = m.y2 = 0;
  m.items.clear();
}

void MACIBM_clear_items(int index) {
  if (in_table(index)) menu[index].items.clear();
}

void MACIBM_create_menu(int index, int parent_code, std::string title) {
  if (index < 0 || index >= kMenuCount || !in_table(index)) {
    MACIBM_ALERT(0, "Menu index out of range in create_menu!", "", "", title, kAlertFatal);
    return;
  }
  if (title.size() > 40) title.resize(40);
  menu_struct& m = menu[index];
  m.title = title;
  m.parent = -1;
  if (parent_code != 0) {
    const int parent = parent_code / kMaxMenuItems, item = parent_code % kMaxMenuItems;
    m.parent = parent;
    m.x1 = m.y1 = m.x2 = m.y2 = 0;
    if (in_table(parent) && item >= 0 && item < static_cast<int>(menu[parent].items.size())) {
      const item_struct& it = menu[parent].items[item];
      m.x1 = it.x1;
      m.y1 = it.y1;
      m.x2 = it.x2;
      m.y2 = it.y2;
    }
    return;
  }
  if (index == 0) g_bar_x = 0.0f;
  m.x1 = cut(g_bar_x);
  g_bar_x += menu_dx(title) + 30.0f;
  m.x2 = cut(g_bar_x);
  m.y1 = cut(mnw.area_y + 750.0f);
  m.y2 = cut(mnw.area_y + 768.0f);
  g_bar_x = m.x2;
}

void MACIBM_append_menu(int menu_index, int item, int code, std::string text, int ascii_only) {
  if (item < 0 || menu_index < 0) return;
  if (menu_index >= kMenuCount || !in_table(menu_index)) {
    MACIBM_ALERT(0, "Menu index out of range in append_menu!", "", "", text, kAlertFatal);
    return;
  }
  if (item >= kMaxMenuItems) {
    MACIBM_ALERT(0, "Item index out of range in append_menu!", "", "", text, kAlertFatal);
    return;
  }
  if (text.size() > 39) {
    MACIBM_ALERT(0, "Menu name too long in append_menu!", "", "", text, kAlertFatal);
    return;
  }
  menu_struct& m = menu[menu_index];
  if (static_cast<int>(m.items.size()) <= item) m.items.resize(static_cast<size_t>(item) + 1);
  item_struct& it = m.items[static_cast<size_t>(item)];
  it.text = text;
  it.code = code;
  it.korean = (mnw.lang == kKorean && ascii_only == 0);

  int h = it.korean ? 14 : 12;
  if (!text.empty() && text[0] == '-') h = 2;
  if (item == 0) {
    if (m.parent == -1) {
      it.y1 = cut(static_cast<float>(m.y1 - h));
      it.y2 = m.y1;
    } else {
      it.y1 = m.y1;
      it.y2 = m.y2;
    }
  } else {
    const item_struct& prev = m.items[static_cast<size_t>(item) - 1];
    it.y1 = cut(static_cast<float>(prev.y1 - h));
    it.y2 = prev.y1;
  }

  float width = 0.0f;
  for (int k = 0; k <= item; ++k) {
    const float w = menu_dx(m.items[static_cast<size_t>(k)].text) + 30.0f;
    if (w > width) width = w;
  }
  for (int k = 0; k <= item; ++k) {
    item_struct& e = m.items[static_cast<size_t>(k)];
    e.x1 = m.x1;
    e.x2 = cut(static_cast<float>(m.x1) + width);
  }
}

void char_string_to_int_string(std::string* text) {
  if (text->empty() || (*text)[0] == '-' || (*text)[0] == '=') return;
  std::string out;
  const std::string& s = *text;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    int value = 0;
    for (int taken = 0; taken < 3 && i < s.size() && s[i] != ' '; ++taken, ++i) {
      const char c = s[i];
      const int v = c == '+' ? 1 : c == '-' ? -1 : (c >= '0' && c <= '9') ? c - '0' : 0;
      value = value * 10 + v;
    }
    if (value < 0) continue;
    out += static_cast<char>(value / 127 + 1);
    out += static_cast<char>(value % 127 + 1);
  }
  *text = out;
}

void MACIBM_read_menus(const std::string& folder, const std::string& file) {
  MACIBM_clear_menus(2);
  static const char* const kLanguageFolders[7] = {
      "menus:english:", "menus:french:",    "menus:german:", "menus:italian:",
      "menus:spanish:", "menus:portugese:", "menus:korean:"};
  std::string path = folder;
  if (mnw.lang >= 0 && mnw.lang <= 6) path += kLanguageFolders[mnw.lang];
  path += file;

  xmap_class f(path);
  static const int kVersions[] = {1, 0};
  if (!f.start || !f.check_file(kFileText, kVersions, nullptr, nullptr)) {
    MACIBM_ALERT(0, "Cannot open file!", path, "Trash this copy and re-install Velkaro.", "",
                 kAlertFatal);
    return;
  }

  // One line at a time; false at the end of the data.
  const unsigned char* p = f.cursor;
  auto next_line = [&](std::string* line) {
    if (p >= f.end) return false;
    const unsigned char* q = p;
    while (q < f.end && *q != '\n' && *q != '\r' && *q != 0) ++q;
    line->assign(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
    if (q < f.end && *q == '\r') ++q;
    if (q < f.end && *q == '\n') ++q;
    else if (q < f.end && *q == 0) ++q;
    p = q;
    return true;
  };

  const bool korean = mnw.lang == kKorean;
  std::string line, text;
  int code = 0;
  for (int k = 0; k < kMenuCount; ++k) {
    if (!next_line(&line) || line.empty()) break;
    split_code(line, &code, &text);
    if (korean) char_string_to_int_string(&text);
    MACIBM_create_menu(k, code, text);
    bool more = true;
    for (int j = 0;; ++j) {
      if (!next_line(&line) || line.empty()) {
        more = false;  // an empty line or the end of the data ends the file
        break;
      }
      if (line == "-") break;
      split_code(line, &code, &text);
      if (korean) char_string_to_int_string(&text);
      MACIBM_append_menu(k, j, code, text, 0);
    }
    if (!more) break;
  }
}

// ======================================================================
// Drawing
// ======================================================================

menu_box open_menu_box(const menu_struct& m) {
  menu_box b{9999.0f, 9999.0f, 0.0f, 0.0f};
  bool any = false;
  for (const item_struct& it : m.items) {
    if (it.text.empty()) continue;
    any = true;
    if (it.x1 < b.x1) b.x1 = it.x1;
    if (it.y1 < b.y1) b.y1 = it.y1;
    if (it.x2 > b.x2) b.x2 = it.x2;
    if (it.y2 > b.y2) b.y2 = it.y2;
  }
  if (!any) b = {0.0f, 0.0f, 0.0f, 0.0f};
  return b;
}

int hovered_item(const menu_struct& m, float mx, float my) {
  int hit = -1;
  for (size_t k = 0; k < m.items.size(); ++k) {
    const item_struct& it = m.items[k];
    if (!choosable(it)) continue;
    if (it.x1 <= mx && mx <= it.x2 && it.y1 <= my && my <= it.y2 - 1) hit = static_cast<int>(k);
  }
  return hit;
}

void split_item_text(const std::string& text, std::string* left, std::string* right) {
  const size_t b = text.rfind('[');
  if (b != std::string::npos && b > 0) {
    *left = text.substr(0, b);
    *right = text.substr(b);
  } else {
    *left = text;
    right->clear();
  }
}

void MACIBM_draw_menus() {
  const int om = mnw.open_menu;
  if (om < 0 || !in_table(om)) return;
  const int bar_charset = mnw.lang == kKorean ? 103 : 100;

  if (om != kPopupMenu) {
    BTN_frame1(0, static_cast<float>(mnw.x_res) * 0.5f, 759.0f + mnw.area_y,
               static_cast<float>(mnw.x_res), 0);
    for (const menu_struct& m : menu)
      if (!m.title.empty() && m.parent == -1)
        OGL_string(37, m.x1 + 10.0f, m.y1 + 6.0f, m.title, 2500.0f, bar_charset);
  }

  const menu_struct& m = menu[om];
  const menu_box b = open_menu_box(m);
  m_x1 = b.x1;
  m_y1 = b.y1;
  m_x2 = b.x2;
  m_y2 = b.y2;
  const int hover = hovered_item(m, mnw.mouse_x, mnw.mouse_y);

  BTN_frame2(17, m_x1, m_y1, m_x2 - m_x1, m_y2 - m_y1, "");
  if (m.parent == -1)
    OGL_fillrect(35, 0.25f, m.x1, m.y1, static_cast<float>(m.x2 - m.x1),
                 static_cast<float>(m.y2 - m.y1));
  if (hover >= 0) {
    const item_struct& h = m.items[static_cast<size_t>(hover)];
    OGL_fillrect(35, 0.25f, h.x1, h.y1, static_cast<float>(h.x2 - h.x1),
                 static_cast<float>(h.y2 - h.y1));
  }

  // Column dividers where an item starts a new column.
  for (size_t i = 1; i < m.items.size(); ++i) {
    const item_struct& it = m.items[i];
    if (it.text.empty() || it.x1 == m.items[i - 1].x1) continue;
    OGL_line(34, 1.0f, it.x1 - 1.0f, m_y1 - 1.0f, it.x1 - 1.0f, m_y2);
    OGL_line(36, 1.0f, it.x1, m_y2, it.x1, m_y1 - 1.0f);
  }

  const float text_x = om == kPopupMenu ? 3.0f : 18.0f;
  for (const item_struct& it : m.items) {
    if (it.text.empty()) continue;
    if (it.text[0] == '-') {
      OGL_line(34, 1.0f, it.x1, it.y1 + 1.0f, it.x2 - 1.0f, it.y1 + 1.0f);
      OGL_line(36, 1.0f, it.x1, it.y1, it.x2 - 1.0f, it.y1);
      continue;
    }
    const int charset = it.korean ? 103 : 100;
    std::string left, right;
    split_item_text(it.text, &left, &right);
    OGL_string(37, it.x1 + text_x, it.y1 + 3.0f, left, 2500.0f, charset);
    if (!right.empty())
      OGL_string(37, it.x2 - menu_dx(right) - 10.0f, it.y1 + 3.0f, right, 2500.0f, charset);
  }

  for (const menu_struct& sub : menu)
    if (sub.parent == om && &sub != &m)
      BTN_util_element(sub.x2 - 8.0f, sub.y1 + 6.0f, 167.0f, 187.0f, 9.0f, 9.0f, 0);
}
