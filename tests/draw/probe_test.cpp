// The capability probe over injected GL strings, limits and entry points.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "draw/OGL_extensions.h"
#include "foundation/UTL_cmdline.h"
#include "shell/log.h"
#include "shell/qz_init.h"
#include "support/alert_capture.h"
#include "support/program_state.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace {

// This struct holds everything the injected GL callbacks report. Its default version 2.1.2 passes
// the requirement check. Names in missing make fake_proc return null, and fp_native and vp_native
// are the native instruction counts fake_programiv reports.
struct fake_gl {
  const char* vendor = "Fake Vendor";
  const char* renderer = "Fake Renderer";
  const char* version = "2.1.2 Fake";
  std::string extensions;
  const char* glsl = "1.20";
  std::map<GLenum, int> ints;
  std::map<GLenum, float> floats;
  std::set<std::string> missing;
  int fp_native = 1, vp_native = 5;
};
// The callbacks are plain functions with no context argument, so they reach the fixture's fake
// through this pointer. SetUp sets it and TearDown clears it.
fake_gl* g_fake = nullptr;

// Any name outside the switch, or a null member, yields a null string. The MissingStrings test
// relies on this.
const GLubyte* fake_string(GLenum name) {
  const char* s = nullptr;
  switch (name) {
    case GL_VENDOR: s = g_fake->vendor; break;
    case GL_RENDERER: s = g_fake->renderer; break;
    case GL_VERSION: s = g_fake->version; break;
    case GL_EXTENSIONS: s = g_fake->extensions.c_str(); break;
    case GL_SHADING_LANGUAGE_VERSION_ARB: s = g_fake->glsl; break;
  }
  return reinterpret_cast<const GLubyte*>(s);
}
void fake_integerv(GLenum p, GLint* out) {
  // A limit absent from the map reads as 0.
  auto it = g_fake->ints.find(p);
  *out = it == g_fake->ints.end() ? 0 : it->second;
}
void fake_floatv(GLenum p, GLfloat* out) {
  // GL_POINT_SIZE_RANGE fills two floats. The minimum is fixed at 1, and the maximum (63.5 in
  // SetUp) is what the log reports as max point size.
  if (p == GL_POINT_SIZE_RANGE) {
    out[0] = 1.0f;
    out[1] = g_fake->floats.count(p) ? g_fake->floats[p] : 0.0f;
    return;
  }
  auto it = g_fake->floats.find(p);
  *out = it == g_fake->floats.end() ? 0.0f : it->second;
}
void dummy_entry() {}
void* fake_proc(const char* name) {
  // Every name not listed in missing resolves to the same non-null dummy. A test can therefore
  // check only null versus non-null.
  if (g_fake->missing.count(name)) return nullptr;
  return reinterpret_cast<void*>(&dummy_entry);
}
void fake_programiv(GLenum target, GLenum pname, GLint* out) {
  // For the vertex target, every query gets vp_native whatever pname asks for.
  if (target == GL_VERTEX_PROGRAM_ARB) {
    *out = g_fake->vp_native;
    return;
  }
  // Fragment queries answer 1 (fp_native), 2, 3 and 4. These are the four numbers the log prints
  // as "(1/2/3/4)", so each position can be told apart.
  switch (pname) {
    case GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB: *out = g_fake->fp_native; break;
    case GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB: *out = 2; break;
    case GL_MAX_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB: *out = 3; break;
    default: *out = 4; break;
  }
}

