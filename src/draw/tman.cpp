// The texture manager's slot table, references, name index and the load
// pipeline up to the upload (the upload and binding are in tman_upload.cpp).
#include "draw/tman.h"

#include <GL/gl.h>

#include <cstdint>
#include <cstdio>

#include "draw/image_io.h"
#include "draw/tman_scale.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/qz_init.h"
#include "shell/qz_mnw.h"

tman_class tman;

namespace {

// The asynchronous loader's request.
tex_load_vars async_vars;

void range_alert(const char* message, const std::string& name, int value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%1.0f", static_cast<double>(value));
  MACIBM_ALERT(0, message, name, "value:", buf, kAlertFatal);
}

bool is_scratch_name(const std::string& name) {
  return name.compare(0, 13, "scratch_array") == 0;
}

}  // namespace

unsigned char* tman_scratch() {
  if (!scratch_array) {
    const auto p = reinterpret_cast<uintptr_t>(scratch_array_storage);
    scratch_array = scratch_array_storage + ((16 - (p & 15)) & 15);
  }
  return scratch_array;
}

tman_class::tman_class() { clear_all(); }

void tman_class::clear_all() {
  async_cursor = 0;
  loaded_count = 0;
  total_count = 0;
  slots.clear();
  for (int u = 0; u < kBindUnits; ++u) {
    bound_tex[u] = -1;
    bound_mode[u] = -1;
  }
  world_fail = model_fail = instl_fail = 0;
  async_req = nullptr;
  async_io = 0;
  async_finisher = nullptr;
  tex_hash.clear();
  tex_hash.reserve(100);
  reported_refs.clear();
}

const tman_class::ref_dat_struct* tman_class::slot(int ref) const {
  return valid_ref(ref) ? &slots[static_cast<size_t>(ref)] : nullptr;
}

int tman_class::lookup_name(const std::string& name) const {
  const auto it = tex_hash.find(name);
  return it == tex_hash.end() ? 0 : it->second;
}

void tman_class::grow_to(int ref) {
  if (ref >= static_cast<int>(slots.size())) slots.resize(static_cast<size_t>(ref) + 1);
}

int tman_class::load_texture(tex_fail_mode fail, int manual_ref, int filter_type,
                             tex_load_time load_time, const std::string& name) {
  if (name.empty()) return 0;
  if (load_time < kTexLoaded || load_time > kTexNotLoaded) {
    range_alert("Trying to create an invalid texture load_time!", name, load_time);
    return 0;
  }
  // Manual references stop below the first automatic one, so a caller's
  // choice and the automatic pick can never land on the same slot.
  if (manual_ref < 0 || manual_ref > kMaxManualRef) {
    range_alert("Trying to bind too low or high a manual_ref!", name, manual_ref);
    return 0;
  }

  int ref = manual_ref;
  if (ref == 0) {
    const auto it = tex_hash.find(name);
    if (it != tex_hash.end() && valid_ref(it->second)) {
      const int known = it->second;
      if (slots[static_cast<size_t>(known)].load_time == kTexLoaded) return known;
      return load_texture_int(fail, kLoadTexture, known, filter_type, name, 0);
    }
    const int n = slot_count();
    ref = n >= kFirstAutoRef ? n : kFirstAutoRef;
    for (int i = kFirstAutoRef; i < n; ++i)
      if (slots[static_cast<size_t>(i)].load_type == kLoadEmpty) ref = i;
  }
  grow_to(ref);

  ref_dat_struct& s = slots[static_cast<size_t>(ref)];
  // The slot's old name leaves the index only when the index points here:
  // several slots may carry one name, and the others keep their entry.
  const auto old = tex_hash.find(s.name);
  if (old != tex_hash.end() && old->second == ref && s.name != name) tex_hash.erase(old);
  tex_hash.emplace(name, ref);

  if (s.load_type == kLoadEmpty) {
    s.name = name;
    s.load_type = kLoadTexture;
    s.gl_name = 0;
    s.use_count = -1;
    s.filter_type = filter_type;
    s.gl_format = GL_RGBA;
    s.vram = 0;
    s.fail_mode = fail;
    s.load_time = kTexLoaded;
    s.img_dx = s.img_dy = s.tex_dx = s.tex_dy = 0;
    ++total_count;
  }
  const int got = load_texture_int(fail, kLoadTexture, ref, filter_type, name, 1);
  if (got == 0 && manual_ref != 0) return 0;
  return ref;
}

