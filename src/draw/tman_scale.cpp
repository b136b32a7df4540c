/*
 * Holds the image readers' shared decode buffer, chroma key and GL size limit, range checks that
 * raise a fatal alert, and the policy that turns an image size into a scaled, power-of-two texture
 * size. get_scale reads the resolution setting through tex_res_source and adjusts the scale by the
 * flag bits and the size limit. It then rounds up to powers of two and checks every size and
 * offset it produced.
 */
#include "draw/tman_scale.h"

#include <cstdio>

#include "shell/alert.h"

alignas(16) unsigned char scratch_array_temp[kScratchBytes + 15];
unsigned char key_color[4] = {0, 0, 0, 0};
int maxtexdim = 1024;

namespace {
// The default setting source: 5, full size.
int full_resolution() { return 5; }

void check_range(int value, int lo, int hi, const char* message, const std::string& name) {
  if (value >= lo && value <= hi) return;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%1.0f", static_cast<double>(value));
  MACIBM_ALERT(0, message, name, "value:", buf, kAlertFatal);
}
}  // namespace

int (*tex_res_source)() = full_resolution;

void check_off(int value, const std::string& name) {
  check_range(value, -1024, 1024,
              "Trying to offset a texture either less than -1024 or greater than 1024!", name);
}
void check_dxy(int value, const std::string& name) {
  check_range(value, 1, 1024,
              "Trying to create a texture either less than 1 or greater than 1024!", name);
}
void check_load_type(int value, const std::string& name) {
  check_range(value, -104, -100, "Trying to create an invalid texture load_type!", name);
}
void check_filter_type(int value, const std::string& name) {
  check_range(value, 0, 2047, "Trying to bind an invalid filter type!", name);
}
void check_bytes(int value, const std::string& name) {
  check_range(value, 1, 4, "Trying to bind too low or high a number of bytes!", name);
}

// Example: 300 gives 512, 1 gives 1, and 0 or a negative value gives 1. A value above 1024 comes
// back unchanged, so check_dxy then rejects it.
int next_pow2_tex(int v) {
  if (v > 1024) return v;
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

float get_scale(const std::string& name, int load_type, int filter_type, int img_dx,
                int img_dy, int* dx, int* dy, int* tex_dx, int* tex_dy, int* off_x,
                int* off_y, int source) {
  check_load_type(load_type, name);
  *off_x = 0;
  *off_y = 0;
  float s = 1.0f;
  // Loads that are not textures keep the image size and a scale of 1.
  if (load_type != kLoadTexture) {
    *dx = img_dx;
    *dy = img_dy;
  } else {
    // Each step below 5 halves the scale, from 1 down to 1/32. An unknown value, or no source at
    // all, means full size.
    switch (tex_res_source ? tex_res_source() : 5) {
      case 5: s = 1.0f; break;
      case 4: s = 0.5f; break;
      case 3: s = 0.25f; break;
      case 2: s = 0.125f; break;
      case 1: s = 0.0625f; break;
      case 0: s = 0.03125f; break;
      default: s = 1.0f; break;
    }
    auto limit = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    // With both bits set, the doubling is applied before the halving. Full size and a scratch
    // source then override both.
    if (filter_type & kTexDoubleRes) s = limit(s * 2.0f);
    if (filter_type & kTexHalfRes) s = limit(s * 0.5f);
    if (filter_type & kTexFullSize) s = 1.0f;
    if (source == kSourceScratch) s = 1.0f;
    // The floor keeps each scaled side at least one pixel: a 16-pixel side at 1/32 raises the
    // scale to 1/16 and gives dx 1.
    if (img_dx > 0 && s < 1.0f / img_dx) s = 1.0f / img_dx;
    if (img_dy > 0 && s < 1.0f / img_dy) s = 1.0f / img_dy;
    // A limit below 1 would halve forever; no context reports one.
    const int lim = maxtexdim > 0 ? maxtexdim : 1024;
    while ((s * img_dx > lim || s * img_dy > lim) && s > 1e-6f) s *= 0.5f;
    *dx = static_cast<int>(s * img_dx);
    *dy = static_cast<int>(s * img_dy);
  }
  *tex_dx = next_pow2_tex(*dx);
  *tex_dy = next_pow2_tex(*dy);
  // The source image itself must also be 1..1024 pixels on each side, whatever scale was chosen.
  check_dxy(img_dx, name);
  check_dxy(img_dy, name);
  check_dxy(*dx, name);
  check_dxy(*dy, name);
  check_dxy(*tex_dx, name);
  check_dxy(*tex_dy, name);
  check_off(*off_x, name);
  check_off(*off_y, name);
  return s;
}
