#include "widgets/butn.h"

#include "shell/qz_mnw.h"

void BTN_frame1(int, float, float, float, int) {}
void BTN_frame2(int, float, float, float, float, const std::string&) {}

int BTN_zap_boxes(int) {
  return (mnw.click_down && in_close_box(mnw.mouse_x, mnw.mouse_y, mnw.win_dx, mnw.win_dy)) ? 1
                                                                                            : 0;
}
