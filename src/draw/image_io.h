// PNG and BMP readers that decode an image file into the scratch buffers for
// the texture manager, and the writers that save the picture held in
// scratch_array. Main thread only: the readers share the scratch buffers.
//
// Both readers answer one of three results. The texture manager tries the
// PNG reader first and the BMP reader only when the PNG reader answered
// kImageMissing; a refused file is a failed load (its fail mode decides),
// never the end of the program.
#pragma once
#include <cstddef>
#include <string>

enum {
  kImageRefused = -1,  // the file exists but is not acceptable (logged)
  kImageMissing = 0,   // no such file, or it cannot be mapped
  kImageRead = 1       // decoded; sizes set
};

// The image path of the PNG read under way or last made (before the
// extension was replaced); quoted by the PNG diagnostics.
extern std::string ping_path;

// Reads name, its extension replaced by ".png", into the scratch buffers.
// bytes_per_pixel (1 to 4) is what the caller wants; with format_from_file
// set the reader chooses 3 or 4 from the file and writes it back.
int load_png_into_scratch(std::string name, int ref, int load_type, int filter_type,
                          unsigned char& bytes_per_pixel, int format_from_file, int* dx,
                          int* dy, int* tex_dx, int* tex_dy);
// Reads name, its extension replaced by ".bmp" (24-bit, uncompressed).
int load_bmp_into_scratch(std::string name, int ref, int load_type, int filter_type,
                          unsigned char bytes_per_pixel, int* dx, int* dy, int* tex_dx,
                          int* tex_dy);

// The same decoders over bytes already in memory (the file readers map the
// file and call these); `label` names the image in diagnostics.
int decode_png_memory(const unsigned char* data, size_t size, const std::string& label,
                      int load_type, int filter_type, unsigned char& bytes_per_pixel,
                      int format_from_file, int* dx, int* dy, int* tex_dx, int* tex_dy);
int decode_bmp_memory(const unsigned char* data, size_t size, const std::string& label,
                      int load_type, int filter_type, unsigned char bytes_per_pixel, int* dx,
                      int* dy, int* tex_dx, int* tex_dy);

// Writes height rows of width pixels from scratch_array (bottom row first,
// 3 or 4 bytes per pixel) as a PNG at app_path + name. The file appears
// only when complete: it is written under a temporary name beside it and
// then renamed. Returns 1 on success, 0 when nothing was written.
int write_png_to_disk(std::string name, int width, int height, int bytes_per_pixel);

// Writes the 3-byte pixels of scratch_array as a 24-bit BMP; the name's
// extension is replaced by ".bmp". scratch_array is left as it was. A file
// that cannot be created raises the fatal alert; returns 1 when written.
int write_bmp_to_disk(std::string name, int width, int height);
