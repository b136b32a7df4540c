/*
 * Tests the image reader and writer. PNG and BMP files are decoded into the shared scratch
 * buffers, either at the bitmap stride of 1024 pixels per row or bottom row first at the texture
 * stride. The checks cover format conversion, gamma, reduction to the texture resolution, chroma
 * key and overlay compositing, the refusal of malformed files without any alert, the PNG and BMP
 * writers, and get_scale's size policy. Each test works in a fresh temporary folder set as
 * app_path, and texture resolution comes from g_tex_res through tex_res_source. base() aligns
 * scratch_array before any access.
 */
#include "draw/image_io.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <dirent.h>

#include <cmath>
#include <cstring>

#include "draw/tman_scale.h"
#include "installer/qz_types.h"
#include "support/alert_capture.h"
#include "support/image_files.h"
#include "support/program_state.h"
#include "support/temp_dir.h"

namespace {

// Read through tex_res_source on every load; 5 is full size, and lower values shrink textures.
int g_tex_res = 5;
int test_tex_res() { return g_tex_res; }

// Moves scratch_array up to the next 16-byte boundary inside scratch_array_storage. For example,
// an address ending in 3 gets offset (16 - 3) & 15 = 13, and one that is already aligned gets (16
// - 0) & 15 = 0. It is called again wherever the buffer is touched, so the same aligned start is
// always used.
unsigned char* base() {
  auto p = reinterpret_cast<uintptr_t>(scratch_array_storage);
  scratch_array = scratch_array_storage + ((16 - (p & 15)) & 15);
  return scratch_array;
}

// Every test runs in a private folder that is app_path, at full texture
// resolution, with alerts recorded instead of shown.
class ImageIo : public program_test {
 protected:
  void SetUp() override {
    // Relative names given to the readers and writers resolve in dir_, which is why "shot.png" is
    // later read back as dir_ / "shot.png".
    app_path = dir_.path();
    g_tex_res = 5;
    tex_res_source = test_tex_res;
    base();
  }
  // Writes raw bytes, so broken or mislabelled files can be planted as easily as good ones.
  void put(const std::string& name, const std::string& bytes) { write_file(dir_ / name, bytes); }
  bool exists(const std::string& name) {
    struct stat st;
    return ::stat((dir_ / name).c_str(), &st) == 0;
  }

  // Reads a PNG; sizes in the members.
  int png(const std::string& name, int load_type, int filter, unsigned char& bpp, int fff = 0) {
    // bpp is in and out. With fff set, the reader keeps the file's own format and reports it back
    // through bpp.
    return load_png_into_scratch(name, 0, load_type, filter, bpp, fff, &dx, &dy, &tdx, &tdy);
  }
  // For callers that do not need the bytes per pixel the reader settles on.
  int png(const std::string& name, int load_type, int filter, int bpp) {
    unsigned char b = static_cast<unsigned char>(bpp);
    return png(name, load_type, filter, b);
  }
  // BMP loads take bpp by value and report nothing back.
  int bmp(const std::string& name, int load_type, int filter, int bpp) {
    return load_bmp_into_scratch(name, 0, load_type, filter, static_cast<unsigned char>(bpp), &dx,
                                 &dy, &tdx, &tdy);
  }

  temp_dir dir_;
  alert_capture alerts_;
  // dx and dy are the picture size after scaling; tdx and tdy are the texture size, for example
  // 300 by 200 becomes 512 by 256.
  int dx = 0, dy = 0, tdx = 0, tdy = 0;
};

// A w by h RGB(A) picture whose sample values tell where they came from.
png_recipe coded(int w, int h, int color_type) {
  png_recipe s;
  s.width = w;
  s.height = h;
  s.color_type = color_type;
  // Colour type 6 carries alpha and so has four samples per pixel; every other type has three.
  const int ch = color_type == 6 ? 4 : 3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Red is x, green is y and blue is 200, so any decoded byte shows which pixel it came from.
      s.samples.push_back(x & 255);
      s.samples.push_back(y & 255);
      s.samples.push_back(200);
      if (ch == 4) s.samples.push_back(100);
    }
  return s;
}

