// The menu table. In this program only the popup list (menu 1519) is ever
// filled; start-up empties the table to 1520 menus.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct item_struct {
  std::string text;
  int code = 0;
  bool korean = false;
  int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct menu_struct {
  std::string title;
  int parent = -1;
  int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::vector<item_struct> items;
};

constexpr int kMenuCount = 1520;
constexpr int kPopupMenu = 1519;

extern std::vector<menu_struct> menu;

// Mode 1: the table becomes 1520 empty menus; any other mode does nothing.
void MACIBM_clear_menus(int mode);
// Empties one menu: title, parent -1, box 0, no items.
void MACIBM_clear_menu(int index);
// Draws the open menu or popup list. Not drawn yet: menus come with their
// own unit.
void MACIBM_draw_menus();