int tman_class::load_bitmap(tex_fail_mode fail, int mode, int filter_type,
                            const std::string& name) {
  return load_texture_int(fail, mode != 0 ? kLoadBitmapMode : kLoadBitmap, 0, filter_type, name,
                          1) != 0
             ? 1
             : 0;
}

int tman_class::load_overlay(tex_fail_mode fail, int ref, int filter_type,
                             const std::string& name, int alt) {
  return load_texture_int(fail, alt != 0 ? kLoadOverlayAlt : kLoadOverlay, ref, filter_type,
                          name, 1) != 0
             ? 1
             : 0;
}

void tman_class::force_load_tex(int ref) {
  if (!valid_ref(ref) || ref == 0) return;
  const ref_dat_struct s = slots[static_cast<size_t>(ref)];
  if (s.load_time == kTexLoaded || s.load_type == kLoadEmpty) return;
  load_texture_int(s.fail_mode, kLoadTexture, ref, s.filter_type, s.name, 1);
}

int tman_class::load_texture_int(tex_fail_mode fail, int load_type, int ref, int filter_type,
                                 const std::string& name, int show_progress) {
  if (async_finisher && !is_scratch_name(name)) async_finisher->force_finish();
  check_load_type(load_type, name);
  check_filter_type(filter_type, name);
  GLint limit = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  if (limit > 0) maxtexdim = limit;

  tex_load_vars v;
  v.fail_mode = fail;
  v.load_type = load_type;
  v.ref = ref;
  v.filter_type = filter_type;
  v.show_progress = show_progress;
  v.name = name;
  const int source = load_texture_io(&v);
  return load_texture_ogl(&v, source);
}

int tman_class::load_texture_io(tex_load_vars* v) {
  switch (v->filter_type & 7) {
    case 1:
    case 7: v->gl_format = GL_RGB; v->bytes_per_pixel = 3; v->format_from_file = 0; break;
    case 2: v->gl_format = GL_RGBA; v->bytes_per_pixel = 4; v->format_from_file = 0; break;
    case 3: v->gl_format = GL_ALPHA; v->bytes_per_pixel = 1; v->format_from_file = 0; break;
    case 4: v->gl_format = GL_RGB; v->bytes_per_pixel = 3; v->format_from_file = 1; break;
    case 5: v->gl_format = GL_RGBA; v->bytes_per_pixel = 4; v->format_from_file = 1; break;
    case 6:
      v->gl_format = GL_DEPTH_COMPONENT;
      v->bytes_per_pixel = 1;
      v->format_from_file = 0;
      break;
    default:
      v->gl_format = GL_RGB;
      v->bytes_per_pixel = 3;
      v->format_from_file = 0;
      MACIBM_ALERT(0, "BAD color enum for tman - see tman.h for valid colors!  We cannot pass 0.",
                   "", "", "", kAlertFatal);
      break;
  }
  v->pixels = nullptr;
  int source = kSourceNone;
  if (!v->name.empty()) {
    if (load_buf_into_scratch(v->name, v->ref, v->load_type, v->filter_type, &v->dx, &v->dy,
                              &v->tex_dx, &v->tex_dy) == 1) {
      v->pixels = tman_scratch();
      source = kSourceScratch;
    } else {
      // A PNG file that exists but is refused is a failed load: the BMP of
      // the same base name is tried only when there is no PNG at all.
      const int png = load_png_into_scratch(v->name, v->ref, v->load_type, v->filter_type,
                                            v->bytes_per_pixel, v->format_from_file, &v->dx,
                                            &v->dy, &v->tex_dx, &v->tex_dy);
      if (png == kImageRead) {
        v->pixels = scratch_array_temp;
        source = kSourcePng;
      } else if (png == kImageMissing &&
                 load_bmp_into_scratch(v->name, v->ref, v->load_type, v->filter_type,
                                       v->bytes_per_pixel, &v->dx, &v->dy, &v->tex_dx,
                                       &v->tex_dy) == kImageRead) {
        v->pixels = scratch_array_temp;
        source = kSourceBmp;
      }
    }
  }
  if (v->filter_type & kTexInScratch) v->pixels = tman_scratch();
  return source;
}

int load_buf_into_scratch(const std::string& name, int, int load_type, int filter_type, int* dx,
                          int* dy, int* tex_dx, int* tex_dy) {
  check_load_type(load_type, name);
  if (!is_scratch_name(name)) return 0;
  check_dxy(scratch_dx, name);
  check_dxy(scratch_dy, name);
  int off_x = 0, off_y = 0;
  get_scale(name, load_type, filter_type, scratch_dx, scratch_dy, dx, dy, tex_dx, tex_dy, &off_x,
            &off_y, kSourceScratch);
  return 1;
}

