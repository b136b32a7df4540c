// Shared set-up of the image reader fuzz targets: the first input byte
// picks the load (type, bytes per pixel, flags, resolution), the rest is
// the file. Any alert is a finding: no file may reach one.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "draw/tman_scale.h"
#include "shell/alert.h"

namespace fuzz {

inline int g_res = 5;

struct load_choice {
  int load_type, bytes, filter;
};

inline void on_alert(const alert_record& r) {
  std::fprintf(stderr, "alert raised by an image file: %s / %s\n", r.lines[0].c_str(),
               r.lines[1].c_str());
  std::abort();
}

inline load_choice setup(uint8_t option) {
  static bool once = false;
  if (!once) {
    set_alert_hook(on_alert);
    tex_res_source = [] { return g_res; };
    key_color[0] = 255, key_color[1] = 0, key_color[2] = 255, key_color[3] = 0;
    once = true;
  }
  load_choice c;
  c.load_type = -100 - (option % 5);
  c.bytes = 1 + ((option / 5) % 4);
  c.filter = ((option & 0x80) ? kTexChromaKey : 0) | ((option & 0x40) ? kTexHalfRes : 0) |
             ((option & 0x20) ? kTexInScratch : 0) | 2;
  g_res = (option >> 2) % 6;
  return c;
}

}  // namespace fuzz
