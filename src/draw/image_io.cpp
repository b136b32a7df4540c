// PNG and BMP readers and writers of the texture manager.
//
// libpng reports errors by jumping back to a recovery point. Every libpng
// call therefore runs inside one of the small phase functions below, whose
// frames (and those of the callbacks) hold only plain data: a jump never
// skips a C++ destructor. The C++ callers own the libpng structures through
// a guard and turn a failed phase into a refused file.
#include "draw/image_io.h"

#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "draw/alloc_hooks.h"
#include "draw/tman_scale.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/log.h"

std::string ping_path;

namespace {

constexpr size_t kBufBytes = kScratchBytes;

// scratch_array is set at start-up; a reader reached before that (a tool,
// a test) gets the same aligned address start-up would give.
unsigned char* scratch_base() {
  if (!scratch_array) {
    auto p = reinterpret_cast<uintptr_t>(scratch_array_storage);
    scratch_array = scratch_array_storage + ((16 - (p & 15)) & 15);
  }
  return scratch_array;
}

unsigned char* temp_base() {
  auto p = reinterpret_cast<uintptr_t>(scratch_array_temp);
  return scratch_array_temp + ((16 - (p & 15)) & 15);
}

// A regular file mapped read-only as a whole; app_path is put before the
// name and the separators normalised.
class mapped_file {
 public:
  explicit mapped_file(const std::string& name) {
    std::string path = app_path + name;
    set_dir_chars(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      ok_ = true;
      size_ = static_cast<size_t>(st.st_size);
      if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
          ok_ = false;
          size_ = 0;
        } else {
          data_ = static_cast<unsigned char*>(p);
        }
      }
    }
    ::close(fd);
  }
  ~mapped_file() {
    if (data_) ::munmap(data_, size_);
  }
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;

  bool ok() const { return ok_; }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  bool ok_ = false;
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// A name whose fourth character from the end is '.' takes `ext` instead of
// its own three-letter extension.
void replace_extension(std::string& name, const char* ext) {
  if (name.size() > 4 && name[name.size() - 4] == '.') name.replace(name.size() - 4, 4, ext);
}

int refuse(const char* what, const std::string& detail, const std::string& name) {
  xer << "IMAGE REFUSED: " << what << " " << detail << " " << name << std::endl;
  return kImageRefused;
}

// ---- libpng glue ---------------------------------------------------------

// Everything one libpng read or write needs; plain data only.
struct png_job {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const unsigned char* data = nullptr;  // reading: the mapped file
  size_t size = 0;
  size_t pos = 0;
  std::FILE* file = nullptr;  // writing
  png_bytep* rows = nullptr;  // through xmalloc
  char message[256] = {0};    // the last libpng error
};

png_voidp my_malloc(png_structp, png_alloc_size_t size) { return xmalloc(size); }
void my_free(png_structp, png_voidp p) { xfree(p); }

void my_readbuf(png_structp png, png_bytep dest, size_t length) {
  auto* j = static_cast<png_job*>(png_get_io_ptr(png));
  if (length > j->size - j->pos) png_error(png, "PNG Read Error, overran end of buffer!");
  std::memcpy(dest, j->data + j->pos, length);
  j->pos += length;
}

void my_warning(png_structp, png_const_charp message) {
  xer << "PNG warning! " << (message ? message : "") << ", " << ping_path << std::endl;
}

// Keeps the message for the caller and returns to the recovery point of
// the phase under way.
void my_error(png_structp png, png_const_charp message) {
  auto* j = static_cast<png_job*>(png_get_error_ptr(png));
  if (j) std::snprintf(j->message, sizeof j->message, "%s", message ? message : "");
  png_longjmp(png, 1);
}

struct png_read_guard {
  png_job& j;
  ~png_read_guard() {
    if (j.rows) xfree(j.rows);
    j.rows = nullptr;
    if (j.png) png_destroy_read_struct(&j.png, j.info ? &j.info : nullptr, nullptr);
  }
};

struct png_layout {
  png_uint_32 width = 0, height = 0;
  int channels = 0;
  size_t rowbytes = 0;
  int bytes = 0;  // bytes per pixel the transforms were set up for
};