int is_an_overlay_we_dont_burn(int, int) { return 0; }

int tman_class::load_all_world_texes() {
  const int n = slot_count();
  int total = 0;
  for (int i = async_cursor; i < n; ++i)
    if (slots[static_cast<size_t>(i)].load_time == kTexDeferred) ++total;
  int k = 0;
  for (int i = async_cursor; i < slot_count(); ++i) {
    if (slots[static_cast<size_t>(i)].load_time != kTexDeferred) continue;
    const ref_dat_struct s = slots[static_cast<size_t>(i)];
    load_texture_int(s.fail_mode, kLoadTexture, i, s.filter_type, s.name, 0);
    const size_t slash = s.name.rfind('/');
    const std::string short_name = slash == std::string::npos ? s.name : s.name.substr(slash + 1);
    if (k % 10 == 0 || total < 20) {
      float progress = total > 0 ? static_cast<float>(k) / static_cast<float>(total) : 0.0f;
      MACIBM_show_init("Loading world texture " + short_name + ".", &progress);
    }
    ++k;
  }
  async_cursor = slot_count();
  return async_cursor;
}

int tman_class::load_world_async_register(tman_force_finish_obj* finisher) {
  for (int i = async_cursor; i < slot_count(); ++i) {
    const ref_dat_struct& s = slots[static_cast<size_t>(i)];
    if (s.load_time != kTexDeferred) continue;
    async_vars = tex_load_vars{};
    async_vars.fail_mode = s.fail_mode;
    async_vars.load_type = kLoadTexture;
    async_vars.ref = i;
    async_vars.filter_type = s.filter_type;
    async_vars.show_progress = 0;
    async_vars.name = s.name;
    async_req = &async_vars;
    async_finisher = finisher;
    return 1;
  }
  async_cursor = slot_count();
  return 0;
}

void tman_class::load_world_async_work() {
  if (async_req) async_io = load_texture_io(async_req);
}

int tman_class::load_world_async_finalize() {
  if (!async_finisher || !async_req) return 0;
  const int r = load_texture_ogl(async_req, async_io);
  async_finisher = nullptr;
  async_req = nullptr;
  return r;
}

int tman_class::num_remaining_async_texes() {
  int n = 0;
  for (int i = async_cursor; i < slot_count(); ++i)
    if (slots[static_cast<size_t>(i)].load_time == kTexDeferred) ++n;
  return n;
}

void tman_class::unload_texture(int ref) {
  if (!valid_ref(ref)) return;
  ref_dat_struct& s = slots[static_cast<size_t>(ref)];
  if (s.gl_name != 0 && s.gl_name != kPlaceholderRef) {
    const GLuint n = static_cast<GLuint>(s.gl_name);
    glDeleteTextures(1, &n);
    for (int u = 0; u < kBindUnits; ++u)
      if (bound_tex[u] == s.gl_name) bound_tex[u] = -1;
  }
  if (s.load_time == kTexLoaded && s.vram != 0) --loaded_count;
  if (s.load_type != kLoadEmpty) --total_count;
  const auto it = tex_hash.find(s.name);
  if (it != tex_hash.end() && it->second == ref) tex_hash.erase(it);
  s = ref_dat_struct{};
  reported_refs.erase(ref);
}

void tman_class::purge_unused_texes() {
  for (int i = 0; i < slot_count(); ++i)
    if (slots[static_cast<size_t>(i)].use_count == 0) unload_texture(i);
}

int tman_class::start_use_tex(int ref) {
  if (!valid_ref(ref)) return 0;
  ref_dat_struct& s = slots[static_cast<size_t>(ref)];
  if (s.use_count == -1) s.use_count = 0;
  return ++s.use_count;
}

void tman_class::stop_use_tex(int ref) {
  if (valid_ref(ref)) --slots[static_cast<size_t>(ref)].use_count;
}

int tman_class::tot_vram() const {
  long long sum = static_cast<long long>(mnw.x_res) * mnw.y_res * mnw.col_res / 8;
  for (const ref_dat_struct& s : slots) sum += s.vram;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int>(sum);
}

float tman_class::scale_rat() const {
  switch (mnw.tex_res) {
    case 4: return 0.5f;
    case 3: return 0.25f;
    case 2: return 0.125f;
    case 1: return 0.0625f;
    case 0: return 0.03125f;
    default: return 1.0f;
  }
}

void tman_class::set_chroma_key(const unsigned char* rgba) {
  for (int i = 0; i < 4; ++i) key_color[i] = rgba[i];
}
