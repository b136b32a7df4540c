// The X event handler: one event into the window record.
#pragma once
#include <X11/Xlib.h>

// Handles one X event; always answers 1. `arg` is not used. Wheel buttons
// 4 and 5 add -1 and +1 steps to mnw.wheel_delta and are not presses.
int LIN_handlewin(Display* d, XEvent* event, char* arg);
