// The texture manager as far as the shell uses it: the per-group load
// failure flags and the binding cache reset. Slots, references, loading
// and binding come with the texture manager's own unit.
#pragma once

class tman_class {
 public:
  // 1 while a texture of the group failed to load and that was not yet
  // reported, else 0.
  int has_world_load_fail() const { return world_fail_ && !world_muted_; }
  int has_model_load_fail() const { return model_fail_ && !model_muted_; }
  int has_instl_load_fail() const { return instl_fail_ && !instl_muted_; }
  // Marks the group's failure as reported for the rest of the run.
  void mute_world_load_fail() { world_muted_ = 1; }
  void mute_model_load_fail() { model_muted_ = 1; }
  void mute_instl_load_fail() { instl_muted_ = 1; }
  // Records a failed load of the group (the loaders call these).
  void note_world_load_fail() { world_fail_ = 1; }
  void note_model_load_fail() { model_fail_ = 1; }
  void note_instl_load_fail() { instl_fail_ = 1; }
  // Forgets the per-unit binding cache.
  void reset_bind() {}

 private:
  int world_fail_ = 0, model_fail_ = 0, instl_fail_ = 0;
  int world_muted_ = 0, model_muted_ = 0, instl_muted_ = 0;
};

extern tman_class tman;
