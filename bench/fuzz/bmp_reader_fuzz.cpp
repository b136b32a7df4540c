// libFuzzer target: the BMP reader over arbitrary bytes.
#include "bench/fuzz/fuzz_common.h"
#include "draw/image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::load_choice c = fuzz::setup(data[0]);
  int dx, dy, tdx, tdy;
  decode_bmp_memory(data + 1, size - 1, "fuzz.bmp", c.load_type, c.filter,
                    static_cast<unsigned char>(c.bytes), &dx, &dy, &tdx, &tdy);
  return 0;
}
