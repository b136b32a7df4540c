// The menu table: drop-down menus along the top of the design area and the
// reserved menu 1519, the popup list of the popup-list widget. In this
// program only the popup list is ever filled; start-up empties the table
// to 1520 menus.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct item_struct {
  std::string text;  // '-' first: separator; '=' first: shown, not choosable
  int code = 0;      // passed to APP_handlemenu when chosen
  bool korean = false;
  int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct menu_struct {
  std::string title;
  int parent = -1;  // -1 top-level, else the menu whose item opens this one
  int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::vector<item_struct> items;
};

constexpr int kMenuCount = 1520;
constexpr int kPopupMenu = 1519;
constexpr int kMaxMenuItems = 300;

extern std::vector<menu_struct> menu;
// The box of the open menu, computed while drawing it.
extern float m_x1, m_y1, m_x2, m_y2;

// Mode 1: the table becomes 1520 empty menus; any other mode does nothing.
void MACIBM_clear_menus(int mode);
// Empties one menu: title, parent -1, box 0, no items.
void MACIBM_clear_menu(int index);
// Removes all items of one menu.
void MACIBM_clear_items(int index);
// A top-level menu (parent code 0) or a submenu of item parent_code % 300
// of menu parent_code / 300.
void MACIBM_create_menu(int index, int parent_code, std::string title);
// Item `item` of a menu; lays out the menu's column.
void MACIBM_append_menu(int menu_index, int item, int code, std::string text, int ascii_only);
// Builds menus from a menu text file of the current language.
void MACIBM_read_menus(const std::string& folder, const std::string& file);
// Re-encodes a Korean menu text (numbers) into byte pairs, in place.
void char_string_to_int_string(std::string* text);
// Width of a menu text in design pixels.
float menu_dx(const std::string& text);
// Every menu and item is enabled.
int accept_menu(int index);
int accept_item(int index);

// Draws the open menu or popup list (the frame loop's step).
void MACIBM_draw_menus();

// The open menu's box (all 0 when no item has a text).
struct menu_box {
  float x1, y1, x2, y2;
};
menu_box open_menu_box(const menu_struct& m);
// The hovered item of a menu at the pointer (top row left out), or -1.
int hovered_item(const menu_struct& m, float mouse_x, float mouse_y);
// Splits an item text at its last '[' when that stands after the first
// character: left part and right-aligned part (empty when not split).
void split_item_text(const std::string& text, std::string* left, std::string* right);