TEST_F(ImageIo, PngPixelFormatsFollowTheRequestedBytesPerPixel) {
  // A one-row picture, so the two wanted pixels are the whole decoded image.
  png_recipe palette;  // 2x1, entry 1 half transparent
  palette.width = 2;
  palette.color_type = 3;
  palette.palette_rgb = {10, 20, 30, 40, 50, 60};
  palette.trns = {255, 128};
  palette.samples = {0, 1};
  png_recipe grey4;
  grey4.width = 2;
  grey4.color_type = 0;
  grey4.bit_depth = 4;
  // Four-bit grey is scaled by 17: 15 becomes 255 and 8 becomes 136.
  grey4.samples = {15, 8};
  png_recipe grey_trns = grey4;
  grey_trns.bit_depth = 8;
  grey_trns.samples = {7, 9};
  // Grey value 9 is marked fully transparent, so it decodes with alpha 0.
  grey_trns.trns = {9};
  png_recipe rgba16;
  rgba16.width = 2;
  rgba16.color_type = 6;
  rgba16.bit_depth = 16;
  rgba16.samples = {0xABCD, 0x1234, 0xFFFF, 0x8000, 0, 0, 0, 0};
  png_recipe interlaced = coded(2, 1, 2);
  interlaced.interlace = true;

  const struct {
    const char* what;
    png_recipe recipe;
    int bpp, fff, want_bpp;
    std::vector<int> want;  // the two pixels of the bottom row
  } cases[] = {
      {"RGB as 4 bytes gains opaque alpha", coded(2, 1, 2), 4, 0, 4, {0, 0, 200, 255, 1, 0, 200, 255}},
      {"RGBA as 3 bytes loses alpha", coded(2, 1, 6), 3, 0, 3, {0, 0, 200, 1, 0, 200}},
      {"RGB from the file stays 3", coded(2, 1, 2), 4, 1, 3, {0, 0, 200, 1, 0, 200}},
      {"RGBA from the file stays 4", coded(2, 1, 6), 3, 1, 4, {0, 0, 200, 100, 1, 0, 200, 100}},
      {"grey 4-bit as 4 bytes", grey4, 4, 0, 4, {255, 255, 255, 255, 136, 136, 136, 255}},
      {"16-bit keeps the high bytes", rgba16, 4, 0, 4, {0xAB, 0x12, 0xFF, 0x80, 0, 0, 0, 0}},
      {"palette with tRNS as 3 bytes", palette, 3, 0, 3, {10, 20, 30, 40, 50, 60}},
      {"palette with tRNS as 4 bytes", palette, 4, 0, 4, {10, 20, 30, 255, 40, 50, 60, 128}},
      {"palette with tRNS from the file is 4", palette, 3, 1, 4, {10, 20, 30, 255, 40, 50, 60, 128}},
      {"grey with tRNS from the file is 4", grey_trns, 3, 1, 4, {7, 7, 7, 255, 9, 9, 9, 0}},
      {"grey with tRNS as 1 byte", grey_trns, 1, 0, 1, {7, 9}},
      {"grey with tRNS as 2 bytes", grey_trns, 2, 0, 2, {7, 255, 9, 0}},
      {"RGB as 1 byte is grey", coded(2, 1, 2), 1, 0, 1, {-1, -1}},
      {"interlaced RGB", interlaced, 3, 0, 3, {0, 0, 200, 1, 0, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("p.png", make_png(c.recipe));
    // 0xEE marks stale bytes; the check after the row expects 0 there, so the reader must have
    // cleared the remainder.
    std::memset(base(), 0xEE, 64);
    unsigned char bpp = static_cast<unsigned char>(c.bpp);
    ASSERT_EQ(png("p.png", kLoadBitmap, 0, bpp, c.fff), kImageRead);
    EXPECT_EQ(bpp, c.want_bpp);
    for (size_t i = 0; i < c.want.size(); ++i)
      if (c.want[i] >= 0) {
        EXPECT_EQ(base()[i], c.want[i]) << "byte " << i;
      }
    // Nothing past the row: the rest of the 1024-texel row stays cleared.
    EXPECT_EQ(base()[c.want.size()], 0);
  }
  EXPECT_TRUE(alerts_.alerts().empty());
}

TEST_F(ImageIo, PngWithoutGammaIsTakenAsGamma18) {
  png_recipe s;
  s.color_type = 0;
  s.samples = {128};
  // No gAMA chunk. The reader applies 1.8 on 2.2, so 128 becomes 255 * (128 / 255) ^ (1.8 / 2.2),
  // which is about 145.
  s.gamma = 0;
  put("g.png", make_png(s));
  ASSERT_EQ(png("g.png", kLoadBitmap, 0, 1), kImageRead);
  EXPECT_NEAR(base()[0], 145, 1);
  // A gamma of 1/2.2 matches the display, so the sample passes unchanged.
  s.gamma = 0.45455;
  put("g.png", make_png(s));
  ASSERT_EQ(png("g.png", kLoadBitmap, 0, 1), kImageRead);
  EXPECT_EQ(base()[0], 128);
}

TEST_F(ImageIo, TextureLoadPutsBottomRowFirstAtTheTextureStride) {
  // Both sides are rounded up to powers of two: 300 to 512 and 200 to 256.
  put("t.png", make_png(coded(300, 200, 2)));
  ASSERT_EQ(png("t.png", kLoadTexture, 0, 3), kImageRead);
  EXPECT_EQ(dx, 300);
  EXPECT_EQ(dy, 200);
  EXPECT_EQ(tdx, 512);
  EXPECT_EQ(tdy, 256);
  const unsigned char* t = scratch_array_temp;
  // Texture row 0 is the last file row (y = 199); texel 5 has x = 5.
  EXPECT_EQ(t[5 * 3], 5);
  EXPECT_EQ(t[5 * 3 + 1], 199);
  EXPECT_EQ(t[(1 * 512 + 7) * 3 + 1], 198);
  EXPECT_EQ(t[(1 * 512 + 300) * 3 + 2], 0);  // padding right of the picture
  EXPECT_EQ(t[(200 * 512) * 3 + 2], 0);      // and above it
  // Flag 0x100 decodes into scratch_array instead.
  ASSERT_EQ(png("t.png", kLoadTexture, kTexInScratch, 3), kImageRead);
  EXPECT_EQ(base()[5 * 3 + 1], 199);
}

// Alternating 100 and 200 samples average to 150 in every 4 by 4 block once res 3 cuts 64 to 16.
TEST_F(ImageIo, ReductionAveragesPowerOfTwoBlocks) {
  png_recipe s;
  s.width = s.height = 64;
  s.color_type = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) s.samples.push_back(((x + y) & 1) ? 200 : 100);
  put("r.png", make_png(s));
  g_tex_res = 3;  // quarter size
  ASSERT_EQ(png("r.png", kLoadTexture, 0, 1), kImageRead);
  EXPECT_EQ(dx, 16);
  EXPECT_EQ(tdx, 16);
  for (int i = 0; i < 16 * 16; ++i) ASSERT_EQ(scratch_array_temp[i], 150) << i;

  // 1/10 (from the one-texel floor of a 10-wide image) is not a power of
  // two: the largest power below it, 8, is used and no side becomes 0.
  s.width = 10;
  // Width 10 at factor 8 floors to 1 texel, and height 40 gives 5 rows padded up to 8. With 1 byte
  // per texel and width 1, index 4 is the last picture row and index 5 is padding.
  s.height = 40;
  s.samples.assign(400, 80);
  put("r.png", make_png(s));
  g_tex_res = 0;
  ASSERT_EQ(png("r.png", kLoadTexture, 0, 1), kImageRead);
  EXPECT_EQ(dx, 1);
  EXPECT_EQ(dy, 5);
  EXPECT_EQ(tdy, 8);
  EXPECT_EQ(scratch_array_temp[4], 80);
  EXPECT_EQ(scratch_array_temp[5], 0);  // padding rows cleared

  // 1/64 works too.
  s.width = s.height = 128;
  s.samples.assign(128 * 128, 60);
  put("r.png", make_png(s));
  // kTexHalfRes at res 0 divides 128 by 64, giving 2.
  ASSERT_EQ(png("r.png", kLoadTexture, kTexHalfRes, 1), kImageRead);
  EXPECT_EQ(dx, 2);
  EXPECT_EQ(scratch_array_temp[3], 60);
  EXPECT_TRUE(alerts_.alerts().empty());
}

TEST_F(ImageIo, ChromaKeyFadesNearColoursOfFourBytePixelsOnly) {
  png_recipe s;
  s.width = 3;
  s.color_type = 6;
  // The first pixel is near the key, the second is further off, and the third matches it exactly
  // with alpha 77.
  s.samples = {250, 0, 255, 255, 200, 0, 255, 255, 255, 0, 255, 77};
  put("k.png", make_png(s));
  const unsigned char key[4] = {255, 0, 255, 0};
  std::memcpy(key_color, key, 4);
  ASSERT_EQ(png("k.png", kLoadBitmap, kTexChromaKey, 4), kImageRead);
  // The near pixel's alpha drops to 25, the farther one keeps 255, and the exact match goes to 0.
  EXPECT_EQ(base()[3], 25);
  EXPECT_EQ(base()[7], 255);
  EXPECT_EQ(base()[11], 0);
  // Three-byte pixels have no alpha to touch: the bytes stay as decoded.
  ASSERT_EQ(png("k.png", kLoadBitmap, kTexChromaKey, 3), kImageRead);
  const unsigned char want[] = {250, 0, 255, 200, 0, 255, 255, 0, 255, 0};
  EXPECT_EQ(std::memcmp(base(), want, sizeof want), 0);
}

TEST_F(ImageIo, OverlayCompositesByAlphaOverScratchArray) {
  png_recipe s;
  s.width = 2;
  s.color_type = 6;
  s.samples = {255, 255, 255, 128, 0, 0, 0, 0};
  put("o.png", make_png(s));
  unsigned char* b = base();
  // The overlay's second pixel has alpha 0, so the second pixel below must come through untouched.
  const unsigned char under[] = {100, 100, 100, 200, 10, 20, 30, 40};
  std::memcpy(b, under, sizeof under);
  ASSERT_EQ(png("o.png", kLoadOverlay, 0, 4), kImageRead);
  // (100 * 128) >> 8 + (255 * 128) >> 8 = 50 + 127; alpha 200 + 128 capped.
  const unsigned char want[] = {177, 177, 177, 255, 10, 20, 30, 40};
  EXPECT_EQ(std::memcmp(b, want, sizeof want), 0);
  // Three-byte overlays are decoded only; scratch_array is not touched.
  std::memcpy(b, under, sizeof under);
  ASSERT_EQ(png("o.png", kLoadOverlay, 0, 3), kImageRead);
  EXPECT_EQ(std::memcmp(b, under, sizeof under), 0);
}

TEST_F(ImageIo, ExtensionsPointBothReadersAtTheSameBaseName) {
  put("pic.png", make_png(coded(1, 1, 2)));
  // The extension is ignored: asking for pic.bmp reads pic.png, and the BMP reader asked for
  // only.png reads only.bmp.
  EXPECT_EQ(png("pic.bmp", kLoadBitmap, 0, 3), kImageRead);
  put("only.bmp", make_bmp24(1, 1, [](int, int) { return 0x010203u; }));
  EXPECT_EQ(png("only.png", kLoadBitmap, 0, 3), kImageMissing);
  EXPECT_EQ(bmp("only.png", kLoadBitmap, 0, 3), kImageRead);
  EXPECT_EQ(base()[0], 1);
  EXPECT_EQ(bmp("none.png", kLoadBitmap, 0, 3), kImageMissing);
  EXPECT_TRUE(alerts_.alerts().empty());
}

TEST_F(ImageIo, MalformedPngFilesAreRefusedWithoutAlertOrCrash) {
  const std::string good = make_png(coded(8, 8, 2));
  // Offsets of each chunk's length field; the type follows at +4 and the data starts at +8, so the
  // IHDR width sits at ihdr + 8.
  const size_t ihdr = find_png_chunk(good, "IHDR");
  const size_t idat = find_png_chunk(good, "IDAT");
  // Overwrites bytes at a given offset and, when asked, recomputes that chunk's CRC, so only the
  // intended field is wrong.
  auto patched = [&](size_t at, std::string bytes, bool fix_crc, size_t chunk) {
    std::string f = good;
    f.replace(at, bytes.size(), bytes);
    if (fix_crc) fix_png_crc(f, chunk);
    return f;
  };
  // 5000, big-endian as PNG stores it.
  const std::string huge_w("\x00\x00\x13\x88", 4);  // 5000
  const std::string zero_w("\x00\x00\x00\x00", 4);
  const struct {
    const char* what;
    std::string bytes;
    int want;
  } cases[] = {
      {"seven bytes", good.substr(0, 7), kImageMissing},
      {"empty", "", kImageMissing},
      {"signature only", good.substr(0, 8), kImageRefused},
      {"a BMP under a .png name", make_bmp24(1, 1, [](int, int) { return 0u; }), kImageRefused},
      {"cut inside IHDR", good.substr(0, ihdr + 12), kImageRefused},
      {"cut inside IDAT", good.substr(0, idat + 20), kImageRefused},
      {"no IEND", good.substr(0, good.size() - 12), kImageRead},
      {"bad IHDR CRC", patched(ihdr + 8 + 13, "\x01", false, 0), kImageRefused},
      {"bad IDAT CRC", patched(idat + 10, "\x55", false, 0), kImageRefused},
      {"width 5000", patched(ihdr + 8, huge_w, true, ihdr), kImageRefused},
      {"height 5000", patched(ihdr + 12, huge_w, true, ihdr), kImageRefused},
      {"width 0", patched(ihdr + 8, zero_w, true, ihdr), kImageRefused},
      {"bit depth 3", patched(ihdr + 16, "\x03", true, ihdr), kImageRefused},
      {"corrupt deflate data", patched(idat + 10, std::string(6, '\xFF'), true, idat), kImageRefused},
      {"trailing garbage", good + std::string(100, 'x'), kImageRead},
  };
  // Fewer than eight bytes count as missing, while a signature followed by bad content is refused.
  // A missing IEND or trailing bytes after IEND still read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("bad.png", c.bytes);
    EXPECT_EQ(png("bad.png", kLoadTexture, 0, 4), c.want);
  }
  // None of these failures raises an alert.
  EXPECT_TRUE(alerts_.alerts().empty());
}

