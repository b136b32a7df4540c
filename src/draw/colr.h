// The colour table: entries 0 to 100 addressed by index. This unit holds
// the table and its assignment only; the colour rule that turns an entry
// into the GL colour comes with the drawing primitives.
#pragma once

struct colr_entry {
  float r = 0.0f, g = 0.0f, b = 0.0f;
};

class colr_class {
 public:
  static constexpr int kEntries = 101;
  // Stores entry `index` (0..100); other indices are ignored.
  void assign(int index, float r, float g, float b);
  // Entry `index`; a black entry for an index out of range.
  colr_entry get(int index) const;

 private:
  colr_entry table_[kEntries];
};

extern colr_class colr;
