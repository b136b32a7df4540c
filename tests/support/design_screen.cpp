/*
 * Swaps mnw for a 1024 by 768, scale 1 screen without menus, and later puts the saved state back.
 */
#include "support/design_screen.h"

#include "shell/qz_menu.h"

mnw_struct design_screen_reset() {
  const mnw_struct saved = mnw;
  mnw = mnw_struct{};
  mnw.x_res = 1024;
  mnw.y_res = 768;
  mnw.pix_scale = 1.0f;
  MACIBM_clear_menus(1);
  return saved;
}

void design_screen_restore(const mnw_struct& saved) {
  mnw = saved;
  menu.clear();
}
