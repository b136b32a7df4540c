// The texture manager's reference table without a window: reference
// choice, the name index, failed loads, unloading, use counts, binding of
// references it does not know, and the failure flags. No GL context is
// current here, so GL calls reach no driver; nothing below depends on them.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "draw/OGL_extensions.h"
#include "draw/builtin_images.h"
#include "draw/ins_texes.h"
#include "draw/tman.h"
#include "draw/tman_scale.h"
#include "installer/qz_types.h"
#include "shell/qz_mnw.h"
#include "support/alert_capture.h"
#include "support/log_capture.h"
#include "support/program_state.h"

namespace {

struct TmanTable : program_test {
  void SetUp() override {
    mnw.tex_res = 5;
    mnw.col_res = 32;
  }
  // A load from the scratch buffer: always finds its image.
  int scratch_load(int ref, int w = 4, int h = 4, int flags = 2) {
    scratch_dx = w;
    scratch_dy = h;
    return tman.load_texture(kFailFatal, ref, flags, kTexLoaded, "scratch_array:test");
  }
  // A load of a file that does not exist.
  int missing_load(int ref, const std::string& name, int fail = kFailSilent) {
    return tman.load_texture(fail, ref, 2, kTexLoaded, name);
  }
  alert_capture alerts_;
  log_capture log_;
};

TEST_F(TmanTable, EmptyNameMakesNoSlot) {
  EXPECT_EQ(tman.load_texture(kFailFatal, 5, 2, kTexLoaded, ""), 0);
  EXPECT_EQ(tman.slot_count(), 0);
  EXPECT_TRUE(alerts_.alerts().empty());
}

TEST_F(TmanTable, ManualReferencesStopBelowTheAutomaticRange) {
  const struct {
    int ref;
    bool ok;
  } cases[] = {{1, true}, {375, true}, {3385, true}, {3386, false}, {3387, false}, {-1, false}};
  for (const auto& c : cases) {
    alerts_.clear();
    if (c.ok) {
      EXPECT_EQ(scratch_load(c.ref), c.ref);
      EXPECT_TRUE(alerts_.alerts().empty()) << c.ref;
    } else {
      EXPECT_THROW(scratch_load(c.ref), fatal_alert) << c.ref;
      EXPECT_EQ(alerts_.last_line1(), "Trying to bind too low or high a manual_ref!");
      EXPECT_EQ(alerts_.alerts().back().lines[2], "value:");
      EXPECT_EQ(alerts_.alerts().back().lines[3], std::to_string(c.ref));
    }
  }
  EXPECT_THROW(tman.load_texture(kFailFatal, 5, 2, 103, "x"), fatal_alert);
  EXPECT_EQ(alerts_.last_line1(), "Trying to create an invalid texture load_time!");
}

TEST_F(TmanTable, AutomaticReferencesStartAt3386AndReuseTheHighestEmptySlot) {
  EXPECT_EQ(missing_load(0, "a.png"), kFirstAutoRef);
  EXPECT_EQ(tman.slot_count(), 3387);
  for (int i = 0; i < kFirstAutoRef; ++i) ASSERT_EQ(tman.slot(i)->load_type, kLoadEmpty) << i;

  // A table running to 3400 with empty slots at 3390 and 3400.
  scratch_dx = scratch_dy = 4;
  for (int i = 0; i < 14; ++i) missing_load(0, "f" + std::to_string(i));
  EXPECT_EQ(tman.slot_count(), 3401);
  tman.unload_texture(3390);
  tman.unload_texture(3400);
  EXPECT_EQ(missing_load(0, "new"), 3400);
  EXPECT_EQ(missing_load(0, "newer"), 3390);
  EXPECT_EQ(missing_load(0, "newest"), 3401);
}

TEST_F(TmanTable, ASecondAutomaticLoadOfALoadedNameReadsNothing) {
  scratch_dx = scratch_dy = 8;
  const int ref = tman.load_texture(kFailFatal, 0, 2, kTexLoaded, "scratch_array:x");
  EXPECT_EQ(ref, kFirstAutoRef);
  scratch_dx = 0;  // a read would now be refused by the size check
  EXPECT_EQ(tman.load_texture(kFailFatal, 0, 2, kTexLoaded, "scratch_array:x"), ref);
  EXPECT_TRUE(alerts_.alerts().empty());
}

TEST_F(TmanTable, BuiltInImagesLeaveTheTableAsStartUpExpects) {
  recall_ins_texes();
  EXPECT_EQ(tman.slot_count(), 379);
  EXPECT_EQ(tman.total_texes(), 4);
  EXPECT_EQ(tman.loaded_texes(), 4);
  const struct {
    int ref, img_dx, img_dy, tex, vram;
  } cases[] = {{375, 512, 512, 512, 1048576},
               {376, 1010, 764, 1024, 4194304},
               {377, 1024, 768, 1024, 4194304},
               {378, 1024, 768, 1024, 4194304}};
  for (const auto& c : cases) {
    const auto* s = tman.slot(c.ref);
    EXPECT_EQ(s->gl_name, c.ref);
    EXPECT_EQ(s->load_time, kTexLoaded);
    EXPECT_EQ(s->img_dx, c.img_dx);
    EXPECT_EQ(s->img_dy, c.img_dy);
    EXPECT_EQ(s->tex_dx, c.tex);
    EXPECT_EQ(s->tex_dy, c.tex);
    EXPECT_EQ(s->vram, c.vram);
    EXPECT_EQ(s->gl_format, GL_RGBA);
  }
  // The index keeps the first reference entered for the shared name.
  EXPECT_EQ(tman.lookup_name("scratch_array:hard-wired textures"), 376);
  EXPECT_EQ(tman.load_texture(kFailFatal, 0, 2, kTexLoaded, "scratch_array:hard-wired textures"),
            376);
  // The widget image is left at the start of the scratch buffer.
  EXPECT_EQ(std::memcmp(tman_scratch(), t_interface_dat, 512 * 512 * 4), 0);
  // Also at the lowest texture resolution: both flag words take full size.
  tman.clear_all();
  mnw.tex_res = 0;
  recall_ins_texes();
  EXPECT_EQ(tman.slot(377)->tex_dx, 1024);
  EXPECT_EQ(tman.slot(375)->tex_dx, 512);
}

TEST_F(TmanTable, AFailedSlotKeepsItsReferenceAndShowsNoStaleTexture) {
  // Manual load of a missing file: answers 0, the slot stays this texture's.
  EXPECT_EQ(missing_load(12, "gone.png"), 0);
  const auto* s = tman.slot(12);
  EXPECT_EQ(s->load_type, kLoadTexture);
  EXPECT_EQ(s->load_time, kTexLoaded);
  EXPECT_EQ(s->gl_name, 0);
  EXPECT_EQ(s->vram, 0);
  EXPECT_EQ(tman.total_texes(), 1);
  EXPECT_EQ(tman.loaded_texes(), 0);

  // Automatic: the reference comes back even though the file is missing,
  // and the next automatic load does not take its slot.
  const int a = missing_load(0, "gone-too.png");
  EXPECT_EQ(a, kFirstAutoRef);
  EXPECT_EQ(tman.slot(a)->load_type, kLoadTexture);
  EXPECT_EQ(missing_load(0, "other.png"), kFirstAutoRef + 1);
  EXPECT_EQ(tman.lookup_name("gone-too.png"), a);
}

TEST_F(TmanTable, FailedLoadWithAPlaceholderPointsAtIt) {
  scratch_load(kPlaceholderRef, 16, 8);
  missing_load(40, "gone.png");
  const auto* s = tman.slot(40);
  EXPECT_EQ(s->gl_name, kPlaceholderRef);
  EXPECT_EQ(s->tex_dx, 16);
  EXPECT_EQ(s->tex_dy, 8);
  EXPECT_EQ(s->load_type, kLoadTexture);
  // Unloading the slot that shows the placeholder keeps the placeholder.
  tman.unload_texture(40);
  EXPECT_EQ(tman.slot(kPlaceholderRef)->gl_name, kPlaceholderRef);
  EXPECT_EQ(tman.slot(kPlaceholderRef)->load_time, kTexLoaded);
}

TEST_F(TmanTable, FailModes) {
  EXPECT_EQ(missing_load(1, "w.png", kFailWorld), 0);
  EXPECT_EQ(missing_load(2, "m.png", kFailModel), 0);
  EXPECT_EQ(missing_load(3, "i.png", kFailInstaller), 0);
  EXPECT_EQ(tman.has_world_load_fail(), 1);
  EXPECT_EQ(tman.has_model_load_fail(), 1);
  EXPECT_EQ(tman.has_instl_load_fail(), 1);
  tman.mute_world_load_fail();
  missing_load(4, "w2.png", kFailWorld);
  EXPECT_EQ(tman.world_fail, 2);  // reported once: a new failure does not raise it again
  EXPECT_EQ(tman.has_world_load_fail(), 0);
  tman.reset_world_load_fail();
  EXPECT_EQ(tman.world_fail, 0);
  const std::string log = log_.text();
  EXPECT_NE(log.find("WARNING: we are missing the texture: w.png.\n"), std::string::npos);
  EXPECT_NE(log.find("WARNING: we are missing the texture: i.png.\n"), std::string::npos);

  // Mode 0 says nothing; mode 4 ends the program with the texture's name.
  EXPECT_EQ(missing_load(5, "quiet.png", kFailSilent), 0);
  EXPECT_EQ(log_.text().find("quiet.png"), std::string::npos);
  EXPECT_THROW(missing_load(6, "needed.png", kFailFatal), fatal_alert);
  EXPECT_EQ(alerts_.last_line1(), "Trying to load a texture that you do not have!");
  EXPECT_EQ(alerts_.alerts().back().lines[3], "needed.png");
  EXPECT_TRUE(alerts_.alerts().size() == 1);
}

TEST_F(TmanTable, UnloadingRemovesTheNameOnlyWhenItPointsThere) {
  scratch_dx = scratch_dy = 4;
  tman.load_texture(kFailFatal, 10, 2, kTexLoaded, "scratch_array:shared");
  tman.load_texture(kFailFatal, 11, 2, kTexLoaded, "scratch_array:shared");
  EXPECT_EQ(tman.lookup_name("scratch_array:shared"), 10);
  tman.unload_texture(11);
  EXPECT_EQ(tman.lookup_name("scratch_array:shared"), 10);
  EXPECT_EQ(tman.slot(11)->load_type, kLoadEmpty);
  EXPECT_EQ(tman.slot(11)->name, "un-inited");
  EXPECT_EQ(tman.total_texes(), 1);
  tman.unload_texture(10);
  EXPECT_EQ(tman.lookup_name("scratch_array:shared"), 0);
  EXPECT_EQ(tman.total_texes(), 0);
  EXPECT_EQ(tman.loaded_texes(), 0);

  // Reloading a slot under a new name does not drop another slot's entry.
  tman.load_texture(kFailFatal, 20, 2, kTexLoaded, "scratch_array:a");
  tman.load_texture(kFailFatal, 21, 2, kTexLoaded, "scratch_array:a");
  tman.load_texture(kFailFatal, 21, 2, kTexLoaded, "scratch_array:b");
  EXPECT_EQ(tman.lookup_name("scratch_array:a"), 20);
  EXPECT_EQ(tman.lookup_name("scratch_array:b"), 21);
}

TEST_F(TmanTable, ReferencesOutsideTheTableAreIgnored) {
  // Nothing loaded yet: slot 0 does not exist either.
  tman.bind_ref(0, 0, 0);
  tman.bind_ref(5000, 0, 0);
  tman.bind_ref(-3, 0, 0);
  tman.bind_ref(5000, 0, 0);
  EXPECT_EQ(tman.bound_tex[0], -1);
  tman.force_load_tex(5000);
  tman.unload_texture(-1);
  tman.unload_texture(5000);
  tman.stop_use_tex(5000);
  EXPECT_EQ(tman.start_use_tex(5000), 0);
  EXPECT_EQ(tman.slot(5000), nullptr);
  EXPECT_EQ(tman.slot_count(), 0);
  const std::string log = log_.text();
  const std::string line = "WARNING: texture reference 5000 is not in the texture table.\n";
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);  // once
  EXPECT_NE(log.find("reference -3 "), std::string::npos);
  EXPECT_TRUE(alerts_.alerts().empty());
}

