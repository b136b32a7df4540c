// The OpenGL side of the texture manager: turning a decoded image into a
// texture (or carrying out the fail mode when there was none) and binding
// references for drawing through a per-unit cache.
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <cstdio>
#include <vector>

#include "draw/OGL_extensions.h"
#include "foundation/site.h"
#include "draw/oglp.h"
#include "draw/tman.h"
#include "draw/tman_scale.h"
#include "shell/alert.h"
#include "shell/log.h"
#include "shell/qz_init.h"
#include "shell/qz_mnw.h"

#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
// Supplies the anisotropy parameter's enum when the GL headers lack the extension's definition.
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#endif

namespace {

// Where the fatal alert for a missing texture sends the user.

bool nearest_filtered(int ref) {
  // These references get GL_NEAREST for both filters, whatever their mipmap flag. They include
  // 375, the widget image that the bitmap fonts are cut from.
  switch (ref) {
    case 375: case 394: case 399: case 400: case 401: case 405: case 406: return true;
    default: return false;
  }
}

// References whose loads never show the "Loading bitmap" progress line.
bool quiet_ref(int ref) { return ref == 375 || ref == 379 || ref == 401 || ref == 3385; }

}  // namespace

// The integer and float copies are halved together. Integer division drops remainders and the
// float does not, so they end equal only for powers of two. 12 ends with 1 against 1.5 and fails;
// 16 ends with 1 and 1 and passes. Values of 1 or less skip the loop and pass.
bool tex_size_is_pow2(int v) {
  int i = v;
  float f = static_cast<float>(v);
  while (i > 1) {
    i /= 2;
    f *= 0.5f;
  }
  return !(static_cast<float>(i) - f > 0.0001f || f - static_cast<float>(i) > 0.0001f);
}

// Each fully transparent texel takes the mean RGB of the opaque texels in the 5 x 5 block around
// it, so filtering at a cut-out's edge blends toward real colours. Its alpha stays 0, which keeps
// texels already changed out of later means. A texel with no opaque neighbour is left unchanged.
void recolour_transparent_texels(unsigned char* rgba, int w, int h) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* t = rgba + (static_cast<size_t>(y) * w + x) * 4;
      if (t[3] != 0) continue;
      unsigned sum[3] = {0, 0, 0}, count = 0;
      for (int yy = y - 2; yy <= y + 2; ++yy) {
        if (yy < 0 || yy >= h) continue;
        for (int xx = x - 2; xx <= x + 2; ++xx) {
          if (xx < 0 || xx >= w) continue;
          const unsigned char* n = rgba + (static_cast<size_t>(yy) * w + xx) * 4;
          if (n[3] == 0) continue;
          sum[0] += n[0];
          sum[1] += n[1];
          sum[2] += n[2];
          ++count;
        }
      }
      if (count == 0) continue;
      for (int c = 0; c < 3; ++c) t[c] = static_cast<unsigned char>(sum[c] / count);
    }
  }
}

int tman_class::placeholder_name() const {
  // The placeholder is bound only when it really holds a texture; otherwise
  // name 0 draws untextured instead of binding a name GL never saw.
  const ref_dat_struct* p = slot(kPlaceholderRef);
  return p && p->load_time == kTexLoaded && p->gl_name == kPlaceholderRef ? kPlaceholderRef : 0;
}

// Every mode, including an unknown one, ends with the log warning. World, model and installer
// failures only raise their group's flag, which is reported later.
void tman_class::note_failure(int fail, const std::string& name) {
  switch (fail) {
    case kFailWorld: note_world_load_fail(); break;
    case kFailModel: note_model_load_fail(); break;
    case kFailInstaller: note_instl_load_fail(); break;
    case kFailFatal:
      MACIBM_ALERT(0, "Trying to load a texture that you do not have!",
                   "This smacks of a mis-installed copy of Velkaro!",
                   std::string("Get a new download from ") + kWebHost + ". The missing file is:",
                   name, kAlertFatal);
      break;
    default: break;
  }
  xer << "WARNING: we are missing the texture: " << name << ".\n";
  xer.flush();
}