struct probe_fixture : program_test {
  void SetUp() override {
    // These extensions together with version 2.1.2 turn on every flag in the ExactLogBlock
    // listing.
    fake.extensions =
        "GL_ARB_vertex_program GL_ARB_fragment_program GL_EXT_texture_filter_anisotropic "
        "GL_ARB_occlusion_query GL_NV_fog_distance";
    // Each limit has a distinct value so the log's slash-separated groups can be checked position
    // by position.
    fake.ints = {{GL_MAX_TEXTURE_UNITS_ARB, 4},
                 {GL_MAX_TEXTURE_IMAGE_UNITS_ARB, 16},
                 {GL_MAX_TEXTURE_COORDS_ARB, 8},
                 {GL_MAX_VERTEX_ATTRIBS_ARB, 16},
                 {GL_MAX_VERTEX_UNIFORM_COMPONENTS_ARB, 512},
                 {GL_MAX_VARYING_FLOATS_ARB, 32},
                 {GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS_ARB, 20},
                 {GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS_ARB, 4},
                 {GL_MAX_FRAGMENT_UNIFORM_COMPONENTS_ARB, 1024},
                 {GL_MAX_TEXTURE_SIZE, 2048}};
    fake.floats = {{GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, 16.0f}, {GL_POINT_SIZE_RANGE, 63.5f}};
    g_fake = &fake;
    // Each test logs into its own temp directory.
    MACIBM_open_log(dir.path());
  }
  void TearDown() override {
    // Closing the log here is what stops a later test from writing into this test's temp
    // directory.
    xer.close();
    g_fake = nullptr;
  }
  // Runs the probe; returns the log it wrote.
  std::string probe() {
    // The order of the callbacks must match the fields of gl_probe_source.
    const gl_probe_source src{fake_string, fake_integerv, fake_floatv, fake_proc, fake_programiv};
    glExt.init_extensions(src);
    // The log is closed before it is read, so the file holds the whole block. It is then reopened
    // so that later probes and TearDown find it open.
    xer.close();
    const std::string log = read_file(dir / "Log.txt");
    // The reopened log must start empty. BufferObjectSwitches' last check fails if an earlier
    // "VBOs disabled" line survives.
    MACIBM_open_log(dir.path());
    return log;
  }
  static std::string line_of(const std::string& log, const std::string& start) {
    // Searching for a newline before the prefix matches only at the start of a line, so the log's
    // first line can never match. A missing prefix gives "".
    const size_t p = log.find("\n" + start);
    if (p == std::string::npos) return "";
    return log.substr(p + 1, log.find('\n', p + 1) - p - 1);
  }
  temp_dir dir;
  fake_gl fake;
  alert_capture alerts;
  // The probe's records start empty and go back to what they held (those
  // of the test window) when the test ends.
  value_guard<OGL_extensions> probe_{glExt, OGL_extensions()};
  // The render record likewise starts fresh and is restored afterwards.
  value_guard<ren_struct> render_{ren, ren_struct()};
  // The environment switch of the probe: off unless a test sets it.
  env_guard disable_vbo{"_DISABLE_VBO", nullptr};
};

}  // namespace

TEST(ProbeParsing, VersionNumbers) {
  struct Case {
    const char* text;
    int number;
  } cases[] = {{"1.0", 100},        {"1.1.2", 110}, {"1.2", 120},         {"1.3 Mesa", 130},
               {"1.4", 140},        {"1.5.0", 150}, {"2.0", 200},         {"2.1.2", 210},
               {"2.2", 210},        {"3.0", 210},   {"4.6.0 Vendor", 210}, {"10.1", 210},
               {"1.6", 100},        {"", 100},      {"abc", 100},         {nullptr, 100}};
  // A version maps to major*100 + minor*10, and any third part is ignored. Anything at or past 2.2
  // is capped at 210. An unknown minor such as 1.6, an empty string, garbage or null all give 100.
  for (const auto& c : cases) EXPECT_EQ(gl_version_number(c.text), c.number) << (c.text ? c.text : "null");
}

TEST(ProbeParsing, ExtensionNamesMatchWholeNames) {
  struct Case {
    const char* list;
    const char* name;
    bool has;
  } cases[] = {{"GL_ARB_multitexture", "GL_ARB_multitexture", true},
               {"GL_A GL_ARB_multitexture GL_B", "GL_ARB_multitexture", true},
               {"GL_A  GL_ARB_multitexture ", "GL_ARB_multitexture", true},
               {"GL_ARB_multitexture_extra", "GL_ARB_multitexture", false},
               {"XGL_ARB_multitexture", "GL_ARB_multitexture", false},
               {"GL_ARB_multi", "GL_ARB_multitexture", false},
               {"", "GL_ARB_multitexture", false},
               {nullptr, "GL_ARB_multitexture", false}};
  // Only a whole space-separated name matches. Extra spaces are fine, but a longer name, a prefix
  // or a partial name does not count, and a null list never matches.
  for (const auto& c : cases) EXPECT_EQ(gl_has_extension(c.list, c.name), c.has) << (c.list ? c.list : "null");
}