TEST_F(ImageIo, BmpPixelsRowsAndMagenta) {
  // Width 3: rows of 12 bytes, 3 of them padding.
  put("b.bmp", make_bmp24(3, 2, [](int x, int y) { return uint32_t(x * 10 << 16 | y * 20 << 8 | 7); }));
  ASSERT_EQ(bmp("b.bmp", kLoadBitmap, 0, 3), kImageRead);
  const unsigned char* b = base();
  // Row 0 holds y = 0, with red x * 10, green y * 20 and blue 7.
  const unsigned char row0[] = {0, 0, 7, 10, 0, 7, 20, 0, 7};
  EXPECT_EQ(std::memcmp(b, row0, 9), 0);
  EXPECT_EQ(b[1024 * 3 + 3 * 2], 20);
  EXPECT_EQ(b[1024 * 3 + 3 * 2 + 1], 20);
  ASSERT_EQ(bmp("b.bmp", kLoadBitmap, 0, 1), kImageRead);
  // A 1-byte load averages the channels: pixel 2 of row 0 gives (20 + 0 + 7) / 3 = 9.
  EXPECT_EQ(b[2], (20 + 0 + 7) / 3);

  put("m.bmp", make_bmp24(2, 1, [](int x, int) { return x ? 0xFF00FFu : 0x112233u; }));
  ASSERT_EQ(bmp("m.bmp", kLoadBitmap, 0, 4), kImageRead);
  // In a 4-byte load, magenta becomes transparent black; in a 3-byte load it keeps its bytes.
  const unsigned char rgba[] = {0x11, 0x22, 0x33, 255, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b, rgba, 8), 0);
  ASSERT_EQ(bmp("m.bmp", kLoadBitmap, 0, 3), kImageRead);
  EXPECT_EQ(b[3], 255);
  EXPECT_EQ(b[4], 0);
  EXPECT_EQ(b[5], 255);

  // As a texture: scratch_array_temp at the texture stride.
  ASSERT_EQ(bmp("b.bmp", kLoadTexture, 0, 3), kImageRead);
  // Width 3 rounds up to a texture row of 4 texels, so row 1, pixel 2 sits at texel 4 + 2.
  EXPECT_EQ(tdx, 4);
  EXPECT_EQ(scratch_array_temp[(4 + 2) * 3 + 1], 20);
}