int tman_class::load_texture_ogl(tex_load_vars* v, int source) {
  const int ref = v->ref;
  if (ref < 0) return 0;
  // No decoded image arrived. A texture load then turns the slot into a loaded copy of the
  // placeholder, or into an empty name of size 0 when there is no placeholder.
  if (source == kSourceNone) {
    if (v->load_type == kLoadTexture) {
      grow_to(ref);
      ref_dat_struct& s = slots[static_cast<size_t>(ref)];
      // The loaded count drops only for a slot that was counted, which is one with a nonzero vram
      // estimate.
      if (s.load_time == kTexLoaded && s.vram != 0) --loaded_count;
      // Only a GL name this slot owns is deleted. Cache entries holding it are cleared so the next
      // bind of that name reaches GL.
      if (s.gl_name == ref && ref != 0 && ref != kPlaceholderRef) {
        const GLuint n = static_cast<GLuint>(ref);
        glDeleteTextures(1, &n);
        for (int u = 0; u < kBindUnits; ++u)
          if (bound_tex[u] == ref) bound_tex[u] = -1;
      }
      // The slot shows the placeholder but stays this texture's slot: it is
      // never marked empty, so no automatic load can take it over.
      const ref_dat_struct* p = slot(kPlaceholderRef);
      if (p && ref != kPlaceholderRef && p->load_type != kLoadEmpty) {
        s.gl_name = placeholder_name();
        s.img_dx = p->img_dx;
        s.img_dy = p->img_dy;
        s.tex_dx = p->tex_dx;
        s.tex_dy = p->tex_dy;
        s.gl_format = p->gl_format;
      } else {
        s.gl_name = 0;
        s.img_dx = s.img_dy = s.tex_dx = s.tex_dy = 0;
        s.gl_format = GL_RGBA;
      }
      if (s.load_type == kLoadEmpty) ++total_count;
      s.load_type = kLoadTexture;
      s.name = v->name;
      // With vram 0 the slot is not subtracted again, and a later successful upload counts it
      // afresh.
      s.vram = 0;
      s.load_time = kTexLoaded;
    }
    if (v->fail_mode == kFailSilent) return 0;
    note_failure(v->fail_mode, v->name);
    return 0;
  }

  // Reference 0 records the decoded size for every load type, before non-texture loads return 1
  // without an upload.
  if (ref == 0) {
    grow_to(0);
    slots[0].img_dx = static_cast<float>(v->dx);
    slots[0].img_dy = static_cast<float>(v->dy);
  }
  if (v->load_type != kLoadTexture) return 1;
  if (ref == 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "ref=%6.0f, tex=%6.0f", 0.0, 0.0);
    MACIBM_ALERT(0, "Trying to bind a null ref!", buf, "", v->name, kAlertFatal);
    return 0;
  }
  grow_to(ref);

  // Formats read from the file: 4 bytes give RGBA and 3 give RGB; any other byte count keeps the
  // format the caller gave.
  if (v->format_from_file == 1) {
    if (v->bytes_per_pixel == 4) v->gl_format = GL_RGBA;
    if (v->bytes_per_pixel == 3) v->gl_format = GL_RGB;
  }
  GLint internal = v->gl_format;
  if (v->gl_format == GL_DEPTH_COMPONENT) internal = GL_DEPTH_COMPONENT32;
  // In 16-bit colour mode RGB textures ask for 16-bit storage; RGBA does so only for reference
  // 392.
  if (mnw.col_res == 16) {
    if (v->gl_format == GL_RGB) internal = GL_RGB16;
    if (ref == 392 && v->gl_format == GL_RGBA) internal = GL_RGBA16;
  }
  const bool mipmaps = (v->filter_type & kTexMipmaps) != 0;

  ref_dat_struct& s = slots[static_cast<size_t>(ref)];
  // This must be computed before the slot fields below are overwritten. Storage is reused only for
  // a texture this slot owns with the same format and power-of-two size, and with mipmaps either
  // off or generated by GL, since a sub-image upload cannot rebuild GLU mipmap levels.
  const bool same_shape = s.load_time == kTexLoaded && s.load_type == kLoadTexture &&
                          s.gl_format == v->gl_format &&
                          static_cast<int>(s.tex_dx) == v->tex_dx &&
                          static_cast<int>(s.tex_dy) == v->tex_dy && s.gl_name == ref &&
                          s.vram != 0 && (!mipmaps || glExt.automini_avail);
  if (s.vram == 0) ++loaded_count;
  if (s.load_type == kLoadEmpty) ++total_count;
  s.name = v->name;
  s.load_time = kTexLoaded;
  s.load_type = v->load_type;
  s.gl_name = ref;
  s.img_dx = static_cast<float>(v->dx);
  s.img_dy = static_cast<float>(v->dy);
  s.tex_dx = static_cast<float>(v->tex_dx);
  s.tex_dy = static_cast<float>(v->tex_dy);
  s.gl_format = v->gl_format;
  s.filter_type = v->filter_type;
  // An estimate: 256 x 256 at 4 bytes is 262144, and with mipmaps it is 1.4 times that, 367001.
  s.vram = static_cast<int>(static_cast<float>(v->tex_dx) * v->tex_dy * v->bytes_per_pixel *
                            (mipmaps ? 1.4f : 1.0f));
  // Clearing the reference lets bind_ref report it again if it later fails.
  reported_refs.erase(ref);

  if (v->show_progress == 1 && source != kSourceScratch && !quiet_ref(ref))
    MACIBM_show_init("Loading bitmap " + v->name + ".", nullptr);

  // The pixel buffer is walked as tex_dx by tex_dy texels of 4 bytes each.
  if (v->bytes_per_pixel == 4 && source != kSourceScratch && v->pixels)
    recolour_transparent_texels(v->pixels, v->tex_dx, v->tex_dy);

  if (!tex_size_is_pow2(v->tex_dx) || !tex_size_is_pow2(v->tex_dy)) {
    MACIBM_ALERT(0, "load_tex: Trying to read a texture that is not a power of 2!", v->name, "",
                 "", kAlertFatal);
    return 0;
  }
  check_dxy(v->tex_dx, v->name);
  check_dxy(v->tex_dy, v->name);

  // Binding for the upload needs texturing on unit 0. num_units and the enable state are restored
  // afterwards so that OGL_setstate's cache still holds.
  const int saved = num_units;
  num_units = 1;
  if (saved == 0) glEnable(GL_TEXTURE_2D);
  bind_ref(ref, 0, 0);
  num_units = saved;
  if (saved == 0) glDisable(GL_TEXTURE_2D);

  if (same_shape) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, v->tex_dx, v->tex_dy,
                    static_cast<GLenum>(v->gl_format), GL_UNSIGNED_BYTE, v->pixels);
  } else if (!mipmaps || glExt.automini_avail) {
    // The generate-mipmap flag has to be set before level 0 is uploaded, because GL builds the
    // levels from that upload.
    if (glExt.automini_avail) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, mipmaps ? 1 : 0);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, v->tex_dx, v->tex_dy, 0,
                 static_cast<GLenum>(v->gl_format), GL_UNSIGNED_BYTE, v->pixels);
  } else {
    gluBuild2DMipmaps(GL_TEXTURE_2D, internal, v->tex_dx, v->tex_dy,
                      static_cast<GLenum>(v->gl_format), GL_UNSIGNED_BYTE, v->pixels);
  }
  // Clamped textures use edge clamping where the context has it and plain GL_CLAMP otherwise.
  const GLint wrap = (v->filter_type & kTexClamp)
                         ? (glExt.tex_clamp_avail ? GL_CLAMP_TO_EDGE : GL_CLAMP)
                         : GL_REPEAT;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  // An anisotropy of 1 turns anisotropic filtering off.
  if (glExt.aniso_avail) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
  if (nearest_filtered(ref)) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  } else {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  }
  // Success returns the reference, which is never 0 here.
  return ref;
}

