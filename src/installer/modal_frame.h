// The frame that the installer's modal windows (licence terms,
// preferences) end each pass of their loops with.
#pragma once

// One frame of the shell's loop (MACIBM_event_proc), or the test's.
void modal_frame();
// Replaces the frame (tests); null restores the shell's. Returns the
// previous one.
using modal_frame_fn = void (*)();
modal_frame_fn set_modal_frame(modal_frame_fn frame);
