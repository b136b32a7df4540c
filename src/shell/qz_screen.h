// Screen mode, the window and its GLX context.
#pragma once
#include <X11/Xlib.h>

// 1 applies the wanted size, 0 restores the state found at the first call.
void MACIBM_setres(int on);
// Creates the window and context and sets the GL defaults; returns 1. Ends
// the process with status 1 when no GLX visual can be had.
int MACIBM_make_context(int mode);
// Empty on this platform: shutdown destroys the context and window.
void MACIBM_nuke_context(int mode);

// Opens the default display when none is open. When that fails: the
// message on standard output and exit status 1.
void LIN_open_display();
// Prints `message` on standard output, stops the worker pool, closes the
// log and ends the process with status 1 (no core, no static teardown of
// running threads).
[[noreturn]] void LIN_exit_without_window(const char* message);

// The window asks for the full-screen state only when the screen's width
// and height both equal the window's.
bool wants_fullscreen(int screen_w, int screen_h, int x_res, int y_res);
// Sample buffers and samples of a multisample level.
void multisample_values(int level, int* sample_buffers, int* samples);
// The visual attribute list of one level (15 ints, ending with None).
void visual_attributes(int level, int out[15]);
// The message printed when no visual can be had.
extern const char* const kNoVisualMessage;
extern const char* const kNoDisplayMessage;
// The WM_DELETE_WINDOW atom the window takes part in (0 before creation).
extern Atom wm_delete_atom;