void tman_class::bind_ref(int ref, int unit, int mode) {
  // Mode 0 means the plain modulate environment; other values go to set_env.
  if (mode == 0) mode = GL_MODULATE;
  // Unit 0 exists on every GL, even before the probe has counted the units.
  if (unit < 0 || unit >= kBindUnits || (unit > 0 && unit >= ren.max_tex_units)) return;

  int name;
  if (!valid_ref(ref)) {
    // Nothing to bind: a reference outside the table is a caller's mistake,
    // logged once rather than in every frame.
    if (reported_refs.insert(ref).second) {
      xer << "WARNING: texture reference " << ref << " is not in the texture table.\n";
      xer.flush();
    }
    return;
  }
  const ref_dat_struct& s = slots[static_cast<size_t>(ref)];
  // Reference 0 is bound by its stored name whatever its load state. A deferred slot draws with
  // the placeholder and raises no message.
  if (ref == 0 || s.load_time == kTexLoaded) {
    name = s.gl_name;
  } else if (s.load_time == kTexDeferred) {
    name = placeholder_name();
  } else {
    // A slot that was never loaded (or was unloaded) is drawn with the
    // placeholder; the user hears of it once, not in every frame.
    if (reported_refs.insert(ref).second)
      MACIBM_ALERT(0, "missing non-world texture - how?", "", "", s.name, kAlertMessage);
    name = placeholder_name();
  }

  // sent records that GL's active unit was moved, so it is moved back only once and only when
  // needed.
  bool sent = false, new_tex = false;
  if (name != bound_tex[unit]) {
    if (unit > 0) glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(name));
    bound_tex[unit] = name;
    sent = new_tex = true;
  }
  // Mode 1 depends on the bound texture's format, so a new texture in mode 1 reapplies the
  // environment even when the mode is unchanged.
  if (mode != bound_mode[unit] || (mode == 1 && new_tex)) {
    bound_mode[unit] = mode;
    if (unit > 0 && !sent) glActiveTexture(GL_TEXTURE0 + unit);
    set_env(mode, ref);
    sent = true;
  }
  if (unit > 0 && sent) glActiveTexture(GL_TEXTURE0);
}