TEST_F(ImageIo, MalformedBmpFilesAreRefusedOrReadOnlyInsideTheFile) {
  const std::string px(12 * 2, '\x40');
  const struct {
    const char* what;
    std::string bytes;
    int want;
  } cases[] = {
      {"8-bit", make_bmp(3, 2, 8, 0, px), kImageRefused},
      {"compressed", make_bmp(3, 2, 24, 1, px), kImageRefused},
      {"header cut short", make_bmp(3, 2, 24, 0, px).substr(0, 20), kImageRefused},
      {"empty file", "", kImageRefused},
      {"width 2000", make_bmp(2000, 1, 24, 0, px), kImageRefused},
      {"top-down height", make_bmp(3, -2, 24, 0, px), kImageRefused},
      {"width 0", make_bmp(0, 2, 24, 0, px), kImageRefused},
      {"pixel offset far past the end", make_bmp(3, 2, 24, 0, px, 0xFFFFFFF0u), kImageRead},
      {"pixel data cut short", make_bmp(3, 2, 24, 0, px.substr(0, 14)), kImageRead},
      {"big picture, no pixel data", make_bmp(1024, 1024, 24, 0, ""), kImageRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("bad.bmp", c.bytes);
    // 0x99 marks every byte the reader did not write.
    std::memset(base(), 0x99, 1024 * 3 * 3);
    EXPECT_EQ(bmp("bad.bmp", kLoadBitmap, 0, 3), c.want);
  }
  // The last read had no pixel data at all: the buffer kept its bytes.
  EXPECT_EQ(base()[0], 0x99);
  // 14 bytes cover all of row 0 (12 bytes) and only 2 bytes of row 1, so row 1, pixel 1 keeps the
  // fill.
  put("short.bmp", make_bmp(3, 2, 24, 0, px.substr(0, 14)));
  std::memset(base(), 0x99, 1024 * 3 * 3);
  ASSERT_EQ(bmp("short.bmp", kLoadBitmap, 0, 3), kImageRead);
  EXPECT_EQ(base()[0], 0x40);               // row 0 was in the file
  EXPECT_EQ(base()[1024 * 3 + 3 + 2], 0x99);  // row 1, pixel 1 was not
  EXPECT_TRUE(alerts_.alerts().empty());
}

// ---- writers ----

// Fills scratch_array with w x h pixels of b bytes, each byte telling its
// position.
void fill_picture(int w, int h, int b) {
  // Byte 0 is x, byte 1 is y, byte 2 is 77 and byte 3 is 50 + x, each wrapped to a byte.
  unsigned char* p = base();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < b; ++c) *p++ = static_cast<unsigned char>(c == 3 ? 50 + x : c == 0 ? x : c == 1 ? y : 77);
}

