// The texture manager: every OpenGL texture of the program lives in one
// slot of `tman`, addressed by an integer reference that is also the
// texture's OpenGL name once it is uploaded.
//
// References: 0 none; 1 to 3385 chosen by the caller (3385 is the
// placeholder shown instead of a texture that could not be loaded);
// 3386 and up given out automatically. The two ranges never meet, so an
// automatic load can never take a slot that a caller chose.
#pragma once
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// What a load that finds no image does (see tman_class::load_texture).
typedef int tex_fail_mode;
enum {
  kFailSilent = 0,     // the load answers 0, nothing else
  kFailWorld = 1,      // raises the world flag and logs
  kFailModel = 2,      // raises the model flag and logs
  kFailInstaller = 3,  // raises the installer flag and logs
  kFailFatal = 4       // fatal alert
};

// When a slot's texture is (to be) loaded.
typedef int tex_load_time;
enum { kTexLoaded = 100, kTexDeferred = 101, kTexNotLoaded = 102 };

// Reference ranges.
enum {
  kMaxManualRef = 3385,
  kPlaceholderRef = 3385,
  kFirstAutoRef = 3386,
  kBindUnits = 6
};

// One load, handed from the source stage to the upload stage.
struct tex_load_vars {
  int fail_mode = 0;
  int load_type = 0;
  int ref = 0;
  int filter_type = 0;
  int show_progress = 0;
  int gl_format = 0;
  unsigned char bytes_per_pixel = 0;
  int format_from_file = 0;
  int dx = 0, dy = 0;
  int tex_dx = 0, tex_dy = 0;
  std::string name;
  unsigned char* pixels = nullptr;
};

// Completes a pending asynchronous load before another load starts.
class tman_force_finish_obj {
 public:
  virtual void force_finish() = 0;

 protected:
  ~tman_force_finish_obj() = default;
};

class tman_class {
 public:
  struct ref_dat_struct {
    std::string name = "un-inited";
    int load_type = -105;
    int gl_name = 0;
    float img_dx = 0, img_dy = 0;
    float tex_dx = 0, tex_dy = 0;
    int vram = 0;
    int gl_format = 0;
    int load_time = kTexNotLoaded;
    int filter_type = 0;
    int fail_mode = kFailFatal;
    int use_count = -1;
  };

  tman_class();

  // Loads `name` as a texture under manual_ref (1..3385), or under an
  // automatic reference when manual_ref is 0. Returns the reference; 0 for
  // an empty name, and 0 when a manual load found no image.
  int load_texture(tex_fail_mode fail, int manual_ref, int filter_type, tex_load_time load_time,
                   const std::string& name);
  // Decodes `name` into the scratch buffers only; 1 when an image was read.
  int load_bitmap(tex_fail_mode fail, int mode, int filter_type, const std::string& name);
  int load_overlay(tex_fail_mode fail, int ref, int filter_type, const std::string& name,
                   int alt);
  // Loads a slot again from its own name when it is not loaded.
  void force_load_tex(int ref);
  int load_all_world_texes();
  int load_world_async_register(tman_force_finish_obj* finisher);
  void load_world_async_work();
  int load_world_async_finalize();
  int num_remaining_async_texes();
  void unload_texture(int ref);
  void purge_unused_texes();
  int start_use_tex(int ref);
  void stop_use_tex(int ref);
  int total_texes() const { return total_count; }
  int loaded_texes() const { return loaded_count; }
  int tot_vram() const;
  float scale_rat() const;

  // Failure flags: 0 clear, 1 raised and not yet reported, 2 reported.
  int has_world_load_fail() const { return world_fail == 1; }
  int has_model_load_fail() const { return model_fail == 1; }
  int has_instl_load_fail() const { return instl_fail == 1; }
  void mute_world_load_fail() { world_fail = 2; }
  void mute_model_load_fail() { model_fail = 2; }
  void mute_instl_load_fail() { instl_fail = 2; }
  void reset_world_load_fail() { world_fail = 0; }
  void reset_model_load_fail() { model_fail = 0; }
  void reset_instl_load_fail() { instl_fail = 0; }

  void set_chroma_key(const unsigned char* rgba);

  // One load through the source and upload stages.
  int load_texture_int(tex_fail_mode fail, int load_type, int ref, int filter_type,
                       const std::string& name, int show_progress);
  // Source stage: 0 no image, 1 scratch buffer, 2 PNG file, 3 BMP file.
  int load_texture_io(tex_load_vars* v);
  // Upload stage: 0 no image, 1 decode-only load, else the reference.
  int load_texture_ogl(tex_load_vars* v, int source);

  // Makes ref's texture current on `unit` with environment `mode`
  // (0 = GL_MODULATE). A reference outside the table binds nothing.
  void bind_ref(int ref, int unit, int mode);
  void reset_bind();
  void set_blend_level(int unit, float level);

  // Read access for callers and tests. Null outside the table.
  const ref_dat_struct* slot(int ref) const;
  int slot_count() const { return static_cast<int>(slots.size()); }
  // The reference the name index holds for `name`, or 0.
  int lookup_name(const std::string& name) const;
  // Empties the table, the index, the flags and the caches (tests).
  void clear_all();

  int async_cursor;
  int loaded_count;
  int total_count;
  std::vector<ref_dat_struct> slots;
  int bound_tex[kBindUnits];
  int bound_mode[kBindUnits];
  int world_fail;
  int model_fail;
  int instl_fail;
  tex_load_vars* async_req;
  int async_io;
  tman_force_finish_obj* async_finisher;

 private:
  bool valid_ref(int ref) const { return ref >= 0 && ref < static_cast<int>(slots.size()); }
  void grow_to(int ref);
  void set_env(int mode, int ref);
  int placeholder_name() const;
  void note_failure(int fail, const std::string& name);

  std::unordered_map<std::string, int> tex_hash;
  // References already reported once by bind_ref.
  std::set<int> reported_refs;
};

extern tman_class tman;

// The scratch-buffer source: a name beginning "scratch_array" takes the
// image of scratch_dx by scratch_dy texels that the caller left there.
int load_buf_into_scratch(const std::string& name, int ref, int load_type, int filter_type,
                          int* dx, int* dy, int* tex_dx, int* tex_dy);
int is_an_overlay_we_dont_burn(int, int);
// True when v (1 or more) is a power of two, by the halving test of the
// upload; sizes of 1 or less pass.
bool tex_size_is_pow2(int v);
// Gives every fully transparent texel of an RGBA image the mean colour of
// the opaque texels in the 5 x 5 box around it, so that filtering does not
// bleed a stray colour in at the edges of shapes.
void recolour_transparent_texels(unsigned char* rgba, int w, int h);
// The scratch buffer's aligned start (sets scratch_array when unset).
unsigned char* tman_scratch();