void tman_class::reset_bind() {
  for (int u = 0; u < kBindUnits; ++u) {
    // -1 is never a bound name or mode, so the next bind on each unit always reaches GL.
    bound_tex[u] = -1;
    bound_mode[u] = -1;
  }
}

void tman_class::set_blend_level(int unit, float level) {
  if (unit < 0 || unit >= ren.max_tex_units) return;
  if (unit > 0) glActiveTexture(GL_TEXTURE0 + unit);
  // All four channels get the level. Mode 20 reads this constant colour without setting one, while
  // presets that have their own colour overwrite it when they are applied.
  const GLfloat c[4] = {level, level, level, level};
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, c);
  if (unit > 0) glActiveTexture(GL_TEXTURE0);
}

namespace {

// One combine preset: function and up to three (source, operand) pairs for
// RGB and for alpha, the optional environment colour and the RGB scale.
struct combine_arg {
  GLenum src, op;
};
struct combine_preset {
  GLenum rgb_fn;
  combine_arg rgb[3];
  GLenum a_fn;
  combine_arg a[3];
  bool has_colour;
  GLfloat colour[4];
  GLfloat rgb_scale;
};

constexpr GLenum T = GL_TEXTURE, P = GL_PREVIOUS, Q = GL_PRIMARY_COLOR, K = GL_CONSTANT;
constexpr GLenum C = GL_SRC_COLOR, A = GL_SRC_ALPHA, IA = GL_ONE_MINUS_SRC_ALPHA;
// An all-zero pair marks an unused argument; set_env skips it.
constexpr combine_arg _{0, 0};

// Indexed by mode 1..21. Entry 0 is empty and is never read, because set_env handles mode 0 before
// this table. Modes 8 and 10 scale RGB by 4.
const combine_preset kPresets[22] = {
    {},
    {GL_ADD, {{P, C}, {T, C}, _}, GL_ADD, {{P, A}, {T, A}, _}, false, {}, 1},
    {GL_REPLACE, {{T, C}, _, _}, GL_SUBTRACT, {{T, A}, {Q, A}, _}, false, {}, 1},
    {GL_REPLACE, {{T, C}, _, _}, GL_SUBTRACT, {{T, IA}, {Q, A}, _}, false, {}, 1},
    {GL_INTERPOLATE, {{P, C}, {T, C}, {P, A}}, GL_MODULATE, {{T, A}, {K, A}, _}, true,
     {1, 1, 1, 0.9f}, 1},
    {GL_INTERPOLATE, {{P, C}, {T, C}, {P, A}}, GL_MODULATE, {{T, IA}, {K, A}, _}, true,
     {1, 1, 1, 0.9f}, 1},
    {GL_MODULATE, {{P, C}, {Q, C}, _}, GL_REPLACE, {{K, A}, _, _}, true, {1, 1, 1, 1}, 1},
    {GL_MODULATE, {{P, C}, {Q, C}, _}, GL_REPLACE, {{T, A}, _, _}, false, {}, 1},
    {GL_MODULATE, {{P, C}, {Q, C}, _}, GL_SUBTRACT, {{T, A}, {P, A}, _}, false, {}, 4},
    {GL_MODULATE, {{P, C}, {T, C}, _}, GL_REPLACE, {{T, A}, _, _}, false, {}, 1},
    {GL_REPLACE, {{P, C}, _, _}, GL_SUBTRACT, {{T, A}, {P, A}, _}, false, {}, 4},
    {GL_REPLACE, {{P, C}, _, _}, GL_MODULATE, {{P, IA}, {T, A}, _}, false, {}, 1},
    {GL_MODULATE, {{P, C}, {P, IA}, _}, GL_REPLACE, {{K, A}, _, _}, true, {1, 1, 1, 1}, 1},
    {GL_REPLACE, {{P, C}, _, _}, GL_REPLACE, {{P, A}, _, _}, false, {}, 1},
    {GL_REPLACE, {{P, C}, _, _}, GL_REPLACE, {{K, A}, _, _}, true, {1, 1, 1, 1}, 1},
    {GL_MODULATE, {{P, C}, {T, C}, _}, GL_REPLACE, {{K, A}, _, _}, true, {1, 1, 1, 1}, 1},
    {GL_REPLACE, {{T, A}, _, _}, GL_REPLACE, {{K, A}, _, _}, true, {1, 1, 1, 1}, 1},
    {GL_INTERPOLATE, {{T, C}, {P, C}, {T, A}}, GL_REPLACE, {{P, A}, _, _}, false, {}, 1},
    {GL_INTERPOLATE, {{T, C}, {P, C}, {P, A}}, GL_REPLACE, {{P, A}, _, _}, false, {}, 1},
    {GL_MODULATE, {{P, C}, {T, A}, _}, GL_REPLACE, {{P, A}, _, _}, false, {}, 1},
    {GL_INTERPOLATE, {{T, C}, {P, C}, {K, C}}, GL_INTERPOLATE, {{T, A}, {P, A}, {K, A}}, false,
     {}, 1},
    {GL_INTERPOLATE, {{Q, C}, {K, C}, {T, C}}, GL_REPLACE, {{T, A}, _, _}, true, {0, 0, 0, 0}, 1},
};

// These tables map an argument index 0..2 to its GL source and operand names.
const GLenum kRgbSrc[3] = {GL_SOURCE0_RGB, GL_SOURCE1_RGB, GL_SOURCE2_RGB};
const GLenum kRgbOp[3] = {GL_OPERAND0_RGB, GL_OPERAND1_RGB, GL_OPERAND2_RGB};
const GLenum kAlphaSrc[3] = {GL_SOURCE0_ALPHA, GL_SOURCE1_ALPHA, GL_SOURCE2_ALPHA};
const GLenum kAlphaOp[3] = {GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA, GL_OPERAND2_ALPHA};

}  // namespace

