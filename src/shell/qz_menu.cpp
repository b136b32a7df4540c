/*
 * Holds the global menu table: mode-1 clearing rebuilds it as kMenuCount menus, each emptied
 * through MACIBM_clear_menu; drawing does nothing yet.
 */
#include "shell/qz_menu.h"

std::vector<menu_struct> menu;

void MACIBM_clear_menus(int mode) {
  if (mode != 1) return;
  menu.clear();
  menu.resize(kMenuCount);
  for (int i = 0; i < kMenuCount; ++i) MACIBM_clear_menu(i);
}

void MACIBM_clear_menu(int index) {
  if (index < 0 || index >= static_cast<int>(menu.size())) return;
  menu_struct& m = menu[index];
  m.title.clear();
  m.parent = -1;
  m.x1 = m.y1 = m.x2 = m.y2 = 0;
  m.items.clear();
}

void MACIBM_draw_menus() {}