// The parentheses hold the limits in map order. vshader shows attribs, vertex uniforms, varyings,
// combined units, vertex units and fragment uniforms. Tex units show 4 (image 16 / coords 8).
TEST_F(probe_fixture, ExactLogBlock) {
  const std::string log = probe();
  const std::string expected =
      "OpenGL Situation :\n"
      "OpenGL Vendor    :Fake Vendor\n"
      "OpenGL Render    :Fake Renderer\n"
      "OpenGL Version   :2.1.2 Fake\n"
      "OpenGL Extensions:" + fake.extensions + "\n"
      "tex_clamp_avail=1\n"
      "add_env_avail  =1\n"
      "combine_avail  =1\n"
      "dis_fog_avail  =1\n"
      "tex_comp_avail =1\n"
      "vbo_avail      =1\n"
      "vprog_avail    =1 (5)\n"
      "fprog_avail    =1 (1/2/3/4)\n"
      "automini_avail =1\n"
      "aniso_avail    =1\n"
      "fsaa_avail     =1\n"
      "sprites_avail  =1\n"
      "depth_tex_avail=1\n"
      "occlude_avail  =1\n"
      "shad_objs_avail=1\n"
      "vshader_avail  =1 (16/512/32/20/4/1024)\n"
      "fshader_avail  =1 (1024)\n"
      "glsl_avail     =1 (1.20)\n"
      "max tex units    :4 (16/8)\n"
      "max iso filtering:16\n"
      "max texture size :2048\n"
      "max point size   :63.5\n";
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(alerts.alerts().empty());
  // The probe copies its limits into ren as well as writing them to the log.
  EXPECT_EQ(ren.max_tex_units, 4);
  EXPECT_FLOAT_EQ(ren.max_aniso, 16.0f);
  EXPECT_EQ(glExt.multitexture_avail, 1);
  EXPECT_NE(glExt.glBindBufferARB, nullptr);
  EXPECT_NE(glExt.glGetAttribLocationARB, nullptr);
}

