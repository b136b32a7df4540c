// libFuzzer target: the PNG reader over arbitrary bytes.
#include "bench/fuzz/fuzz_common.h"
#include "draw/image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::load_choice c = fuzz::setup(data[0]);
  unsigned char bpp = static_cast<unsigned char>(c.bytes);
  int dx, dy, tdx, tdy;
  decode_png_memory(data + 1, size - 1, "fuzz.png", c.load_type, c.filter, bpp,
                    (data[0] >> 3) & 1, &dx, &dy, &tdx, &tdy);
  return 0;
}
