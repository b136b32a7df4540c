// What the OpenGL implementation offers (the capability probe, `glExt`), the
// drawing-wide limits and values (`ren`), the camera `xcam` and the 4 x 4
// matrix helpers (column-major doubles, as glLoadMatrixd takes them).
#pragma once
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

// ---- Rendering record --------------------------------------------------
struct ren_struct {
  float max_aniso = 0.0f;
  int max_tex_units = 0;
  int max_tex_image_units = 0;
  int max_tex_coords = 0;
  const char* gl_vendor = nullptr;
  const char* gl_renderer = nullptr;
  const char* gl_version = nullptr;
  const char* gl_extensions = nullptr;
  int mono_green = 0;
  float global_alpha = 1.0f;
  float lit_level_alt = 0.0f;
  float lit_level = 0.0f;
};
extern ren_struct ren;

// ---- Capability probe --------------------------------------------------
// Where the probe reads the GL from. The default reads the current context;
// tests hand in their own strings, limits and entry points.
struct gl_probe_source {
  const GLubyte* (*get_string)(GLenum name);
  void (*get_integerv)(GLenum pname, GLint* out);
  void (*get_floatv)(GLenum pname, GLfloat* out);
  void* (*get_proc)(const char* name);
  // Null: the probe calls the glGetProgramivARB it fetched.
  void (*get_programiv)(GLenum target, GLenum pname, GLint* out);
};
// The current GL context through GL and GLX.
gl_probe_source gl_current_context_source();

// True when `name` is one of the space-separated names of `list` (a null
// list holds none).
bool gl_has_extension(const char* list, const char* name);
// 110 .. 210 from the start of a version text; 100 for 1.0, an unknown or
// an empty text.
int gl_version_number(const char* version);

class OGL_extensions {
 public:
  OGL_extensions();
  // The probe on the current context.
  void init_extensions();
  // The probe on the given source.
  void init_extensions(const gl_probe_source& src);

#define X(flag, type, name) type name;
#include "draw/ogl_entry_points.inc"
#undef X

  int multitexture_avail;
  int tex_clamp_avail;
  int add_env_avail;
  int combine_avail;
  int dis_fog_avail;
  int tex_comp_avail;
  int vbo_avail;
  int vprog_avail;
  int fprog_avail;
  int automini_avail;
  int aniso_avail;
  int fsaa_avail;
  int sprites_avail;
  int depth_tex_avail;
  int occlude_avail;
  int shad_objs_avail;
  int vshader_avail;
  int fshader_avail;
  int glsl_avail;
};
extern OGL_extensions glExt;

// ---- Matrix helpers ----------------------------------------------------
extern double gIdentity[16];
void setIdentityMatrix(double* m);
void copyMatrix(double* dst, const double* src);
void transposeMatrix(double* out, const double* in);
void addMatrices(double* out, const double* a, const double* b);
// out = a x b; out must be neither a nor b.
void multMatrices(double* out, const double* a, const double* b);
void buildOrthoMatrix(double* m, double l, double r, double b, double t, double n, double f);
void buildFrustumMatrix(double* m, double l, double r, double b, double t, double n, double f);
void buildPerspectiveMatrix(double* m, double fovy, double aspect, double n, double f);
void buildLookAtMatrix(double* m, double ex, double ey, double ez, double cx, double cy,
                       double cz, double ux, double uy, double uz);
void buildRotation(double* m, double angle, double x, double y, double z);
void applyRotation(double* m, double angle, double x, double y, double z);
void applyTranslation(double* m, double x, double y, double z);
// 0 for a singular matrix (out untouched), else 1.
int invertMatrix(double* out, const double* in);
void vec3_assign(double* v, double x, double y, double z);
void printMatrix(const char* name, const double* m);
// Grows bmin/bmax by the part of segment p0-p1 between the heights lo, hi.
void accum_segment(double lo, double hi, const double* p0, const double* p1, double* bmin,
                   double* bmax);

// ---- Camera ------------------------------------------------------------
class xcam_class {
 public:
  xcam_class();
  explicit xcam_class(const xcam_class* other);

  void SetupOrtho(double left, double right, double bottom, double top, double near_d,
                  double far_d);
  void SetupFrustum(double left, double right, double bottom, double top, double near_d,
                    double far_d);
  void SetupPerspective(double fovy, double aspect, double near_d, double far_d);
  void Identity();
  void Translate(double x, double y, double z);
  void Rotate(double angle, double x, double y, double z);
  void LookAtPtFromPt(double ex, double ey, double ez, double cx, double cy, double cz,
                      double ux, double uy, double uz);
  void LookAtPtFromDir(double x, double y, double z, double heading, double pitch,
                       double dist);
  int GetFOVHalfCosines(float* horizontal, float* vertical) const;
  void SetFakeFarClippingPlane(double d);
  void ResetFakeFarClippingPlane();
  void CalcDirection(double* out);
  void CalcUp(double* out);
  void CalcRight(double* out);
  void CalcBillboardCamera(float* right, float* up);
  void CalcBillboardGround(float* right, float* up);
  void LookAtCamera(const xcam_class* other, const double* dir, double dist);
  int GetFrustumBounds(double max_dist, double y_lo, double y_hi, double* bmin, double* bmax);
  void mtr_to_pix(const double* point, double* out) const;

  unsigned char is_ortho;
  double neg_near;
  double neg_far;
  double clip_far;
  double planes[4][3];  // top, left, right, bottom (perspective only)
  double ortho_top, ortho_left, ortho_right, ortho_bottom;
  unsigned char changed;
  unsigned char read_back;
  double proj[16];
  double view[16];

 private:
  void view_times(const double* v4, double* out3);
  void corners(double* pts /* 8 x 3 */, double far_limit) const;
};
extern xcam_class xcam;
