#include "draw/ins_texes.h"

#include <cstring>

#include "draw/builtin_images.h"
#include "draw/tman.h"
#include "installer/qz_types.h"

void recall_ins_texes() {
  unsigned char* dst = tman_scratch();
  for (const builtin_image& i : kBuiltin) {
    scratch_dx = i.width;
    scratch_dy = i.height;
    std::memcpy(dst, i.data, i.bytes);
    // The texture also reads the rows past the stored image: they are
    // cleared, so they are transparent black whatever the buffer held.
    int tex_dy = 1;
    while (tex_dy < i.height) tex_dy <<= 1;
    const size_t used = static_cast<size_t>(i.row_texels) * tex_dy * 4;
    if (used > i.bytes) std::memset(dst + i.bytes, 0, used - i.bytes);
    tman.load_texture(kFailFatal, i.ref, i.filter_type, kTexLoaded,
                      "scratch_array:hard-wired textures");
  }
}
