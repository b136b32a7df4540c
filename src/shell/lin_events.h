// The X event handler: one event into the window record.
#pragma once
#include <X11/Xlib.h>

// Handles one X event; always answers 1. `arg` is not used.
int LIN_handlewin(Display* d, XEvent* event, char* arg);