// Reads the header and sets up the transforms so that libpng delivers
// `want` bytes per pixel (or 3 or 4 chosen from the file). 0, or -1 when
// libpng failed.
int png_phase_info(png_job* j, int want, int format_from_file, png_layout* out) {
  if (setjmp(png_jmpbuf(j->png))) return -1;
  // Refuse huge images before any pixel is decoded, and bound what one
  // ancillary chunk may make libpng allocate.
  png_set_user_limits(j->png, 1024, 1024);
  png_set_chunk_malloc_max(j->png, 1u << 22);
  png_set_read_fn(j->png, j, my_readbuf);
  png_set_sig_bytes(j->png, 8);
  j->pos = 8;
  png_read_info(j->png, j->info);

  png_uint_32 w = 0, h = 0;
  int depth = 0, ctype = 0;
  png_get_IHDR(j->png, j->info, &w, &h, &depth, &ctype, nullptr, nullptr, nullptr);
  png_set_interlace_handling(j->png);

  double file_gamma = 0.5555555555555556;
  double g = 0;
  if (png_get_gAMA(j->png, j->info, &g) && g > 0) file_gamma = g;
  png_set_gamma(j->png, 2.2, file_gamma);

  const bool grey = (ctype & PNG_COLOR_MASK_COLOR) == 0;
  const bool trns = png_get_valid(j->png, j->info, PNG_INFO_tRNS) != 0;
  // A tRNS chunk becomes a real alpha channel below, so it counts as one.
  const bool alpha = (ctype & PNG_COLOR_MASK_ALPHA) != 0 || trns;
  if (ctype == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(j->png);
  if (grey && depth < 8) png_set_expand_gray_1_2_4_to_8(j->png);
  if (trns) png_set_tRNS_to_alpha(j->png);
  if (depth == 16) png_set_strip_16(j->png);
  if (depth < 8) png_set_packing(j->png);

  int b = want;
  if (format_from_file) {
    b = alpha ? 4 : 3;
    if (grey) png_set_gray_to_rgb(j->png);
  } else if (b == 4) {
    if (grey) png_set_gray_to_rgb(j->png);
    if (!alpha) png_set_filler(j->png, 0xff, PNG_FILLER_AFTER);
  } else if (b == 3) {
    if (alpha) png_set_strip_alpha(j->png);
    if (grey) png_set_gray_to_rgb(j->png);
  } else if (b == 2) {  // grey and alpha
    if (!grey) png_set_rgb_to_gray(j->png, 1, -1, -1);
    if (!alpha) png_set_filler(j->png, 0xff, PNG_FILLER_AFTER);
  } else {  // one grey byte
    if (alpha) png_set_strip_alpha(j->png);
    if (!grey) png_set_rgb_to_gray(j->png, 1, -1, -1);
  }
  png_read_update_info(j->png, j->info);

  out->width = w;
  out->height = h;
  out->channels = png_get_channels(j->png, j->info);
  out->rowbytes = png_get_rowbytes(j->png, j->info);
  out->bytes = b;
  return 0;
}

int png_phase_rows(png_job* j) {
  if (setjmp(png_jmpbuf(j->png))) return -1;
  png_read_image(j->png, j->rows);
  return 0;
}

int png_phase_write(png_job* j, int width, int height, int bytes) {
  if (setjmp(png_jmpbuf(j->png))) return -1;
  png_init_io(j->png, j->file);
  png_set_filter(j->png, 0, PNG_FILTER_NONE);
  png_set_compression_level(j->png, 9);
  png_set_compression_mem_level(j->png, 8);
  png_set_compression_strategy(j->png, 0);
  png_set_compression_window_bits(j->png, 15);
  png_set_compression_method(j->png, 8);
  png_set_compression_buffer_size(j->png, 8192);
  png_set_IHDR(j->png, j->info, static_cast<png_uint_32>(width),
               static_cast<png_uint_32>(height), 8,
               bytes == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(j->png, j->info);
  png_write_image(j->png, j->rows);
  png_write_end(j->png, j->info);
  return 0;
}

// Alpha of every 4-byte pixel near the key colour falls with its distance.
void apply_chroma_key(unsigned char* const* rows, int height, int width) {
  for (int i = 0; i < height; ++i) {
    unsigned char* p = rows[i];
    for (int x = 0; x < width; ++x, p += 4) {
      const int d = std::abs(p[0] - key_color[0]) + std::abs(p[1] - key_color[1]) +
                    std::abs(p[2] - key_color[2]);
      if (d < 51) p[3] = static_cast<unsigned char>(5 * d);
    }
  }
}

// Blends the decoded picture (scratch_array_temp, rows of 1024) over
// scratch_array at the offsets, by its alpha.
void composite_rgba(int dx, int dy, int width, int height, int off_x, int off_y) {
  const unsigned char* src = temp_base();
  unsigned char* dst = scratch_base();
  auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  for (int y = 0; y < dy; ++y) {
    for (int x = 0; x < dx; ++x) {
      const unsigned char* s = src + (static_cast<size_t>(clamp(y, height - 1)) * 1024 +
                                      static_cast<size_t>(clamp(x, width - 1))) * 4;
      unsigned char* d = dst + (static_cast<size_t>(clamp(y + off_y, 1023)) * 1024 +
                                static_cast<size_t>(clamp(x + off_x, 1023))) * 4;
      const int a = s[3];
      if (a != 0) {
        for (int c = 0; c < 3; ++c) d[c] = static_cast<unsigned char>(((d[c] * (256 - a)) >> 8) +
                                                                      ((s[c] * a) >> 8));
      }
      const int sum = d[3] + a;
      d[3] = static_cast<unsigned char>(sum > 255 ? 255 : sum);
    }
  }
}

// Box-filter reduction by a power of two k, in place: the source rows are
// `width` texels long, the output rows `stride`. Each output texel is
// written after its whole block was read, and never lands past the first
// byte of its own block, so no unread input is overwritten.
void reduce_in_place(unsigned char* buf, int width, int k, int dx, int dy, int stride, int tex_dy,
                     int b) {
  int shift = 0;
  while ((1 << shift) < k) ++shift;
  shift *= 2;
  for (int y = 0; y < dy; ++y) {
    for (int x = 0; x < dx; ++x) {
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < k; ++j) {
        const unsigned char* s =
            buf + ((static_cast<size_t>(y) * k + j) * width + static_cast<size_t>(x) * k) * b;
        for (int i = 0; i < k; ++i, s += b)
          for (int c = 0; c < b; ++c) sum[c] += s[c];
      }
      unsigned char* d = buf + (static_cast<size_t>(y) * stride + x) * b;
      for (int c = 0; c < b; ++c) d[c] = static_cast<unsigned char>(sum[c] >> shift);
    }
    // The texels right of the picture belong to the texture's padding.
    std::memset(buf + (static_cast<size_t>(y) * stride + dx) * b, 0,
                static_cast<size_t>(stride - dx) * b);
  }
  std::memset(buf + static_cast<size_t>(dy) * stride * b, 0,
              static_cast<size_t>(tex_dy - dy) * stride * b);
}

// Creates a new file beside `path` under a name no other run uses.
std::FILE* open_temp_beside(const std::string& path, std::string* temp) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = path + ".part" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::FILE* f = ::fdopen(fd, "wb");
      if (!f) {
        ::close(fd);
        ::unlink(temp->c_str());
      }
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// Closes the temporary file and moves it to `path`, or removes it.
int finish_temp(std::FILE* f, const std::string& temp, const std::string& path, bool ok) {
  if (std::fclose(f) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return 1;
  ::unlink(temp.c_str());
  return 0;
}

}  // namespace

// ---- PNG reader ----------------------------------------------------------

int decode_png_memory(const unsigned char* data, size_t size, const std::string& label,
                      int load_type, int filter_type, unsigned char& bytes_per_pixel,
                      int format_from_file, int* dx, int* dy, int* tex_dx, int* tex_dy) {
  check_load_type(load_type, label);
  check_bytes(bytes_per_pixel, label);
  if (!data || size < 8) return kImageMissing;
  if (png_sig_cmp(data, 0, 8) != 0)
    return refuse("PING-FILE ERROR!", "is_png=!png_sig_cmp(png_io_buf,0,8)", label);

  png_job j;
  j.data = data;
  j.size = size;
  png_read_guard guard{j};
  j.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &j, my_error, my_warning, nullptr,
                                   my_malloc, my_free);
  if (!j.png) {
    MACIBM_ALERT(0, "PING-FILE ERROR!", "!png_ptr", label, "", kAlertFatal);
    return kImageRefused;
  }
  j.info = png_create_info_struct(j.png);
  if (!j.info) {
    MACIBM_ALERT(0, "PING-FILE ERROR!", "!info_ptr", label, "", kAlertFatal);
    return kImageRefused;
  }

  png_layout lay;
  if (png_phase_info(&j, bytes_per_pixel, format_from_file, &lay) != 0) {
    xer << "PNG error! " << j.message << ", " << ping_path << std::endl;
    return refuse("PING-FILE ERROR!", "setjmp(png_ptr->jmpbuf", label);
  }
  const int w = static_cast<int>(lay.width), h = static_cast<int>(lay.height);
  const int b = lay.bytes;
  // What libpng will deliver must be what the buffer layout expects.
  if (lay.channels != b || lay.rowbytes != static_cast<size_t>(w) * b)
    return refuse("PING-FILE ERROR!", "unexpected pixel layout after transforms", label);

  int off_x = 0, off_y = 0;
  const float s = get_scale(label, load_type, filter_type, w, h, dx, dy, tex_dx, tex_dy, &off_x,
                            &off_y, kSourcePng);
  // Reduction by the largest power of two not above 1/s; each side keeps
  // at least one texel.
  int k = 1;
  if (load_type == kLoadTexture && s != 1.0f) {
    const double inv = 1.0 / s;
    while (k * 2 <= inv * 1.0001) k *= 2;
    *dx = w / k > 0 ? w / k : 1;
    *dy = h / k > 0 ? h / k : 1;
    *tex_dx = next_pow2_tex(*dx);
    *tex_dy = next_pow2_tex(*dy);
  }

  unsigned char* dest = (filter_type & kTexInScratch) ? scratch_base() : temp_base();
  if (load_type == kLoadBitmap) dest = scratch_base();
  if (load_type == kLoadOverlayAlt || load_type == kLoadOverlay || load_type == kLoadBitmapMode)
    dest = temp_base();
  const int stride = load_type == kLoadTexture ? *tex_dx : 1024;
  const size_t row_len = static_cast<size_t>(k > 1 ? w : stride) * b;
  if (row_len < lay.rowbytes ||
      static_cast<size_t>(h - 1) * row_len + lay.rowbytes > kBufBytes ||
      static_cast<size_t>(*tex_dx) * *tex_dy * b > kBufBytes)
    return refuse("PING-FILE ERROR!", "image rows do not fit the buffer", label);
  if (load_type == kLoadTexture || load_type == kLoadBitmap) std::memset(dest, 0, kBufBytes);

  j.rows = static_cast<png_bytep*>(xmalloc(sizeof(png_bytep) * static_cast<size_t>(h)));
  if (!j.rows) return refuse("PING-FILE ERROR!", "no memory for row table", label);
  for (int i = 0; i < h; ++i) j.rows[i] = dest + static_cast<size_t>(h - 1 - i) * row_len;
  if (png_phase_rows(&j) != 0) {
    xer << "PNG error! " << j.message << ", " << ping_path << std::endl;
    return refuse("PING-FILE ERROR!", "setjmp(png_ptr->jmpbuf", label);
  }
  if ((filter_type & kTexChromaKey) && b == 4) apply_chroma_key(j.rows, h, w);

  if ((load_type == kLoadOverlay || load_type == kLoadBitmapMode) && b == 4)
    composite_rgba(*dx, *dy, w, h, off_x, off_y);
  if (load_type == kLoadTexture && k > 1) reduce_in_place(dest, w, k, *dx, *dy, stride, *tex_dy, b);
  if (format_from_file) bytes_per_pixel = static_cast<unsigned char>(b);
  return kImageRead;
}

