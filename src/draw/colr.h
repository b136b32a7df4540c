// The colour table: every drawing and widget call names its colour by an
// index 0..100 into the global `colr`, and the colour rule turns an index
// and an alpha into the current GL colour.
#pragma once

// One colour as the rule hands it to GL. `opaque` means glColor3f (GL's
// alpha stays 1); otherwise glColor4f with `a`.
struct gl_colour {
  float r, g, b, a;
  bool opaque;
};

// What the rule reads of the render record: the global alpha factor, the
// monochrome switch and the two light levels. Answers (1, 0, 0, 0) until
// start-up wires it to the render record.
struct colour_inputs {
  float global_alpha;
  int mono_green;
  float lit_level;
  float lit_level_alt;
};
extern colour_inputs (*colour_inputs_source)();

// Where a finished colour goes: GL's current colour when a GL context is
// current, nowhere otherwise. Tests put their own sink here.
extern void (*gl_colour_sink)(const gl_colour&);

class colr_class {
 public:
  static constexpr int kEntries = 101;
  static constexpr int kTint = 100;

  colr_class();

  // Stores (r, g, b) as entry `index`. An index outside 0..100 is refused
  // (nothing is stored) and the result is false.
  bool assign(int index, float r, float g, float b);

  // The colour rule for index and alpha, without touching GL. False (and
  // *out untouched) for an index outside the table.
  bool rule(int index, float alpha, gl_colour* out) const;
  // The rule applied: the colour goes to gl_colour_sink. An index outside
  // the table sets no colour and is logged.
  void apply(int index, float alpha = 1.0f) const;

  void spectrum_init(int mode);
  // Draws a vertical colour scale of the spectrum at window pixel (x, y),
  // 1000 pixels high, with lo under it and hi over it.
  void spectrum_plotscale(float x, float y, float lo, float hi);
  // Each component of the tint becomes at least 0.75.
  void set_lites_for_interface();
  // Entry 47 from the light levels; a type other than 0..2 is fatal.
  void set_lit_col(int col_type);

  unsigned char gamma[256];
  float col_rgb[kEntries][3];
  float plot_lo, plot_hi, plot_range;
  float spectrum[1000][3];
};

extern colr_class colr;

// The spectrum colour of v (black below 0, purple from 1 on), with the
// global alpha, through the monochrome rule, always as glColor4f.
gl_colour spectrum_colour(float v);
void OGL_spectrum_rgb(float v);