struct decoded {
  png_uint_32 w = 0, h = 0, format = 0;
  std::vector<unsigned char> px;
};
// Decodes with libpng's own simple reader, without any colour transform.
decoded decode_plain(const std::string& path) {
  // If libpng cannot open the file, the sizes stay 0 and px stays empty, so the size ASSERTs fail
  // before px is indexed.
  decoded d;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return d;
  d.w = img.width;
  d.h = img.height;
  d.format = img.format;
  d.px.resize(PNG_IMAGE_SIZE(img));
  png_image_finish_read(&img, nullptr, d.px.data(), 0, nullptr);
  return d;
}

TEST_F(ImageIo, PngWriterStoresTheTopRowFirst) {
  for (int b : {3, 4}) {
    SCOPED_TRACE(b);
    fill_picture(64, 48, b);
    ASSERT_EQ(write_png_to_disk("shot.png", 64, 48, b), 1);
    const decoded d = decode_plain(dir_ / "shot.png");
    ASSERT_EQ(d.w, 64u);
    ASSERT_EQ(d.h, 48u);
    EXPECT_EQ(d.format, b == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB);
    // File row 0 is the last row in memory (y = 47).
    EXPECT_EQ(d.px[1], 47);
    EXPECT_EQ(d.px[(47 * 64 + 9) * b + 1], 0);
    EXPECT_EQ(d.px[(47 * 64 + 9) * b], 9);
    if (b == 4) {
      // The alpha of pixel 5 is 50 + 5.
      EXPECT_EQ(d.px[3 + 5 * 4], 55);
    }
  }
}