TEST_F(TmanTable, ANeverLoadedSlotIsReportedOnce) {
  scratch_load(30);
  tman.unload_texture(30);
  for (int frame = 0; frame < 5; ++frame) tman.bind_ref(30, 0, 0);
  ASSERT_EQ(alerts_.alerts().size(), 1u);
  EXPECT_EQ(alerts_.alerts()[0].kind, kAlertMessage);
  EXPECT_EQ(alerts_.last_line1(), "missing non-world texture - how?");
  EXPECT_EQ(tman.bound_tex[0], 0);  // no placeholder texture: untextured
}

TEST_F(TmanTable, BindCacheAndUnits) {
  scratch_load(7);
  tman.reset_bind();
  tman.bind_ref(7, 0, 0);
  EXPECT_EQ(tman.bound_tex[0], 7);
  EXPECT_EQ(tman.bound_mode[0], GL_MODULATE);
  // Units the GL does not have are left alone; unit 0 always exists.
  const int saved_units = ren.max_tex_units;
  ren.max_tex_units = 1;
  tman.bind_ref(7, 1, 0);
  tman.bind_ref(7, 6, 0);
  EXPECT_EQ(tman.bound_tex[1], -1);
  ren.max_tex_units = saved_units;
  tman.reset_bind();
  EXPECT_EQ(tman.bound_tex[0], -1);
  EXPECT_EQ(tman.bound_mode[0], -1);
}

