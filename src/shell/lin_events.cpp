// Buttons, pointer motion and the window's own notifications. Key presses
// and releases are taken off the queue here; turning them into key codes and
// typed text belongs to the keyboard mapping, which is not part of this unit
// yet.
#include "shell/lin_events.h"

#include <cstdio>

#include "installer/qz_types.h"
#include "shell/lin_globals.h"
#include "shell/qz_mnw.h"
#include "shell/qz_screen.h"

int LIN_handlewin(Display* d, XEvent* event, char* /*arg*/) {
  switch (event->type) {
    case KeyPress:
    case KeyRelease:
      break;
    case ButtonPress:
      mnw.click_down = 1;
      MACIBM_handleclick(0);
      break;
    case ButtonRelease:
      mnw.click_up = 1;
      break;
    case MotionNotify: {
      Window root_ret = 0, child_ret = 0;
      int rx = 0, ry = 0, px = 0, py = 0;
      unsigned int mask = 0;
      XQueryPointer(d, win ? win : event->xmotion.window, &root_ret, &child_ret, &rx, &ry, &px, &py, &mask);
      mnw.mouse_x = static_cast<float>(px) / mnw.pix_scale - mnw.win_x;
      mnw.mouse_y = static_cast<float>(mnw.y_res - py) / mnw.pix_scale - mnw.win_y;
      mnw.mouse_on_sec = 0;
      break;
    }
    case VisibilityNotify:
      if (!mnw.no_vis_restart) MACIBM_startwind(mnw.cur_win);
      break;
    case CreateNotify:
    case ConfigureNotify:
      have_created_ibm_win = 1;
      break;
    case DestroyNotify:
      MACIBM_startwind(0);
      break;
    case UnmapNotify:
    case MapNotify:
    case ReparentNotify:
      break;
    case ClientMessage:
      // The window manager's close: the frame loop ends and the program
      // shuts down in order.
      if (wm_delete_atom != 0 &&
          static_cast<Atom>(event->xclient.data.l[0]) == wm_delete_atom) {
        app_done = 1;
        break;
      }
      [[fallthrough]];
    default:
      std::printf(
          "LINUX: The X server sent an event this program does not know how to handle. "
          "Please report it with what you were doing. -> %d\n",
          event->type);
      break;
  }
  return 1;
}