// At 1.5, vbo and automini come from the version, while sprites still need GL_ARB_point_sprite. At
// 1.3 those two come only from their extensions. Multitexture comes from 1.3 or its extension, and
// suffixed names count for nothing.
TEST_F(probe_fixture, FlagsFromVersionOrExtension) {
  struct Case {
    const char* version;
    std::string extensions;
    int vbo, sprites, automini, multitexture;
  } cases[] = {
      {"1.5.0", "GL_ARB_multitexture", 1, 0, 1, 1},
      {"1.5.0", "GL_ARB_multitexture GL_ARB_point_sprite", 1, 1, 1, 1},
      {"1.3", "", 0, 0, 0, 1},
      {"1.3", "GL_ARB_vertex_buffer_object GL_SGIS_generate_mipmap", 1, 0, 1, 1},
      {"1.2", "GL_ARB_multitexture", 0, 0, 0, 1},
      {"1.2", "GL_ARB_multitexture_x GL_ARB_point_sprite_y", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    fake.version = c.version;
    fake.extensions = c.extensions;
    // The flags are reset each round so no case inherits the last one's values.
    glExt = OGL_extensions();
    // Versions below the requirement throw a fatal alert. The flags are still checked afterwards,
    // so the test expects them to be set before the throw.
    try {
      probe();
    } catch (const fatal_alert&) {
    }
    EXPECT_EQ(glExt.vbo_avail, c.vbo) << c.version << " " << c.extensions;
    EXPECT_EQ(glExt.sprites_avail, c.sprites) << c.version << " " << c.extensions;
    EXPECT_EQ(glExt.automini_avail, c.automini) << c.version << " " << c.extensions;
    EXPECT_EQ(glExt.multitexture_avail, c.multitexture) << c.version << " " << c.extensions;
  }
}

TEST_F(probe_fixture, RequirementAlertForOldGl) {
  struct Case {
    const char* version;
    const char* extensions;
    bool alert;
  } cases[] = {{"1.0", "GL_ARB_multitexture", true},
               {"1.2", "", true},
               {"1.2", "GL_ARB_multitexture", false},
               {"4.6.0", "", false}};
  for (const auto& c : cases) {
    fake.version = c.version;
    fake.extensions = c.extensions;
    alerts.clear();
    bool fatal = false;
    try {
      probe();
    } catch (const fatal_alert& f) {
      fatal = true;
      EXPECT_EQ(f.record.kind, kAlertFatal);
      EXPECT_EQ(f.record.lines[1], "First, try updating your graphics drivers.");
      // The support line's address varies, so only its prefix is checked.
      EXPECT_EQ(f.record.lines[3].rfind("For tech support, email ", 0), 0u);
    }
    EXPECT_EQ(fatal, c.alert) << c.version;
  }
}

TEST_F(probe_fixture, ForceRunGivesBothAlertsInOrder) {
  // --force_run turns the fatal requirement alert into a plain message, so probe() returns.
  cmdline.options["--force_run"] = "";
  fake.version = "1.1";
  fake.extensions = "";
  // This renderer name adds the software-renderer alert, which must come second, after the
  // requirement alert.
  fake.renderer = "Mesa GLX Indirect";
  probe();
  ASSERT_EQ(alerts.alerts().size(), 2u);
  EXPECT_EQ(alerts.alerts()[0].kind, kAlertMessage);
  EXPECT_EQ(alerts.alerts()[0].lines[1], "Your system does not meet Velkaro's hardware requirements.");
  EXPECT_EQ(alerts.alerts()[1].kind, kAlertMessage);
  EXPECT_EQ(alerts.alerts()[1].lines[0],
            "I can not find a 3-D accelerator card that can handle OpenGL that has correctly "
            "installed drivers.");
}

TEST_F(probe_fixture, SoftwareRendererAlertOnce) {
  struct Case {
    const char* renderer;
    size_t alerts;
  } cases[] = {{"Mesa GLX Indirect", 1}, {"GENERIC Generic generic", 1}, {"llvmpipe", 0},
               {"GeNeRiC", 0}};
  for (const auto& c : cases) {
    fake.renderer = c.renderer;
    alerts.clear();
    probe();
    EXPECT_EQ(alerts.alerts().size(), c.alerts) << c.renderer;
  }
}

TEST_F(probe_fixture, MissingStringsAreEmptyAndRaiseTheRequirement) {
  // Null strings are logged and stored as empty. An empty version parses as 100 and triggers the
  // requirement.
  fake.vendor = fake.renderer = fake.version = nullptr;
  fake.extensions.clear();
  EXPECT_THROW(probe(), fatal_alert);
  EXPECT_STREQ(ren.gl_version, "");
  EXPECT_STREQ(ren.gl_renderer, "");
  // The throw leaves probe() before it reads the log, so the file is read directly here.
  const std::string log = read_file(dir / "Log.txt");
  EXPECT_NE(log.find("OpenGL Vendor    :\n"), std::string::npos);
  EXPECT_NE(log.find("OpenGL Extensions:\n"), std::string::npos);
}

TEST_F(probe_fixture, BufferObjectSwitches) {
  // The environment variable, even empty, stops the fetching and logs.
  setenv("_DISABLE_VBO", "", 1);
  // The log must begin with the disable line, which is written before the "OpenGL Situation"
  // block.
  std::string log = probe();
  EXPECT_EQ(glExt.vbo_avail, 0);
  EXPECT_EQ(glExt.glBindBufferARB, nullptr);
  EXPECT_EQ(log.rfind("VBOs disabled on user's request.\nOpenGL Situation :\n", 0), 0u) << log;
  // The env_guard would restore this at the end anyway. Unsetting it here keeps it out of the two
  // checks below.
  unsetenv("_DISABLE_VBO");

  // "--disable-vbo" the same.
  glExt = OGL_extensions();
  // The options are cleared after this case so it does not leak into the --no_vbos case.
  cmdline.options["--disable-vbo"] = "";
  log = probe();
  EXPECT_EQ(glExt.vbo_avail, 0);
  EXPECT_NE(log.find("VBOs disabled on user's request."), std::string::npos);
  cmdline.options.clear();

  // "--no_vbos" comes after the fetching and writes no line.
  glExt = OGL_extensions();
  cmdline.options["--no_vbos"] = "";
  log = probe();
  EXPECT_EQ(glExt.vbo_avail, 0);
  // Unlike the two switches above, --no_vbos clears only the flag; the entry points are still
  // fetched.
  EXPECT_NE(glExt.glBindBufferARB, nullptr);
  EXPECT_EQ(log.find("VBOs disabled"), std::string::npos);
}

TEST_F(probe_fixture, MissingEntryPointsClearTheirGroupAndDependants) {
  // glGetHandleARB belongs to the shader-object group. Losing it clears shad_objs, and with it the
  // vertex shader, fragment shader and GLSL flags that depend on it.
  fake.missing = {"glGetHandleARB", "glUniform4fARB"};
  const std::string log = probe();
  // Each missing procedure gets its own warning line.
  EXPECT_NE(log.find("WARNING: extension missing proc glGetHandleARB\n"), std::string::npos);
  EXPECT_NE(log.find("WARNING: extension missing proc glUniform4fARB\n"), std::string::npos);
  EXPECT_EQ(glExt.shad_objs_avail, 0);
  EXPECT_EQ(glExt.vshader_avail, 0);
  EXPECT_EQ(glExt.fshader_avail, 0);
  EXPECT_EQ(glExt.glsl_avail, 0);
  // The group is fetched to its end.
  EXPECT_NE(glExt.glGetShaderSourceARB, nullptr);
  EXPECT_EQ(line_of(log, "glsl_avail"), "glsl_avail     =0 (n/a)");
  // A cleared shader flag prints zeros for its limits, and GLSL prints "n/a" in place of its
  // version.
  EXPECT_EQ(line_of(log, "vshader_avail"), "vshader_avail  =0 (0/0/0/0/0/0)");
}

TEST_F(probe_fixture, ProgramDependencies) {
  // Fragment programs need vertex programs.
  fake.extensions = "GL_ARB_fragment_program";
  probe();
  // The fragment extension alone is not enough, because fragment programs also require vertex
  // programs.
  EXPECT_EQ(glExt.fprog_avail, 0);

  // Vertex programs cleared by a zero instruction count leave fragment
  // programs as they were.
  glExt = OGL_extensions();
  fake.extensions = "GL_ARB_vertex_program GL_ARB_fragment_program";
  fake.vp_native = 0;
  std::string log = probe();
  EXPECT_EQ(glExt.vprog_avail, 0);
  // Fragment programs survive even though vertex programs were cleared by a zero instruction
  // count.
  EXPECT_EQ(glExt.fprog_avail, 1);
  EXPECT_EQ(line_of(log, "vprog_avail"), "vprog_avail    =0 (0)");

  // "--use_vprogs" keeps them; a zero fragment count without
  // "--use_fprogs" clears fragment programs.
  glExt = OGL_extensions();
  // --use_vprogs keeps vertex programs despite the zero count, and fp_native 0 without
  // --use_fprogs clears fragment programs.
  cmdline.options["--use_vprogs"] = "";
  fake.fp_native = 0;
  log = probe();
  EXPECT_EQ(glExt.vprog_avail, 1);
  EXPECT_EQ(glExt.fprog_avail, 0);
  // The ALU, TEX and other counts are still read and printed after the flag is cleared.
  EXPECT_EQ(line_of(log, "fprog_avail"), "fprog_avail    =0 (0/2/3/4)");
}

TEST_F(probe_fixture, FeatureSwitches) {
  const char* switches[] = {"--no_sprites", "--no_pixel_counters", "--no_aniso_filtering",
                            "--no_hw_mipmap", "--no_vshaders", "--no_fshaders", "--no_glsl"};
  for (const char* s : switches) cmdline.options[s] = "";
  const std::string log = probe();
  EXPECT_EQ(glExt.sprites_avail, 0);
  EXPECT_EQ(glExt.occlude_avail, 0);
  EXPECT_EQ(glExt.aniso_avail, 0);
  // With anisotropic filtering off, max_aniso falls back to 1, and the log prints 1.
  EXPECT_FLOAT_EQ(ren.max_aniso, 1.0f);
  EXPECT_EQ(glExt.automini_avail, 0);
  // The test expects --no_vshaders and --no_fshaders to clear the vertex and fragment program
  // flags.
  EXPECT_EQ(glExt.vprog_avail, 0);
  EXPECT_EQ(glExt.fprog_avail, 0);
  EXPECT_EQ(glExt.glsl_avail, 0);
  EXPECT_EQ(line_of(log, "max iso"), "max iso filtering:1");
  // Limits read before the switches stay as read.
  EXPECT_EQ(ren.max_tex_image_units, 16);
  EXPECT_EQ(ren.max_tex_coords, 8);
}
