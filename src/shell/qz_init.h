// Start-up and shutdown of the program.
#pragma once
#include <ostream>
#include <string>

// The start-up sequence; called once by main() before anything else.
void MACIBM_init(int argc, const char* const* argv);
// Sets *out to the folder of the running executable (ending in '/'), or to
// "" when it cannot be found; sets g_case_sensitive to 1 and empties app_path.
void MACIBM_set_app_path(std::string* out);
// Opens "Log.txt" in `folder` (truncating it) on xer, in fixed notation.
void MACIBM_open_log(const std::string& folder);
// One start-up progress screen; a null `progress` advances by 0.01.
void MACIBM_show_init(const std::string& message, float* progress);
// The window part of start-up (tables already filled): the 1024 by 768
// window and its GL context, the capability probe, the built-in images, the
// interface colours, the menus and the first screen; sets ogl_inited.
void MACIBM_open_window();
// The language hook; nothing to do in this program.
void MACIBM_setupforlang();
// Orderly shutdown; `full` 1 also writes the preferences and stops the
// worker pool.
void MACIBM_finishup(int full);

// ---- Pieces of start-up ------------------------------------------------
// The folder part of a link target: up to and including its last '/', ""
// for a target directly in the root folder or without any '/'.
std::string exe_folder_of(const std::string& target);
// The log header, the processor, memory and folder lines.
void write_log_header(std::ostream& out, const char* cpuinfo_path, const char* meminfo_path);
// The first header line (names, build number, build date and time).
std::string log_header_first_line();
// Fills scratch_array, randrat, lookup_cos and lookup_sin.
void init_tables();
// Sets the interface colours 33 to 46 (and 38) from the widget image, 512
// pixels wide, RGBA, bottom row first.
void assign_interface_colours(const unsigned char* widget_image);
// The bar fill of a progress screen: *progress when given, else counter x
// 0.01 (the counter then advances); kept within [0.02, 1].
float show_init_progress(const float* progress, int* counter);
