// The four built-in images and their loading as textures 375 (widget image
// with the fonts), 376 (installer parts), 377 and 378 (backdrops).
#pragma once
#include <cstddef>

// The pixel data, generated at build time: RGBA, bottom row first, each row
// as long as the texture is wide (512 texels for the widget image, 1024 for
// the others). A build without the generated data links, and the images
// are then transparent black.
extern "C" {
extern const unsigned char t_interface_dat[] __attribute__((weak));
extern const unsigned char t_installer_dat[] __attribute__((weak));
extern const unsigned char t_ins_back_1_dat[] __attribute__((weak));
extern const unsigned char t_ins_back_2_dat[] __attribute__((weak));
}

struct ins_image {
  int ref;
  int dx, dy;            // size given to the load
  size_t bytes;          // stored bytes
  int filter_type;
  const unsigned char* data;  // null when the data was not built in
};
// The four in load order (376, 377, 378, then 375, so that the widget
// image is left at the start of scratch_array for the colour sampling).
void ins_images(ins_image out[4]);

// Loads the four images as textures from the scratch buffer.
void recall_ins_texes();
