#include "draw/colr.h"

// The one colour table; indices outside 0..100 are ignored on store and read back as black.
colr_class colr;

void colr_class::assign(int index, float r, float g, float b) {
  if (index < 0 || index >= kEntries) return;
  table_[index] = colr_entry{r, g, b};
}

colr_entry colr_class::get(int index) const {
  if (index < 0 || index >= kEntries) return colr_entry{};
  return table_[index];
}
