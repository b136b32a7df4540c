/*
 * Runs each modal loop's frame through a replaceable pointer, which defaults to MACIBM_event_proc;
 * because null restores that default, the pointer is never null.
 */
#include "installer/modal_frame.h"

#include <utility>

#include "shell/qz_mnw.h"

namespace {
modal_frame_fn g_frame = MACIBM_event_proc;
}

void modal_frame() { g_frame(); }

modal_frame_fn set_modal_frame(modal_frame_fn frame) {
  return std::exchange(g_frame, frame ? frame : MACIBM_event_proc);
}
