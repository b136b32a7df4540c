// The parts of the texture manager that the image readers need: the decode
// buffer, the chroma key, the GL size limit, the argument checks and the
// scaling policy that turns an image size into a texture size.
#pragma once
#include <string>

#include "installer/qz_types.h"

// Load types of one load.
enum {
  kLoadTexture = -100,     // scaled and uploaded as a texture
  kLoadBitmap = -101,      // decoded into the scratch buffers only
  kLoadOverlayAlt = -102,  // decoded only
  kLoadOverlay = -103,     // decoded and composited over scratch_array
  kLoadBitmapMode = -104,  // decoded and composited over scratch_array
  kLoadEmpty = -105        // marks an empty slot; never passed to a load
};

// Bits of the flag word of a load (bits 0-2 are the colour format).
enum {
  kTexMipmaps = 0x08,
  kTexClamp = 0x10,
  kTexDoubleRes = 0x20,
  kTexHalfRes = 0x40,
  kTexFullSize = 0x80,
  kTexInScratch = 0x100,
  kTexCarried = 0x200,
  kTexChromaKey = 0x400
};

// Source codes of the load pipeline.
enum { kSourceNone = 0, kSourceScratch = 1, kSourcePng = 2, kSourceBmp = 3 };

// The readers' decode buffer: kScratchBytes usable bytes, 16-byte aligned.
alignas(16) extern unsigned char scratch_array_temp[kScratchBytes + 15];
// RGBA of the chroma key read by the PNG reader.
extern unsigned char key_color[4];
// GL_MAX_TEXTURE_SIZE, read before every load; 1024 until a context says.
extern int maxtexdim;
// The texture-resolution setting (0..5, 5 = full size) the scaling policy
// reads. Until the window record is wired in, it answers 5.
extern int (*tex_res_source)();

// Argument checks: a value outside its range is a programming error and
// raises the fatal alert with the texture name and the value.
void check_off(int value, const std::string& name);          // -1024..1024
void check_dxy(int value, const std::string& name);          // 1..1024
void check_load_type(int value, const std::string& name);    // -104..-100
void check_filter_type(int value, const std::string& name);  // 0..2047
void check_bytes(int value, const std::string& name);        // 1..4

// The scaling policy. Returns the scale and sets the image size after
// scaling (dx, dy), the power-of-two texture size and the offsets (0).
float get_scale(const std::string& name, int load_type, int filter_type, int img_dx,
                int img_dy, int* dx, int* dy, int* tex_dx, int* tex_dy, int* off_x,
                int* off_y, int source);

// Smallest power of two not below v (1..1024); v itself above 1024.
int next_pow2_tex(int v);