TEST_F(ImageIo, PngRoundTripThroughWriterAndReader) {
  fill_picture(40, 30, 4);
  std::vector<unsigned char> src(base(), base() + 40 * 30 * 4);
  ASSERT_EQ(write_png_to_disk("rt.png", 40, 30, 4), 1);
  ASSERT_EQ(png("rt.png", kLoadBitmap, 0, 4), kImageRead);
  // The writer stores no gamma, so the reader corrects by 1/1.8 on 2.2.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 4; ++c) {
        const int v = src[(y * 40 + x) * 4 + c];
        // The writer's flip and the reader's flip cancel, so row y in memory comes back as row y
        // at the 1024-pixel stride. Alpha is left uncorrected.
        const int want = c == 3 ? v : static_cast<int>(std::lround(255.0 * std::pow(v / 255.0, 1 / (2.2 / 1.8))));
        ASSERT_NEAR(base()[(y * 1024 + x) * 4 + c], want, 1) << x << "," << y << "," << c;
      }
}

TEST_F(ImageIo, PngWriterFailsCleanly) {
  fill_picture(8, 8, 3);
  EXPECT_EQ(write_png_to_disk("no/such/folder/x.png", 8, 8, 3), 0);
  // Two bytes per pixel and a 2048 by 2048 picture are both rejected with a return of 0, and no
  // file is written.
  EXPECT_EQ(write_png_to_disk("bad.png", 8, 8, 2), 0);
  EXPECT_EQ(write_png_to_disk("bad.png", 2048, 2048, 4), 0);
  EXPECT_FALSE(exists("bad.png"));
  EXPECT_TRUE(alerts_.alerts().empty());

  // A write that fails half way leaves the old file alone and no part file.
  put("keep.png", "old");
  unsigned char* p = base();
  uint32_t seed = 12345;
  // Xorshift noise barely compresses, so the PNG is sure to exceed the 4096-byte limit.
  for (int i = 0; i < 256 * 256 * 3; ++i) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    p[i] = static_cast<unsigned char>(seed);
  }
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // Ignoring SIGXFSZ turns the size limit into a write error instead of killing the test process.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  const int r = write_png_to_disk("keep.png", 256, 256, 3);
  // The limit and the handler are restored before any check, so a failed EXPECT cannot leave them
  // in force.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(read_file(dir_ / "keep.png"), "old");
  // Whether libpng or the final flush met the limit, only libpng's own
  // error is shown, as a message.
  for (const auto& a : alerts_.alerts()) {
    EXPECT_EQ(a.lines[0], "PNG error!");
    EXPECT_EQ(a.kind, kAlertMessage);
  }
  int entries = 0;
  DIR* d = opendir(dir_.path().c_str());
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  // Only keep.png remains in the folder; the failed write left no extra file behind.
  EXPECT_EQ(entries, 1);
}