int load_png_into_scratch(std::string name, int /*ref*/, int load_type, int filter_type,
                          unsigned char& bytes_per_pixel, int format_from_file, int* dx,
                          int* dy, int* tex_dx, int* tex_dy) {
  ping_path = name;
  check_load_type(load_type, name);
  check_bytes(bytes_per_pixel, name);
  replace_extension(name, ".png");
  mapped_file file(name);
  if (!file.ok() || file.size() < 8) return kImageMissing;
  return decode_png_memory(file.data(), file.size(), name, load_type, filter_type,
                           bytes_per_pixel, format_from_file, dx, dy, tex_dx, tex_dy);
}

// ---- BMP reader ----------------------------------------------------------

int decode_bmp_memory(const unsigned char* data, size_t size, const std::string& label,
                      int load_type, int filter_type, unsigned char bytes_per_pixel, int* dx,
                      int* dy, int* tex_dx, int* tex_dy) {
  check_load_type(load_type, label);
  check_bytes(bytes_per_pixel, label);
  check_filter_type(filter_type, label);
  // A field that does not lie wholly inside the file reads as 0 (and so do
  // the ones after it, which lie further on).
  auto field = [&](size_t at, int bytes) -> uint32_t {
    if (!data || at + static_cast<size_t>(bytes) > size) return 0;
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | data[at + static_cast<size_t>(i)];
    return v;
  };
  const uint64_t data_off = field(10, 4);
  const int32_t width = static_cast<int32_t>(field(18, 4));
  const int32_t height = static_cast<int32_t>(field(22, 4));
  const uint32_t bits = field(28, 2);
  const uint32_t compression = field(30, 4);
  if (bits != 24) return refuse("Wrong bitmap color depth for texture!", "We need 24-bit color.", label);
  if (compression != 0) return refuse("Bitmap is compressed!", "", label);
  if (width < 1 || width > 1024 || height < 1 || height > 1024)
    return refuse("Trying to create a texture either less than 1 or greater than 1024!",
                  std::to_string(width) + "x" + std::to_string(height), label);

  int off_x = 0, off_y = 0;
  const float s = get_scale(label, load_type, filter_type, width, height, dx, dy, tex_dx, tex_dy,
                            &off_x, &off_y, kSourceBmp);
  const double k = 1.0 / s;
  unsigned char* dest = load_type == kLoadTexture ? temp_base() : scratch_base();
  if (filter_type & kTexInScratch) dest = scratch_base();
  const uint64_t stride = load_type == kLoadTexture ? static_cast<uint64_t>(*tex_dx) : 1024;
  const uint64_t row_size = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
  const int b = bytes_per_pixel;

  for (int y = 0; y < *dy; ++y) {
    int sy = static_cast<int>(y * k);
    if (sy > height - 1) sy = height - 1;
    for (int x = 0; x < *dx; ++x) {
      int sx = static_cast<int>(x * k);
      if (sx > width - 1) sx = width - 1;
      // Offsets in 64 bits, checked against the file before any pointer.
      const uint64_t at = data_off + static_cast<uint64_t>(sx) * 3 + static_cast<uint64_t>(sy) * row_size;
      if (at > size || size - at < 3) continue;
      const uint64_t to = (static_cast<uint64_t>(x + off_x) + static_cast<uint64_t>(y + off_y) * stride) * b;
      if (to + b > kBufBytes) continue;
      const unsigned char* src = data + at;
      unsigned char* d = dest + to;
      const int blue = src[0], green = src[1], red = src[2];
      const bool magenta = blue == 255 && green == 0 && red == 255;
      const auto grey = static_cast<unsigned char>((blue + green + red) / 3);
      switch (b) {
        case 1: d[0] = grey; break;
        case 2:
          d[0] = magenta ? 0 : grey;
          d[1] = magenta ? 0 : 255;
          break;
        case 3:
          d[0] = static_cast<unsigned char>(red);
          d[1] = static_cast<unsigned char>(green);
          d[2] = static_cast<unsigned char>(blue);
          break;
        default:
          if (magenta) {
            d[0] = d[1] = d[2] = d[3] = 0;
          } else {
            d[0] = static_cast<unsigned char>(red);
            d[1] = static_cast<unsigned char>(green);
            d[2] = static_cast<unsigned char>(blue);
            d[3] = 255;
          }
      }
    }
  }
  return kImageRead;
}

