/*
 * Probes the current OpenGL context, sets the glExt availability flags and the ren strings and
 * limits, logs them, and raises the requirement and software-renderer alerts. It also holds
 * column-major 4×4 matrix helpers and the xcam_class camera built on them. init_extensions runs in
 * a fixed order: strings and version, flags, user overrides, entry-point fetching that can drop a
 * flag, dependency pruning, limit queries, command-line switches, logging, then alerts. xcam_class
 * keeps its own proj and view matrices, its side-plane normals and its near and far depths, and
 * sets changed on every edit. The first view_times call replaces view with the GL modelview
 * matrix.
 */
#include "draw/OGL_extensions.h"
#include "foundation/site.h"

#include <GL/glx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "foundation/UTL_cmdline.h"
#include "shell/alert.h"
#include "shell/log.h"
#include "shell/qz_mnw.h"

// Shared state: init_extensions fills ren and glExt, and the camera methods below work on their
// own object such as xcam.
ren_struct ren;
OGL_extensions glExt;
xcam_class xcam;

// Addresses quoted in the requirement and renderer alerts.

// ======================================================================
// Capability probe
// ======================================================================

namespace {

// Thin wrappers over the current context, so that gl_current_context_source can hand plain
// function pointers to the probe; other code can pass its own gl_probe_source instead.
const GLubyte* real_get_string(GLenum name) { return glGetString(name); }
void real_get_integerv(GLenum pname, GLint* out) { glGetIntegerv(pname, out); }
void real_get_floatv(GLenum pname, GLfloat* out) { glGetFloatv(pname, out); }
void* real_get_proc(const char* name) {
  return reinterpret_cast<void*>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

// A float as a stream prints it by default, whatever the log's notation.
std::string plain_float(float v) {
  // Default stream formatting gives, for example, "16" for 16.0f and "0.5" for 0.5f, whatever
  // notation or precision xer may have been set to.
  std::ostringstream s;
  s << v;
  return s.str();
}

}  // namespace

gl_probe_source gl_current_context_source() {
  // Members not wrapped here stay null. With no get_programiv, the program limits in step 7 come
  // from the glGetProgramivARB entry point fetched in step 5.
  return gl_probe_source{real_get_string, real_get_integerv, real_get_floatv, real_get_proc,
                         nullptr};
}

bool gl_has_extension(const char* list, const char* name) {
  // A null list, a null name or an empty name gives false.
  if (!list || !name || !*name) return false;
  const size_t n = std::strlen(name);
  const char* p = list;
  // Matches whole space-separated tokens only. With list "GL_A GL_AB" and name "GL_AB", the first
  // token has length 4, not 5, and is skipped; the second matches. "GL_ARB_shader" never matches
  // "GL_ARB_shader_objects".
  while (*p) {
    while (*p == ' ') ++p;
    const char* end = p;
    while (*end && *end != ' ') ++end;
    if (static_cast<size_t>(end - p) == n && std::strncmp(p, name, n) == 0) return true;
    p = end;
  }
  return false;
}

int gl_version_number(const char* version) {
  // Returns major*100+minor*10 for the listed versions, 210 for anything newer, and 100 for null
  // or unparsable text. For example "2.1.2 Vendor" gives 210, "4.6.0" gives 210, "1.0" gives 100
  // and "3" with no dot gives 100.
  if (!version) return 100;
  static const struct {
    const char* text;
    int number;
  } kKnown[] = {{"1.1", 110}, {"1.2", 120}, {"1.3", 130}, {"1.4", 140},
                {"1.5", 150}, {"2.0", 200}, {"2.1", 210}};
  for (const auto& k : kKnown)
    if (std::strncmp(version, k.text, 3) == 0) return k.number;
  // A newer major.minor than 2.1 counts as 2.1.
  const char* p = version;
  if (*p < '0' || *p > '9') return 100;
  // strtol moves p past the major digits, so p then points at the dot.
  long major = std::strtol(p, const_cast<char**>(&p), 10);
  if (*p != '.' || p[1] < '0' || p[1] > '9') return 100;
  long minor = std::strtol(p + 1, nullptr, 10);
  if (major >= 3 || (major == 2 && minor > 1)) return 210;
  return 100;
}

OGL_extensions::OGL_extensions() {
// Clears every entry point listed in ogl_entry_points.inc and every flag, so no feature counts as
// available before init_extensions.
#define X(flag, type, name) name = nullptr;
#include "draw/ogl_entry_points.inc"
#undef X
  multitexture_avail = tex_clamp_avail = add_env_avail = combine_avail = 0;
  dis_fog_avail = tex_comp_avail = vbo_avail = vprog_avail = fprog_avail = 0;
  automini_avail = aniso_avail = fsaa_avail = sprites_avail = depth_tex_avail = 0;
  occlude_avail = shad_objs_avail = vshader_avail = fshader_avail = glsl_avail = 0;
}

void OGL_extensions::init_extensions() { init_extensions(gl_current_context_source()); }

void OGL_extensions::init_extensions(const gl_probe_source& src) {
  // 1. Strings. A string the GL does not give counts as empty.
  auto text = [&](GLenum name) -> const char* {
    const GLubyte* s = src.get_string ? src.get_string(name) : nullptr;
    return s ? reinterpret_cast<const char*>(s) : "";
  };
  ren.gl_vendor = text(GL_VENDOR);
  ren.gl_renderer = text(GL_RENDERER);
  ren.gl_version = text(GL_VERSION);
  ren.gl_extensions = text(GL_EXTENSIONS);
  auto geti = [&](GLenum pname) {
    GLint v = 0;
    if (src.get_integerv) src.get_integerv(pname, &v);
    return static_cast<int>(v);
  };

  // 2. Version number.
  const int ver = gl_version_number(ren.gl_version);
  const char* ext = ren.gl_extensions;
  auto has = [&](const char* name) { return gl_has_extension(ext, name); };

  // 3. Flags from the version or the extension list.
  multitexture_avail = (ver >= 130 || has("GL_ARB_multitexture")) ? 1 : 0;
  tex_clamp_avail = (ver >= 120 || has("GL_EXT_texture_edge_clamp") ||
                     has("GL_SGIS_texture_edge_clamp"))
                        ? 1
                        : 0;
  add_env_avail =
      (ver >= 130 || has("GL_ARB_texture_env_add") || has("GL_EXT_texture_env_add")) ? 1 : 0;
  combine_avail = (ver >= 130 || has("GL_ARB_texture_env_combine") ||
                   has("GL_EXT_texture_env_combine"))
                      ? 1
                      : 0;
  // These features have no core-version threshold here, so only the extension list can raise them.
  dis_fog_avail = has("GL_NV_fog_distance") ? 1 : 0;
  tex_comp_avail = (ver >= 130 || has("GL_ARB_texture_compression")) ? 1 : 0;
  vbo_avail = (ver >= 150 || has("GL_ARB_vertex_buffer_object")) ? 1 : 0;
  vprog_avail = has("GL_ARB_vertex_program") ? 1 : 0;
  fprog_avail = has("GL_ARB_fragment_program") ? 1 : 0;
  automini_avail = (ver >= 140 || has("GL_SGIS_generate_mipmap")) ? 1 : 0;
  aniso_avail = has("GL_EXT_texture_filter_anisotropic") ? 1 : 0;
  fsaa_avail = (ver >= 130 || has("GL_ARB_multisample")) ? 1 : 0;
  sprites_avail = (ver >= 200 || has("GL_ARB_point_sprite")) ? 1 : 0;
  depth_tex_avail = (ver >= 140 || has("GL_ARB_depth_texture")) ? 1 : 0;
  occlude_avail = has("GL_ARB_occlusion_query") ? 1 : 0;
  shad_objs_avail = (ver >= 200 || has("GL_ARB_shader_objects")) ? 1 : 0;
  vshader_avail = (ver >= 200 || has("GL_ARB_vertex_shader")) ? 1 : 0;
  fshader_avail = (ver >= 200 || has("GL_ARB_fragment_shader")) ? 1 : 0;
  glsl_avail = (ver >= 200 || has("GL_ARB_shading_language_100")) ? 1 : 0;

  // 4. Buffer objects off on request.
  if (std::getenv("_DISABLE_VBO") != nullptr || cmdline.has_option("--disable-vbo")) {
    xer << "VBOs disabled on user's request." << "\n";
    vbo_avail = 0;
  }

  // 5. Entry points, group by group while the group's flag is up.
  {
    // Any entry point the source cannot resolve logs a warning and drops the flag of its group; a
    // source without get_proc drops every group it reaches.
    auto fetch = [&](int* flag, const char* name) -> void* {
      void* p = src.get_proc ? src.get_proc(name) : nullptr;
      if (!p) {
        xer << "WARNING: extension missing proc " << name << "\n";
        *flag = 0;
      }
      return p;
    };
    // Each group is fetched only when its flag was up as the group starts.
    int group_on = 0;
    // current remembers which flag the previous entry used, and a change of address starts a new
    // group. group_on is latched at a group's first entry, so later entries of that group are
    // still fetched after an earlier one has cleared the flag.
    const int* current = nullptr;
#define X(flag, type, name)                                       \
  if (current != &flag) {                                         \
    current = &flag;                                              \
    group_on = flag;                                              \
  }                                                               \
  if (group_on) name = reinterpret_cast<type>(fetch(&flag, #name));
#include "draw/ogl_entry_points.inc"
#undef X
  }

  // 6. Dependencies.
  if (!vprog_avail) fprog_avail = 0;
  // Fragment programs need vertex programs, both shader stages need shader objects, and GLSL needs
  // both stages. The shader lines run before the GLSL line, so a stage dropped here also drops
  // glsl_avail.
  if (!shad_objs_avail) fshader_avail = 0;
  if (!shad_objs_avail) vshader_avail = 0;
  if (!vshader_avail || !fshader_avail) glsl_avail = 0;

  // Prefers the source's function, then the loaded ARB entry point, and yields 0 when neither
  // exists.
  auto programiv = [&](GLenum target, GLenum pname) {
    GLint v = 0;
    if (src.get_programiv)
      src.get_programiv(target, pname, &v);
    else if (glGetProgramivARB)
      glGetProgramivARB(target, pname, &v);
    return static_cast<int>(v);
  };

  // 7. Fragment-program limits.
  int fp[4] = {0, 0, 0, 0};
  if (fprog_avail) {
    fp[0] = programiv(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB);
    fp[1] = programiv(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB);
    fp[2] = programiv(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB);
    fp[3] = programiv(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB);
    // A zero native instruction count (including the 0 programiv gives with no function) turns
    // fragment programs off unless --use_fprogs forces them.
    if (fp[0] == 0 && !cmdline.has_option("--use_fprogs")) fprog_avail = 0;
  }
  // 8. Vertex-program limit.
  int vp = 0;
  if (vprog_avail) {
    vp = programiv(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB);
    // Same rule for vertex programs, with --use_vprogs as the override.
    if (vp == 0 && !cmdline.has_option("--use_vprogs")) vprog_avail = 0;
  }
  // 9. Shader limits.
  int vs[5] = {0, 0, 0, 0, 0};
  int fs_uniforms = 0;
  if (vshader_avail) {
    // These shader limits are only read for the log block; nothing below stores them.
    vs[0] = geti(GL_MAX_VERTEX_ATTRIBS_ARB);
    vs[1] = geti(GL_MAX_VERTEX_UNIFORM_COMPONENTS_ARB);
    vs[2] = geti(GL_MAX_VARYING_FLOATS_ARB);
    vs[3] = geti(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS_ARB);
    vs[4] = geti(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS_ARB);
  }
  if (fshader_avail) fs_uniforms = geti(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS_ARB);

  // 10. Shading-language version text.
  std::string glsl_text = "n/a";
  if (glsl_avail) {
    const GLubyte* s = src.get_string ? src.get_string(GL_SHADING_LANGUAGE_VERSION_ARB) : nullptr;
    // "<null string>" tells a GL that gave no string apart from "n/a", which means GLSL was not
    // available.
    glsl_text = s ? reinterpret_cast<const char*>(s) : "<null string>";
  }

  // 11. Limits.
  ren.max_tex_units = 0;
  ren.max_tex_units = geti(GL_MAX_TEXTURE_UNITS_ARB);
  ren.max_aniso = 1.0f;
  // Without fragment programs the image-unit count falls back to the fixed-function unit count,
  // and the coordinate count does the same without vertex programs. These use the flags as they
  // stand after step 7, before the switches in step 12.
  ren.max_tex_image_units = fprog_avail ? geti(GL_MAX_TEXTURE_IMAGE_UNITS_ARB) : ren.max_tex_units;
  ren.max_tex_coords = vprog_avail ? geti(GL_MAX_TEXTURE_COORDS_ARB) : ren.max_tex_units;
  if (aniso_avail) {
    GLfloat a = 0.0f;
    if (src.get_floatv) src.get_floatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &a);
    // Takes the GL's value as is; a source without get_floatv leaves it at 0.
    ren.max_aniso = a;
  }
  const int max_tex_size = geti(GL_MAX_TEXTURE_SIZE);
  GLfloat point_range[2] = {0.0f, 0.0f};
  // Element 1 is the largest point size; only that one is logged.
  if (src.get_floatv) src.get_floatv(GL_POINT_SIZE_RANGE, point_range);

  // 12. Switches.
  if (cmdline.has_option("--no_vbos")) vbo_avail = 0;
  if (cmdline.has_option("--no_sprites")) sprites_avail = 0;
  if (cmdline.has_option("--no_pixel_counters")) occlude_avail = 0;
  if (cmdline.has_option("--no_aniso_filtering")) {
    aniso_avail = 0;
    // The limit goes back to 1 as well, so code that reads only max_aniso also sees no anisotropy.
    ren.max_aniso = 1.0f;
  }
  if (cmdline.has_option("--no_hw_mipmap")) automini_avail = 0;
  if (cmdline.has_option("--no_vshaders")) vprog_avail = 0;
  if (cmdline.has_option("--no_fshaders")) fprog_avail = 0;
  if (cmdline.has_option("--no_glsl")) glsl_avail = 0;

  // 13. The log block.
  xer << "OpenGL Situation :" << "\n";
  // The whole block is flushed before the checks below raise any alert, so the log already records
  // the situation.
  xer << "OpenGL Vendor    :" << ren.gl_vendor << "\n";
  xer << "OpenGL Render    :" << ren.gl_renderer << "\n";
  xer << "OpenGL Version   :" << ren.gl_version << "\n";
  xer << "OpenGL Extensions:" << ren.gl_extensions << "\n";
  xer << "tex_clamp_avail=" << tex_clamp_avail << "\n";
  xer << "add_env_avail  =" << add_env_avail << "\n";
  xer << "combine_avail  =" << combine_avail << "\n";
  xer << "dis_fog_avail  =" << dis_fog_avail << "\n";
  xer << "tex_comp_avail =" << tex_comp_avail << "\n";
  xer << "vbo_avail      =" << vbo_avail << "\n";
  xer << "vprog_avail    =" << vprog_avail << " (" << vp << ")" << "\n";
  xer << "fprog_avail    =" << fprog_avail << " (" << fp[0] << "/" << fp[1] << "/" << fp[2]
      << "/" << fp[3] << ")" << "\n";
  xer << "automini_avail =" << automini_avail << "\n";
  xer << "aniso_avail    =" << aniso_avail << "\n";
  xer << "fsaa_avail     =" << fsaa_avail << "\n";
  xer << "sprites_avail  =" << sprites_avail << "\n";
  xer << "depth_tex_avail=" << depth_tex_avail << "\n";
  xer << "occlude_avail  =" << occlude_avail << "\n";
  xer << "shad_objs_avail=" << shad_objs_avail << "\n";
  xer << "vshader_avail  =" << vshader_avail << " (" << vs[0] << "/" << vs[1] << "/" << vs[2]
      << "/" << vs[3] << "/" << vs[4] << "/" << fs_uniforms << ")" << "\n";
  xer << "fshader_avail  =" << fshader_avail << " (" << fs_uniforms << ")" << "\n";
  xer << "glsl_avail     =" << glsl_avail << " (" << glsl_text << ")" << "\n";
  xer << "max tex units    :" << ren.max_tex_units << " (" << ren.max_tex_image_units << "/"
      << ren.max_tex_coords << ")" << "\n";
  xer << "max iso filtering:" << plain_float(ren.max_aniso) << "\n";
  xer << "max texture size :" << max_tex_size << "\n";
  xer << "max point size   :" << plain_float(point_range[1]) << "\n";
  xer.flush();

  // 14. Requirement check.
  if (!multitexture_avail || ver < 110) {
    // Version text that parses to 100 (null, unknown or "1.0") fails here, as does a GL without
    // multitexturing. --force_run turns the fatal alert into a message alert.
    const std::string l1 =
        "Your graphics hardware cannot support Velkaro. Velkaro requires a graphics card "
        "with 16 MB of VRAM and multitexuring.";
    if (cmdline.has_option("--force_run")) {
      MACIBM_ALERT(0, l1, "Your system does not meet Velkaro's hardware requirements.",
                   "You have used the force-run command inline option to run Velkaro anyway, "
                   "but it may crash.",
                   std::string("Go to ") + kWebHost +
                       " for system requirements and tech support information.",
                   kAlertMessage);
    } else {
      MACIBM_ALERT(0, l1, "First, try updating your graphics drivers.",
                   "If this does not help, check your graphics card specifications.",
                   std::string("For tech support, email ") + kSupportMail, kAlertFatal);
    }
  }

  // 15. Software or indirect renderer.
  const char* r = ren.gl_renderer;
  // The renderer is treated as software or indirect by its name alone. An empty renderer string
  // matches none of these.
  if (std::strstr(r, "GENERIC") || std::strstr(r, "Generic") || std::strstr(r, "generic") ||
      std::strstr(r, "Mesa GLX Indirect")) {
    MACIBM_ALERT(0,
                 "I can not find a 3-D accelerator card that can handle OpenGL that has "
                 "correctly installed drivers.",
                 "I will still let you run the program, but the frame rate will NOT allow for "
                 "smooth drawing.",
                 "For smooth running, you must use Velkaro version Heritage, or get a 3-D "
                 "accelerator card that can handle OpenGL.",
                 std::string("See ") + kWebHost +
                     " for a list of the currently-compatible 3-D video cards.",
                 kAlertMessage);
  }
}

// ======================================================================
// Matrix helpers (column-major: element (r, c) is m[4c + r])
// ======================================================================

double gIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Column-major like OpenGL: the translation sits in m[12], m[13] and m[14].
void setIdentityMatrix(double* m) { std::memcpy(m, gIdentity, sizeof gIdentity); }
// memmove keeps dst equal to src, or overlapping it, well defined.
void copyMatrix(double* dst, const double* src) { std::memmove(dst, src, 16 * sizeof(double)); }

void transposeMatrix(double* out, const double* in) {
  // Builds the result in a temporary, so out may be the same array as in.
  double t[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[4 * r + c] = in[4 * c + r];
  copyMatrix(out, t);
}

void addMatrices(double* out, const double* a, const double* b) {
  for (int i = 0; i < 16; ++i) out[i] = a[i] + b[i];
}

// Computes out = a × b in column-major order. out must not be a or b, because its entries are
// written while later sums still read both inputs.
void multMatrices(double* out, const double* a, const double* b) {
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[4 * k + i] * b[4 * j + k];
      out[4 * j + i] = s;
    }
}

// Same layout as glOrtho. With l=0 and r=2, m[0]=1 and m[12]=-1, so x=0 maps to -1 and x=2 maps to
// 1.
void buildOrthoMatrix(double* m, double l, double r, double b, double t, double n, double f) {
  for (int i = 0; i < 16; ++i) m[i] = 0.0;
  m[0] = 2.0 / (r - l);
  m[5] = 2.0 / (t - b);
  m[10] = -2.0 / (f - n);
  m[12] = -(r + l) / (r - l);
  m[13] = -(t + b) / (t - b);
  m[14] = -(f + n) / (f - n);
  m[15] = 1.0;
}

// Same layout as glFrustum. m[11]=-1 with m[15] left at 0 makes clip w equal to minus the
// eye-space z.
void buildFrustumMatrix(double* m, double l, double r, double b, double t, double n, double f) {
  for (int i = 0; i < 16; ++i) m[i] = 0.0;
  m[0] = 2.0 * n / (r - l);
  m[5] = 2.0 * n / (t - b);
  m[8] = (r + l) / (r - l);
  m[9] = (t + b) / (t - b);
  m[10] = (f + n) / (n - f);
  m[11] = -1.0;
  m[14] = -2.0 * f * n / (f - n);
}

void buildPerspectiveMatrix(double* m, double fovy, double aspect, double n, double f) {
  // fovy is the full vertical angle in degrees, so the half angle is fovy/2. For fovy 90 and n 1,
  // t=1 and the near plane spans -aspect..aspect by -1..1.
  const double t = n * std::tan(fovy * M_PI / 360.0);
  buildFrustumMatrix(m, -t * aspect, t * aspect, -t, t, n, f);
}

namespace {
void normalise3(double* v) {
  // A zero-length vector is left unchanged rather than divided by zero.
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len != 0.0) {
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
  }
}
void cross3(const double* a, const double* b, double* out) {
  // The components go into temporaries first, so out may be a or b.
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// out = m x (x, y, z, w); returns the w component.
double transform4(const double* m, const double* p, double w, double* out) {
  // Row i of a column-major matrix is m[i], m[4+i], m[8+i], m[12+i]. The temporaries let out alias
  // p.
  double r[4];
  for (int i = 0; i < 4; ++i) r[i] = m[i] * p[0] + m[4 + i] * p[1] + m[8 + i] * p[2] + m[12 + i] * w;
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
  return r[3];
}
void grow(double* bmin, double* bmax, const double* p) {
  for (int i = 0; i < 3; ++i) {
    if (p[i] < bmin[i]) bmin[i] = p[i];
    if (p[i] > bmax[i]) bmax[i] = p[i];
  }
}
}  // namespace

// Builds the same matrix as gluLookAt. The z axis points from the centre to the eye, x = up × z
// and y = z × x, stored as the rows of the rotation, and the translation is minus each axis dotted
// with the eye. If up is parallel to the view direction, x comes out zero, because normalise3
// leaves zero vectors as they are.
void buildLookAtMatrix(double* m, double ex, double ey, double ez, double cx, double cy,
                       double cz, double ux, double uy, double uz) {
  double z[3] = {ex - cx, ey - cy, ez - cz};
  normalise3(z);
  const double up[3] = {ux, uy, uz};
  double x[3];
  cross3(up, z, x);
  normalise3(x);
  double y[3];
  cross3(z, x, y);
  normalise3(y);
  const double eye[3] = {ex, ey, ez};
  for (int c = 0; c < 3; ++c) {
    m[4 * c + 0] = x[c];
    m[4 * c + 1] = y[c];
    m[4 * c + 2] = z[c];
    m[4 * c + 3] = 0.0;
  }
  m[12] = -dot3(x, eye);
  m[13] = -dot3(y, eye);
  m[14] = -dot3(z, eye);
  m[15] = 1.0;
}

void buildRotation(double* m, double angle, double x, double y, double z) {
  setIdentityMatrix(m);
  // angle is in degrees. For an axis-aligned axis only its sign matters: axis (0,-2,0) with angle
  // 30 gives the rotation by -30 degrees about +y.
  const double a = angle * M_PI / 180.0;
  // An axis along a coordinate axis: the plain rotation, its sense from the
  // sign of the one non-zero component.
  if (y == 0.0 && z == 0.0 && x != 0.0) {
    const double s = std::sin(x > 0 ? a : -a), c = std::cos(a);
    m[5] = c;
    m[6] = s;
    m[9] = -s;
    m[10] = c;
    return;
  }
  if (x == 0.0 && z == 0.0 && y != 0.0) {
    const double s = std::sin(y > 0 ? a : -a), c = std::cos(a);
    m[0] = c;
    m[2] = -s;
    m[8] = s;
    m[10] = c;
    return;
  }
  if (x == 0.0 && y == 0.0 && z != 0.0) {
    const double s = std::sin(z > 0 ? a : -a), c = std::cos(a);
    m[0] = c;
    m[1] = s;
    m[4] = -s;
    m[5] = c;
    return;
  }
  // A general axis is normalised first; one shorter than 0.0001 leaves the identity.
  const double len = std::sqrt(x * x + y * y + z * z);
  if (len <= 0.0001) return;
  x /= len;
  y /= len;
  z /= len;
  const double c = std::cos(a), s = std::sin(a), t = 1.0 - c;
  m[0] = x * x * t + c;
  m[1] = x * y * t + z * s;
  m[2] = x * z * t - y * s;
  m[4] = x * y * t - z * s;
  m[5] = y * y * t + c;
  m[6] = y * z * t + x * s;
  m[8] = x * z * t + y * s;
  m[9] = y * z * t - x * s;
  m[10] = z * z * t + c;
}

// Post-multiplies (m = m × R) the way glRotate does, through a temporary because multMatrices
// cannot write into its input.
void applyRotation(double* m, double angle, double x, double y, double z) {
  double r[16], out[16];
  buildRotation(r, angle, x, y, z);
  multMatrices(out, m, r);
  copyMatrix(m, out);
}

void applyTranslation(double* m, double x, double y, double z) {
  // Equals m × T: only the last column changes, by x, y and z times the first three columns. From
  // the identity, (1,2,3) puts 1, 2 and 3 in m[12], m[13] and m[14].
  for (int i = 0; i < 4; ++i) m[12 + i] += x * m[i] + y * m[4 + i] + z * m[8 + i];
}

// Gauss-Jordan elimination with partial pivoting on [A | I]. It returns 0 and leaves out untouched
// when a pivot is exactly zero. Because in is copied into a first, out may be in.
int invertMatrix(double* out, const double* in) {
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      a[r][c] = in[4 * c + r];
      a[r][c + 4] = (r == c) ? 1.0 : 0.0;
    }
  for (int col = 0; col < 4; ++col) {
    int piv = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) piv = r;
    if (a[piv][col] == 0.0) return 0;
    if (piv != col)
      for (int c = 0; c < 8; ++c) std::swap(a[piv][c], a[col][c]);
    const double d = a[col][col];
    for (int c = 0; c < 8; ++c) a[col][c] /= d;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = a[r][col];
      if (f != 0.0)
        for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[4 * c + r] = a[r][c + 4];
  return 1;
}

void vec3_assign(double* v, double x, double y, double z) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

// Prints row r as m[r], m[r+4], m[r+8], m[r+12], so the output reads in the usual row layout of a
// column-major matrix.
void printMatrix(const char* name, const double* m) {
  std::printf("%s\n", name);
  for (int r = 0; r < 4; ++r)
    std::printf(" [ %f %f %f %f ]\n", m[r], m[r + 4], m[r + 8], m[r + 12]);
  std::printf("\n");
}

// Grows the box by the part of segment p0-p1 whose y lies in [lo, hi]: each endpoint inside the
// band, plus the points where the segment crosses y=lo and y=hi. For a at y=0, b at y=10, lo=2 and
// hi=5, only the crossings at t=0.2 and t=0.5 are added.
void accum_segment(double lo, double hi, const double* p0, const double* p1, double* bmin,
                   double* bmax) {
  const double* a = p0;
  const double* b = p1;
  // Ordering the ends so that a is the lower one lets cross_at test a single interval.
  if (a[1] > b[1]) std::swap(a, b);
  if (a[1] >= lo && a[1] <= hi) grow(bmin, bmax, a);
  if (b[1] >= lo && b[1] <= hi) grow(bmin, bmax, b);
  auto cross_at = [&](double h) {
    if (a[1] < h && h < b[1]) {
      const double t = (h - a[1]) / (b[1] - a[1]);
      const double p[3] = {a[0] + t * (b[0] - a[0]), h, a[2] + t * (b[2] - a[2])};
      grow(bmin, bmax, p);
    }
  };
  cross_at(lo);
  // With a zero-height band the same crossing point would otherwise be added twice.
  if (hi != lo) cross_at(hi);
}

// ======================================================================
// Camera
// ======================================================================

xcam_class::xcam_class()
    : is_ortho(1),
      neg_near(0.0),
      neg_far(0.0),
      clip_far(0.0),
      planes{},
      ortho_top(0.0),
      ortho_left(0.0),
      ortho_right(0.0),
      ortho_bottom(0.0),
      changed(1),
      read_back(1) {
  // Both matrices start as the identity. read_back is 1, so the first view_times call loads the GL
  // modelview instead.
  setIdentityMatrix(proj);
  setIdentityMatrix(view);
}

xcam_class::xcam_class(const xcam_class* other) : xcam_class() {
  // A null pointer leaves the default camera.
  if (other) *this = *other;
}

void xcam_class::SetupOrtho(double left, double right, double bottom, double top,
                            double near_d, double far_d) {
  // The bounds are kept for corners(). The depths are stored negated because eye space looks down
  // -z, and any fake far plane is reset to the real one.
  is_ortho = 1;
  buildOrthoMatrix(proj, left, right, bottom, top, near_d, far_d);
  ortho_left = left;
  ortho_right = right;
  ortho_bottom = bottom;
  ortho_top = top;
  neg_near = -near_d;
  neg_far = clip_far = -far_d;
  changed = 1;
}

void xcam_class::SetupFrustum(double left, double right, double bottom, double top,
                              double near_d, double far_d) {
  is_ortho = 0;
  buildFrustumMatrix(proj, left, right, bottom, top, near_d, far_d);
  // The inward normals of the top, left, right and bottom side planes. For near 1 and left/right
  // -1/1, planes[1] is (1,0,-1)/√2, whose x is the cosine of the 45-degree half angle.
  vec3_assign(planes[0], 0.0, -near_d, -top);
  vec3_assign(planes[1], near_d, 0.0, left);
  vec3_assign(planes[2], -near_d, 0.0, -right);
  vec3_assign(planes[3], 0.0, near_d, bottom);
  for (auto& p : planes) normalise3(p);
  neg_near = -near_d;
  neg_far = clip_far = -far_d;
  changed = 1;
}

void xcam_class::SetupPerspective(double fovy, double aspect, double near_d, double far_d) {
  // Same half-height as buildPerspectiveMatrix, so proj matches what that function builds and the
  // side planes are filled as well.
  const double t = near_d * std::tan(fovy * M_PI / 360.0);
  SetupFrustum(-t * aspect, t * aspect, -t, t, near_d, far_d);
}

void xcam_class::Identity() {
  setIdentityMatrix(view);
  changed = 1;
}

void xcam_class::Translate(double x, double y, double z) {
  // Like Rotate below, this post-multiplies view the way the GL calls do, so calls keep GL order.
  // Neither touches GL state itself.
  applyTranslation(view, x, y, z);
  changed = 1;
}

void xcam_class::Rotate(double angle, double x, double y, double z) {
  applyRotation(view, angle, x, y, z);
  changed = 1;
}

void xcam_class::LookAtPtFromPt(double ex, double ey, double ez, double cx, double cy,
                                double cz, double ux, double uy, double uz) {
  buildLookAtMatrix(view, ex, ey, ez, cx, cy, cz, ux, uy, uz);
  changed = 1;
}

void xcam_class::LookAtPtFromDir(double x, double y, double z, double heading, double pitch,
                                 double dist) {
  // Angles are in degrees. The eye sits dist away from the point, heading turning from +x toward
  // +z and pitch lifting toward +y. Heading 0, pitch 0 and dist 10 from the origin put the eye at
  // (10,0,0) looking at the origin.
  const double h = heading * M_PI / 180.0, p = pitch * M_PI / 180.0;
  buildLookAtMatrix(view, x + dist * std::cos(p) * std::cos(h), y + dist * std::sin(p),
                    z + dist * std::cos(p) * std::sin(h), x, y, z, 0.0, 1.0, 0.0);
  changed = 1;
}

int xcam_class::GetFOVHalfCosines(float* horizontal, float* vertical) const {
  // An orthographic camera has no field of view and returns 0. For an asymmetric frustum each
  // value is the mean of the two sides' cosines.
  if (is_ortho) return 0;
  if (horizontal) *horizontal = static_cast<float>((planes[1][0] - planes[2][0]) / 2.0);
  if (vertical) *vertical = static_cast<float>((planes[3][1] - planes[0][1]) / 2.0);
  return 1;
}

// Both values are negative depths, so max keeps the fake plane no farther than the real one. With
// neg_far -1000, d=500 gives -500 and d=2000 gives -1000.
void xcam_class::SetFakeFarClippingPlane(double d) { clip_far = std::max(-d, neg_far); }
void xcam_class::ResetFakeFarClippingPlane() { clip_far = neg_far; }

void xcam_class::view_times(const double* v4, double* out3) {
  // Once only: this overwrites view with the current GL modelview, so a view set earlier through
  // the methods above is replaced on the first call.
  if (read_back) {
    glGetDoublev(GL_MODELVIEW_MATRIX, view);
    read_back = 0;
    changed = 1;
  }
  // transpose(view) x v: component i is row i of the transpose, column i of
  // the matrix.
  for (int i = 0; i < 3; ++i) {
    double s = 0.0;
    // For a view made only of rotation and translation, the bottom row is 0 0 0 1, so the w of 1
    // adds nothing; the rotation's transpose is its inverse, taking an eye-space vector to world
    // space.
    for (int k = 0; k < 4; ++k) s += view[4 * i + k] * v4[k];
    out3[i] = s;
  }
  normalise3(out3);
}

void xcam_class::CalcDirection(double* out) {
  const double v[4] = {0.0, 0.0, -1.0, 1.0};
  view_times(v, out);
}

void xcam_class::CalcUp(double* out) {
  const double v[4] = {0.0, 1.0, 0.0, 1.0};
  view_times(v, out);
}

void xcam_class::CalcRight(double* out) {
  double d[3], u[3];
  CalcDirection(d);
  CalcUp(u);
  // Forward × up. For forward (0,0,-1) and up (0,1,0) this gives (1,0,0), the camera's right.
  cross3(d, u, out);
}

void xcam_class::CalcBillboardCamera(float* right, float* up) {
  double u[3], d[3], r[3];
  CalcUp(u);
  CalcDirection(d);
  cross3(d, u, r);
  normalise3(r);
  for (int i = 0; i < 3; ++i) {
    right[i] = static_cast<float>(r[i]);
    up[i] = static_cast<float>(u[i]);
  }
}

void xcam_class::CalcBillboardGround(float* right, float* up) {
  double d[3];
  CalcDirection(d);
  // The horizontal vector at right angles to the view direction; u = r × d then tilts with the
  // view. For d=(0,0,-1), r=(1,0,0) and u=(0,1,0). Looking straight down makes r, and so u, zero.
  double r[3] = {-d[2], 0.0, d[0]};
  normalise3(r);
  double u[3];
  cross3(r, d, u);
  normalise3(u);
  for (int i = 0; i < 3; ++i) {
    right[i] = static_cast<float>(r[i]);
    up[i] = static_cast<float>(u[i]);
  }
}

// The eight corners of the view volume in eye space, near plane first; the
// far side at the distance `far_limit`.
void xcam_class::corners(double* pts, double far_limit) const {
  // Corner k has x in bit 0, y in bit 1 and near/far in bit 2. The perspective case unprojects the
  // corners of the unit cube through the inverse projection, then rescales each far corner to
  // depth far_limit: a far corner at z=-1000 with far_limit 200 is scaled by 0.2. A singular proj
  // falls back to the identity.
  const double n = -neg_near;
  if (is_ortho) {
    const double xs[2] = {ortho_left, ortho_right}, ys[2] = {ortho_bottom, ortho_top};
    const double zs[2] = {-n, -far_limit};
    int k = 0;
    for (double z : zs)
      for (double y : ys)
        for (double x : xs) vec3_assign(pts + 3 * k++, x, y, z);
    return;
  }
  double inv[16];
  if (!invertMatrix(inv, proj)) setIdentityMatrix(inv);
  int k = 0;
  for (int side = 0; side < 2; ++side)
    for (int iy = 0; iy < 2; ++iy)
      for (int ix = 0; ix < 2; ++ix) {
        const double ndc[3] = {ix ? 1.0 : -1.0, iy ? 1.0 : -1.0, side ? 1.0 : -1.0};
        double e[3];
        const double w = transform4(inv, ndc, 1.0, e);
        if (w != 0.0)
          for (double& c : e) c /= w;
        if (side == 1 && e[2] != 0.0) {
          const double scale = far_limit / -e[2];
          for (double& c : e) c *= scale;
        }
        vec3_assign(pts + 3 * k++, e[0], e[1], e[2]);
      }
}

// P is the other camera's eye in world space. This camera backs off dist along -dir to look at P,
// then fits an orthographic box around the other camera's full frustum: its corners are taken to
// world space through the other's inverse view, then into this view.
void xcam_class::LookAtCamera(const xcam_class* other, const double* dir, double dist) {
  double inv_view[16];
  if (!invertMatrix(inv_view, other->view)) setIdentityMatrix(inv_view);
  const double origin[3] = {0.0, 0.0, 0.0};
  double P[3];
  transform4(inv_view, origin, 1.0, P);
  buildLookAtMatrix(view, P[0] - dist * dir[0], P[1] - dist * dir[1], P[2] - dist * dir[2],
                    P[0], P[1], P[2], 0.0, 1.0, 0.0);
  double pts[24];
  other->corners(pts, -other->neg_far);
  double lo[3] = {9.9e9, 9.9e9, 9.9e9}, hi[3] = {-9.9e9, -9.9e9, -9.9e9};
  for (int k = 0; k < 8; ++k) {
    double w3[3], e[3];
    transform4(inv_view, pts + 3 * k, 1.0, w3);
    transform4(view, w3, 1.0, e);
    grow(lo, hi, e);
  }
  // Eye space looks down -z: the nearest depth is the largest z.
  SetupOrtho(lo[0], hi[0], lo[1], hi[1], -hi[2], -lo[2]);
}

// The world-space box of the frustum's twelve edges, cut to the y band and to the nearer of
// max_dist and the far plane. With no point in the band bmin stays above bmax and the result is 0;
// a single point also gives 0.
int xcam_class::GetFrustumBounds(double max_dist, double y_lo, double y_hi, double* bmin,
                                 double* bmax) {
  vec3_assign(bmin, 9.9e9, 9.9e9, 9.9e9);
  vec3_assign(bmax, -9.9e9, -9.9e9, -9.9e9);
  double pts[24];
  corners(pts, std::min(max_dist, -neg_far));
  double inv_view[16];
  if (!invertMatrix(inv_view, view)) setIdentityMatrix(inv_view);
  double w[24];
  for (int k = 0; k < 8; ++k) transform4(inv_view, pts + 3 * k, 1.0, w + 3 * k);
  // Corner k: bit 0 x, bit 1 y, bit 2 near/far.
  static const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                    {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : kEdges) accum_segment(y_lo, y_hi, w + 3 * e[0], w + 3 * e[1], bmin, bmax);
  return bmin[0] < bmax[0] ? 1 : 0;
}

void xcam_class::mtr_to_pix(const double* point, double* out) const {
  double e[3], c[3];
  // Uses view as it stands; unlike view_times, it never reads the GL matrix back.
  const double w1 = transform4(view, point, 1.0, e);
  const double w = transform4(proj, e, w1, c);
  if (w != 0.0) {
    c[0] /= w;
    c[1] /= w;
  }
  GLfloat vp[4] = {0, 0, 0, 0};
  glGetFloatv(GL_VIEWPORT, vp);
  // Maps the coordinates from -1..1 onto the viewport, then into window-relative units through
  // mnw's origin and pixel scale. Depth is not divided or used.
  const double px = vp[0] + (c[0] + 1.0) / 2.0 * vp[2];
  const double py = vp[1] + (c[1] + 1.0) / 2.0 * vp[3];
  out[0] = (px - mnw.win_x) / mnw.pix_scale;
  out[1] = (py - mnw.win_y) / mnw.pix_scale;
}