TEST_F(ImageIo, BmpWriterLayoutNamesAndRoundTrip) {
  fill_picture(3, 5, 3);
  std::vector<unsigned char> before(base(), base() + 3 * 5 * 3);
  // The extension .png is swapped for .bmp, and a name with no extension gets .bmp added.
  ASSERT_EQ(write_bmp_to_disk("pic.png", 3, 5), 1);
  // The shared buffer is left as it was found.
  EXPECT_EQ(std::memcmp(base(), before.data(), before.size()), 0);
  const std::string f = read_file(dir_ / "pic.bmp");
  // A 54-byte header plus 5 rows of 12 bytes, since 9 pixel bytes are padded to 12.
  ASSERT_EQ(f.size(), 54u + 12 * 5);
  EXPECT_EQ(f.substr(0, 2), "BM");
  auto u32 = [&](int at) {
    return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 |
           uint32_t(uint8_t(f[at + 2])) << 16 | uint32_t(uint8_t(f[at + 3])) << 24;
  };
  // At these offsets: file size, pixel offset, info header size 40, width, height, 24 bits per
  // pixel, and compression 0.
  EXPECT_EQ(u32(2), 54u + 12 * 5);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 3u);
  EXPECT_EQ(u32(22), 5u);
  EXPECT_EQ(f[28], 24);
  EXPECT_EQ(u32(30), 0u);
  // First row: pixel 1 as blue, green, red, then 3 zero bytes.
  EXPECT_EQ(uint8_t(f[54 + 3]), 77);
  // The red of pixel 1 is its x, which is 1.
  EXPECT_EQ(uint8_t(f[54 + 5]), 1);
  EXPECT_EQ(f.substr(54 + 9, 3), std::string(3, '\0'));

  ASSERT_EQ(write_bmp_to_disk("plain", 3, 5), 1);
  EXPECT_TRUE(exists("plain.bmp"));

  std::memset(base(), 0, 1024 * 5 * 3);
  // The writer's output reads back equal to the source, row by row at the 1024-pixel stride.
  ASSERT_EQ(bmp("pic.bmp", kLoadBitmap, 0, 3), kImageRead);
  for (int y = 0; y < 5; ++y)
    EXPECT_EQ(std::memcmp(base() + y * 1024 * 3, before.data() + y * 9, 9), 0) << y;

  alerts_.clear();
  // Unlike the PNG writer, which returns 0, the BMP writer raises a fatal alert when it cannot
  // create the file.
  EXPECT_THROW(write_bmp_to_disk("missing/folder/x", 3, 5), fatal_alert);
  EXPECT_EQ(alerts_.last_line1(), "I could not create this file!");
}