TEST_F(TmanTable, UseCountsAndPurge) {
  for (int r : {50, 51, 52}) scratch_load(r);
  EXPECT_EQ(tman.start_use_tex(50), 1);
  EXPECT_EQ(tman.start_use_tex(50), 2);
  tman.stop_use_tex(50);
  tman.stop_use_tex(50);  // 0: unused
  tman.start_use_tex(51);
  tman.stop_use_tex(51);
  tman.stop_use_tex(51);  // -1 after counting: not exactly 0
  tman.purge_unused_texes();
  EXPECT_EQ(tman.slot(50)->load_type, kLoadEmpty);
  EXPECT_EQ(tman.slot(51)->load_time, kTexLoaded);
  EXPECT_EQ(tman.slot(52)->load_time, kTexLoaded);  // never counted
  EXPECT_EQ(tman.total_texes(), 2);
}

TEST_F(TmanTable, VideoMemoryEstimates) {
  // Mipmaps made by GL itself (no GLU call without a context).
  const int saved = glExt.automini_avail;
  glExt.automini_avail = 1;
  EXPECT_EQ(scratch_load(60, 1024, 1024, 2 | kTexMipmaps), 60);
  EXPECT_EQ(tman.slot(60)->vram, 5872025);
  EXPECT_EQ(scratch_load(61, 1024, 1024, 2), 61);
  EXPECT_EQ(tman.slot(61)->vram, 4194304);
  scratch_load(62, 300, 200, 1);
  EXPECT_EQ(tman.slot(62)->vram, 512 * 256 * 3);
  mnw.x_res = 1024;
  mnw.y_res = 768;
  EXPECT_EQ(tman.tot_vram(), 1024 * 768 * 4 + 5872025 + 4194304 + 512 * 256 * 3);
  // A second upload of the same shape does not count the slot again.
  scratch_load(61, 1024, 1024, 2);
  EXPECT_EQ(tman.loaded_texes(), 3);
  glExt.automini_avail = saved;
}

