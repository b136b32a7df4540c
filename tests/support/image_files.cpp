/*
 * Builds PNG files in memory with libpng from a png_recipe, packing the samples by bit depth and
 * collecting the output in a std::string through write callbacks. Chunk lookup and CRC repair let
 * a test alter a file and keep its checksums valid. BMP files are put together byte by byte from a
 * 54-byte little-endian header and padded BGR rows.
 */
#include "support/image_files.h"

#include <png.h>
#include <zlib.h>

#include <stdexcept>

namespace {
void append(png_structp png, png_bytep data, size_t length) {
  // libpng write callback: appends each block to the std::string given as the io pointer.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}
void flush(png_structp) {}
}  // namespace

std::string make_png(const png_recipe& s) {
  // Samples per pixel by colour type: grey and palette 1, grey+alpha 2, RGB 3, anything else
  // (RGBA) 4.
  const int channels = s.color_type == 0 || s.color_type == 3 ? 1 : s.color_type == 4 ? 2
                       : s.color_type == 2                    ? 3
                                                              : 4;
  const size_t per_row = static_cast<size_t>(s.width) * channels;
  // samples must hold exactly width*channels*height values, e.g. 2*3*2 = 12 for a 2 by 2 RGB
  // image.
  if (s.samples.size() != per_row * s.height) throw std::invalid_argument("sample count");
  // Pack the samples as the file stores them.
  const size_t row_bytes = (per_row * s.bit_depth + 7) / 8;
  std::vector<std::vector<png_byte>> rows(s.height, std::vector<png_byte>(row_bytes, 0));
  for (int y = 0; y < s.height; ++y) {
    for (size_t i = 0; i < per_row; ++i) {
      const int v = s.samples[y * per_row + i];
      auto& r = rows[y];
      if (s.bit_depth == 16) {
        r[2 * i] = static_cast<png_byte>(v >> 8);
        r[2 * i + 1] = static_cast<png_byte>(v);
      } else if (s.bit_depth == 8) {
        r[i] = static_cast<png_byte>(v);
      } else {
        const size_t bit = i * s.bit_depth;
        // Sub-byte depths place samples from the high bit down: at depth 2, sample i=1 starts at
        // bit 2 and shifts by 8-2-2 = 4, into bits 5..4 of the byte.
        r[bit / 8] |= static_cast<png_byte>(v << (8 - s.bit_depth - bit % 8));
      }
    }
  }
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append, flush);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (s.gamma > 0) png_set_gAMA(png, info, s.gamma);
  if (!s.palette_rgb.empty()) {
    // The palette is taken in whole triples; a trailing partial entry is dropped.
    std::vector<png_color> pal(s.palette_rgb.size() / 3);
    for (size_t i = 0; i < pal.size(); ++i)
      pal[i] = {s.palette_rgb[3 * i], s.palette_rgb[3 * i + 1], s.palette_rgb[3 * i + 2]};
    png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
  }
  if (!s.trns.empty()) {
    if (s.color_type == 3) {
      png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
    } else {
      png_color_16 c{};
      c.gray = s.trns[0];
      // Grey uses trns[0]; three or more values also fill red, green and blue, so one struct
      // serves both grey and RGB.
      if (s.trns.size() >= 3) c.red = s.trns[0], c.green = s.trns[1], c.blue = s.trns[2];
      png_set_tRNS(png, info, nullptr, 0, &c);
    }
  }
  std::vector<png_bytep> ptrs(s.height);
  for (int y = 0; y < s.height; ++y) ptrs[y] = rows[y].data();
  png_write_info(png, info);
  png_write_image(png, ptrs.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

size_t find_png_chunk(const std::string& f, const char* type) {
  // Starts past the 8-byte signature; each chunk is 4 length bytes, 4 type bytes, the data and 4
  // CRC bytes, hence the 12 + len step.
  size_t at = 8;
  while (at + 8 <= f.size()) {
    const uint32_t len = (uint32_t(uint8_t(f[at])) << 24) | (uint32_t(uint8_t(f[at + 1])) << 16) |
                         (uint32_t(uint8_t(f[at + 2])) << 8) | uint8_t(f[at + 3]);
    if (f.compare(at + 4, 4, type) == 0) return at;
    at += 12 + static_cast<size_t>(len);
  }
  return std::string::npos;
}

void fix_png_crc(std::string& f, size_t at) {
  const uint32_t len = (uint32_t(uint8_t(f[at])) << 24) | (uint32_t(uint8_t(f[at + 1])) << 16) |
                       (uint32_t(uint8_t(f[at + 2])) << 8) | uint8_t(f[at + 3]);
  uLong crc = crc32(0L, Z_NULL, 0);
  // The CRC covers the type and the data, len + 4 bytes from at + 4, and is written big-endian
  // right after the data.
  crc = crc32(crc, reinterpret_cast<const Bytef*>(f.data() + at + 4), len + 4);
  for (int i = 0; i < 4; ++i) f[at + 8 + len + i] = static_cast<char>(crc >> (24 - 8 * i));
}

std::string make_bmp(int32_t width, int32_t height, int bits, int compression,
                     const std::string& rows, uint32_t data_offset) {
  std::string h(54, '\0');
  auto put = [&](int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
  };
  h[0] = 'B';
  h[1] = 'M';
  put(2, static_cast<uint32_t>(54 + rows.size()), 4);
  // Fields are little-endian: offset 10 holds the pixel data start, 14 the info header size, and
  // 26 the plane count.
  put(10, data_offset ? data_offset : 54, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(width), 4);
  put(22, static_cast<uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, static_cast<uint32_t>(bits), 2);
  put(30, static_cast<uint32_t>(compression), 4);
  return h + rows;
}

std::string make_bmp24(int width, int height, uint32_t (*rgb)(int x, int y)) {
  // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16.
  const size_t row_size = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  std::string rows(row_size * height, '\0');
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t c = rgb(x, y);
      char* p = &rows[y * row_size + x * 3];
      p[0] = static_cast<char>(c);        // blue
      p[1] = static_cast<char>(c >> 8);   // green
      p[2] = static_cast<char>(c >> 16);  // red
    }
  return make_bmp(width, height, 24, 0, rows);
}