void tman_class::set_env(int mode, int ref) {
  // Without combine support, or for modes outside 1..21, the mode value itself becomes the
  // environment mode, as with bind_ref's GL_MODULATE default.
  if (!glExt.combine_avail || mode < 1 || mode > 21) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
    return;
  }
  if (mode == 1) {
    const ref_dat_struct* s = slot(ref);
    // Mode 1 on a slot that is not RGBA, or on no slot, falls back to the plain GL_ADD
    // environment.
    if (!s || s->gl_format != GL_RGBA) {
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
      return;
    }
  }
  const combine_preset& p = kPresets[mode];
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, static_cast<GLint>(p.rgb_fn));
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, static_cast<GLint>(p.a_fn));
  // Skipped arguments keep whatever the unit last had, since only the arguments in use are
  // written.
  for (int i = 0; i < 3; ++i) {
    if (p.rgb[i].src) {
      glTexEnvi(GL_TEXTURE_ENV, kRgbSrc[i], static_cast<GLint>(p.rgb[i].src));
      glTexEnvi(GL_TEXTURE_ENV, kRgbOp[i], static_cast<GLint>(p.rgb[i].op));
    }
    if (p.a[i].src) {
      glTexEnvi(GL_TEXTURE_ENV, kAlphaSrc[i], static_cast<GLint>(p.a[i].src));
      glTexEnvi(GL_TEXTURE_ENV, kAlphaOp[i], static_cast<GLint>(p.a[i].op));
    }
  }
  if (p.has_colour) glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, p.colour);
  // The RGB scale is written every time, so a scale of 4 does not carry over to the next preset.
  glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, p.rgb_scale);
}