TEST_F(TmanTable, DecodeOnlyLoadRecordsItsSizeInSlotZeroEvenInAnEmptyTable) {
  scratch_dx = 20;
  scratch_dy = 10;
  EXPECT_EQ(tman.load_bitmap(kFailSilent, 0, 2, "scratch_array:pic"), 1);
  ASSERT_NE(tman.slot(0), nullptr);
  EXPECT_EQ(tman.slot(0)->img_dx, 20);
  EXPECT_EQ(tman.slot(0)->img_dy, 10);
  EXPECT_EQ(tman.load_bitmap(kFailSilent, 0, 2, "no-such-picture.png"), 0);
  EXPECT_EQ(tman.total_texes(), 0);
}

TEST_F(TmanTable, ArgumentChecks) {
  EXPECT_THROW(tman.load_texture(kFailFatal, 5, 0, kTexLoaded, "scratch_array:x"), fatal_alert);
  EXPECT_EQ(alerts_.last_line1(),
            "BAD color enum for tman - see tman.h for valid colors!  We cannot pass 0.");
  EXPECT_THROW(tman.load_texture(kFailFatal, 5, 4096, kTexLoaded, "n"), fatal_alert);
  EXPECT_EQ(alerts_.last_line1(), "Trying to bind an invalid filter type!");
  scratch_dx = 1025;
  scratch_dy = 1;
  EXPECT_THROW(tman.load_texture(kFailFatal, 5, 2, kTexLoaded, "scratch_array:x"), fatal_alert);
  EXPECT_EQ(alerts_.last_line1(),
            "Trying to create a texture either less than 1 or greater than 1024!");
}

