// The four built-in images, made at build time by the image generator and
// compiled into read-only data: four bytes per texel (red, green, blue,
// alpha), the bottom row first, each row as long as the texture is wide.
#pragma once
#include <cstddef>

extern "C" {
extern const unsigned char t_interface_dat[];   // 375: widgets and fonts
extern const unsigned char t_installer_dat[];   // 376: installer parts
extern const unsigned char t_ins_back_1_dat[];  // 377: installer backdrop
extern const unsigned char t_ins_back_2_dat[];  // 378: second backdrop
}

struct builtin_image {
  int ref;
  const unsigned char* data;
  int width, height;  // the size given to the load
  int row_texels;     // stored row length (the texture width)
  size_t bytes;       // stored bytes
  int filter_type;
};

// In load order: the widget image comes last, so it is what stays at the
// start of scratch_array.
constexpr int kBuiltinImages = 4;
extern const builtin_image kBuiltin[kBuiltinImages];