int load_bmp_into_scratch(std::string name, int /*ref*/, int load_type, int filter_type,
                          unsigned char bytes_per_pixel, int* dx, int* dy, int* tex_dx,
                          int* tex_dy) {
  check_load_type(load_type, name);
  check_bytes(bytes_per_pixel, name);
  check_filter_type(filter_type, name);
  replace_extension(name, ".bmp");
  mapped_file file(name);
  if (!file.ok()) return kImageMissing;
  return decode_bmp_memory(file.data(), file.size(), name, load_type, filter_type,
                           bytes_per_pixel, dx, dy, tex_dx, tex_dy);
}

// ---- Writers -------------------------------------------------------------

int write_png_to_disk(std::string name, int width, int height, int bytes_per_pixel) {
  std::string path = app_path + name;
  set_dir_chars(path);
  if (width < 1 || height < 1 || (bytes_per_pixel != 3 && bytes_per_pixel != 4) ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * bytes_per_pixel > kBufBytes) {
    xer << "PNG not written, bad picture size: " << width << "x" << height << "x"
        << bytes_per_pixel << " " << path << std::endl;
    return 0;
  }
  std::string temp;
  std::FILE* f = open_temp_beside(path, &temp);
  if (!f) return 0;

  png_job j;
  j.file = f;
  bool ok = false;
  j.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &j, my_error, my_warning);
  if (j.png) j.info = png_create_info_struct(j.png);
  const size_t row_bytes = static_cast<size_t>(width) * bytes_per_pixel;
  if (j.info) j.rows = static_cast<png_bytep*>(xmalloc(sizeof(png_bytep) * static_cast<size_t>(height)));
  if (j.rows) {
    unsigned char* base = scratch_base();
    for (int i = 0; i < height; ++i) j.rows[height - 1 - i] = base + static_cast<size_t>(i) * row_bytes;
    ok = png_phase_write(&j, width, height, bytes_per_pixel) == 0;
    if (!ok) MACIBM_ALERT(0, "PNG error!", j.message, ping_path, "", kAlertMessage);
  }
  if (j.rows) xfree(j.rows);
  if (j.png) png_destroy_write_struct(&j.png, j.info ? &j.info : nullptr);
  const int done = finish_temp(f, temp, path, ok);
  if (!done) xer << "PNG not written: " << path << std::endl;
  return done;
}

