#include "draw/ins_texes.h"

#include <cstring>

#include "draw/tman.h"
#include "installer/qz_types.h"

void ins_images(ins_image out[4]) {
  out[0] = {376, 1010, 764, 3086560, 0x282, t_installer_dat};
  out[1] = {377, 1024, 768, 3145728, 0x282, t_ins_back_1_dat};
  out[2] = {378, 1024, 768, 3145728, 0x282, t_ins_back_2_dat};
  out[3] = {375, 512, 512, 1048576, 2, t_interface_dat};
}

void recall_ins_texes() {
  ins_image img[4];
  ins_images(img);
  unsigned char* dst = tman_scratch();
  for (const ins_image& i : img) {
    scratch_dx = i.dx;
    scratch_dy = i.dy;
    if (i.data) {
      std::memcpy(dst, i.data, i.bytes);
    } else {
      std::memset(dst, 0, i.bytes);
    }
    // The texture rows past the stored image read the rest of the buffer:
    // clear it so they are transparent black whatever an earlier use left.
    const int tex_dx = i.dx > 512 ? 1024 : 512;
    const int tex_dy = i.dy > 512 ? 1024 : 512;
    const size_t used = static_cast<size_t>(tex_dx) * tex_dy * 4;
    if (used > i.bytes) std::memset(dst + i.bytes, 0, used - i.bytes);
    tman.load_texture(kFailFatal, i.ref, i.filter_type, kTexLoaded,
                      "scratch_array:hard-wired textures");
  }
}
