/*
 * Provides a movie recorder that records nothing: its frame and toggle calls are empty. Its
 * settings panel still edits the rate and the size, and its errors become fatal alerts carrying a
 * signed code.
 */
#include "shell/qtim.h"

#include "draw/ogl_prims.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "widgets/butn.h"
#include "widgets/butn_text.h"

qtim_class qtim;

qtim_class::qtim_class() : recording(0), movie_size(0), movie_rate(0.0f) {}
qtim_class::~qtim_class() {}
void qtim_class::mov_addframe() {}
void qtim_class::mov_toggle() {}
void mov_startrecord() {}
void mov_stoprecord() {}

void qtim_class::qtim_wind() {
  BTN_fillwin(1, 21);
  BTN_subwin(0, 15, -1, -1, -1, 296, "", &wx1, &wy1);
  BTN_flt_range(150, 415, &movie_rate, 2, 0, 10, 99, stls[528]);
  BTN_int_range(130, 365, &movie_size, 4, 160, 1024, stls[529]);
  if (recording) {
    OGL_string(46, 20, 285, stls[724], 600, 100);
  } else {
    OGL_string(46, 20, 285, stls[725], 600, 100);
    OGL_string(46, 20, 255, stls[726], 600, 100);
    OGL_string(46, 20, 245, stls[727], 600, 100);
  }
  // Five more text lines, stls[728] to stls[732], follow at fixed heights.
  const float ys[5] = {225, 195, 165, 125, 85};
  for (int i = 0; i < 5; ++i) OGL_string(46, 20, ys[i], stls[728 + i], 600, 100);
}

std::string mov_code_text(int code) {
  // The magnitude is taken as long and the sign is written separately: -5 gives "-5" and 0 gives
  // "+0".
  return (code >= 0 ? "+" : "-") + std::to_string(code >= 0 ? code : -static_cast<long>(code));
}

void mov_alert(std::string line1, std::string line2, const char* line3, int code) {
  MACIBM_ALERT(0, line1, line2, line3 ? line3 : "", mov_code_text(code), kAlertFatal);
}
