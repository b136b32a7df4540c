// Builds PNG and BMP files in memory for the image tests: every colour type
// and bit depth, interlaced or not, with or without gAMA and tRNS, and the
// means to damage them (chunk lookup, CRC repair).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct png_recipe {
  int width = 1;
  int height = 1;
  int color_type = 2;  // PNG_COLOR_TYPE_* (0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA)
  int bit_depth = 8;
  bool interlace = false;
  double gamma = 1 / 2.2;  // 0: no gAMA chunk
  // One value per sample, rows top first, each in the range of bit_depth.
  std::vector<int> samples;
  std::vector<uint8_t> palette_rgb;  // 3 bytes per entry
  std::vector<uint8_t> trns;         // palette alphas, or one grey / three RGB values
};

std::string make_png(const png_recipe& recipe);

// The offset of the first chunk of `type` (its length field), npos if none.
size_t find_png_chunk(const std::string& file, const char* type);
// Recomputes the CRC of the chunk whose length field is at `at`.
void fix_png_crc(std::string& file, size_t at);

// A BMP with the given header fields; `rows` is appended after the 54-byte
// header as it is (bottom row first, padded by the caller). data_offset 0
// means 54.
std::string make_bmp(int32_t width, int32_t height, int bits, int compression,
                     const std::string& rows, uint32_t data_offset = 0);
// A 24-bit BMP whose pixel (x, y), y from the bottom, is rgb(x, y).
std::string make_bmp24(int width, int height, uint32_t (*rgb)(int x, int y));