int write_bmp_to_disk(std::string name, int width, int height) {
  if (name.size() > 4 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
  set_dir_chars(name);
  name += ".bmp";
  std::string path = app_path + name;
  if (width < 1 || height < 1 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 > kBufBytes) {
    xer << "BMP not written, bad picture size: " << width << "x" << height << " " << path
        << std::endl;
    return 0;
  }
  std::string temp;
  std::FILE* f = open_temp_beside(path, &temp);
  if (!f) {
    MACIBM_ALERT(0, "I could not create this file!", "Here is the path:", path,
                 "Make sure you have all these folders... I can create files, but not folders!",
                 kAlertFatal);
    return 0;
  }
  const uint32_t row_size = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  unsigned char header[54] = {0};
  auto put = [&](int at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  header[0] = 'B';
  header[1] = 'M';
  put(2, 54 + row_size * static_cast<uint32_t>(height), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(width), 4);
  put(22, static_cast<uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  // Each row is turned into blue, green, red in a row buffer of its own,
  // so the shared picture stays as the caller left it.
  std::vector<unsigned char> row(row_size, 0);
  const unsigned char* src = scratch_base();
  for (int y = 0; ok && y < height; ++y) {
    for (int x = 0; x < width; ++x, src += 3) {
      row[static_cast<size_t>(x) * 3] = src[2];
      row[static_cast<size_t>(x) * 3 + 1] = src[1];
      row[static_cast<size_t>(x) * 3 + 2] = src[0];
    }
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  const int done = finish_temp(f, temp, path, ok);
  if (!done) xer << "BMP not written: " << path << std::endl;
  return done;
}