TEST(ImageScale, TextureSizesFollowTheResolutionPolicy) {
  alert_capture alerts;
  int (*saved)() = tex_res_source;
  // Static, so the captureless lambda can read it and still convert to a plain function pointer.
  static int res = 5;
  tex_res_source = [] { return res; };
  const struct {
    int res, filter, w, h, limit;
    int dx, dy, tdx, tdy;
  } cases[] = {
      {5, 0, 300, 200, 1024, 300, 200, 512, 256},
      {5, 0, 513, 1, 1024, 513, 1, 1024, 1},
      {5, 0, 1024, 1024, 512, 512, 512, 512, 512},
      {0, 0, 1000, 10, 1024, 100, 1, 128, 1},
      {5, kTexDoubleRes, 64, 64, 1024, 64, 64, 64, 64},
      {0, kTexFullSize, 64, 64, 1024, 64, 64, 64, 64},
      {4, 0, 64, 32, 1024, 32, 16, 32, 16},
      {4, kTexHalfRes, 64, 32, 1024, 16, 8, 16, 8},
  };
  // Res 5 keeps full size. A side of 513 rounds up to a 1024-texel texture. A limit of 512 halves
  // a 1024 side. Res 0 takes 1000 by 10 down to 100 by 1. kTexDoubleRes and kTexFullSize keep 64.
  // Res 4 halves, and kTexHalfRes halves again.
  for (const auto& c : cases) {
    res = c.res;
    maxtexdim = c.limit;
    int dx, dy, tdx, tdy, ox = 9, oy = 9;
    get_scale("t", kLoadTexture, c.filter, c.w, c.h, &dx, &dy, &tdx, &tdy, &ox, &oy, kSourcePng);
    EXPECT_EQ(dx, c.dx) << c.w << "x" << c.h;
    EXPECT_EQ(dy, c.dy);
    EXPECT_EQ(tdx, c.tdx);
    EXPECT_EQ(tdy, c.tdy);
    // ox starts at 9, so this proves get_scale writes it.
    EXPECT_EQ(ox, 0);
  }
  // A scratch-buffer image and the decode-only loads keep full size.
  res = 0;
  maxtexdim = 1024;
  int dx, dy, tdx, tdy, ox, oy;
  get_scale("t", kLoadTexture, 0, 100, 50, &dx, &dy, &tdx, &tdy, &ox, &oy, kSourceScratch);
  EXPECT_EQ(dx, 100);
  get_scale("t", kLoadBitmap, 0, 100, 50, &dx, &dy, &tdx, &tdy, &ox, &oy, kSourcePng);
  EXPECT_EQ(dx, 100);
  // A bitmap keeps 100 by 50, but its texture height still rounds up to 64.
  EXPECT_EQ(tdy, 64);
  EXPECT_TRUE(alerts.alerts().empty());
  // Sides over 1024 are a programming error, whatever the scale.
  EXPECT_THROW(get_scale("big", kLoadTexture, 0, 1025, 5, &dx, &dy, &tdx, &tdy, &ox, &oy, 2),
               fatal_alert);
  EXPECT_EQ(alerts.alerts().back().lines[1], "big");
  EXPECT_EQ(alerts.alerts().back().lines[3], "1025");
  EXPECT_THROW(check_bytes(5, "n"), fatal_alert);
  EXPECT_THROW(check_load_type(-105, "n"), fatal_alert);
  EXPECT_THROW(check_filter_type(2048, "n"), fatal_alert);
  EXPECT_THROW(check_off(-1025, "n"), fatal_alert);
  // Restores the reader's resolution source for the tests that follow.
  tex_res_source = saved;
}

}  // namespace