TEST_F(TmanTable, ResolutionSettingOfTheWindowRecordScalesFileTextures) {
  int dx, dy, tdx, tdy, ox, oy;
  mnw.tex_res = 4;
  EXPECT_FLOAT_EQ(tman.scale_rat(), 0.5f);
  EXPECT_FLOAT_EQ(
      get_scale("t", kLoadTexture, 0, 300, 200, &dx, &dy, &tdx, &tdy, &ox, &oy, kSourcePng), 0.5f);
  EXPECT_EQ(dx, 150);
  EXPECT_EQ(tdx, 256);
  mnw.tex_res = 5;
  get_scale("t", kLoadTexture, 0, 300, 200, &dx, &dy, &tdx, &tdy, &ox, &oy, kSourcePng);
  EXPECT_EQ(dx, 300);
}

TEST(TexturePowerOfTwo, HalvingTest) {
  for (int v : {1, 2, 4, 512, 1024}) EXPECT_TRUE(tex_size_is_pow2(v)) << v;
  for (int v : {3, 6, 100, 1000, 1023}) EXPECT_FALSE(tex_size_is_pow2(v)) << v;
  EXPECT_TRUE(tex_size_is_pow2(0));
}

TEST(TransparentTexels, TakeTheMeanOfOpaqueNeighboursWithinTwo) {
  // 6 x 1: opaque red and blue at 0 and 1, transparent from 2 on.
  unsigned char px[6 * 4] = {200, 0, 0, 255, 0, 0, 100, 255};
  for (int i = 2; i < 6; ++i) {
    px[i * 4] = 7;
    px[i * 4 + 1] = 7;
    px[i * 4 + 2] = 7;
  }
  recolour_transparent_texels(px, 6, 1);
  const unsigned char want2[4] = {100, 0, 50, 0};   // both within two texels
  const unsigned char want3[4] = {0, 0, 100, 0};    // only the blue one
  const unsigned char want4[4] = {7, 7, 7, 0};      // none: keeps its colour
  EXPECT_EQ(std::memcmp(px + 8, want2, 4), 0);
  EXPECT_EQ(std::memcmp(px + 12, want3, 4), 0);
  EXPECT_EQ(std::memcmp(px + 16, want4, 4), 0);
  EXPECT_EQ(px[0], 200);
}

}  // namespace
