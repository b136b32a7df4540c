// Keys, buttons, pointer motion and the window's own notifications.
#include "shell/lin_events.h"

#include <X11/XKBlib.h>

#include <cstdio>
#include <cstring>

#include "installer/qz_types.h"
#include "shell/lin_globals.h"
#include "shell/keys.h"
#include "shell/qz_mnw.h"
#include "shell/qz_screen.h"

namespace {

bool is_name(const char* name, const char* a, const char* b) {
  return std::strcmp(name, a) == 0 || std::strcmp(name, b) == 0;
}

// The key's unshifted symbol in the current layout (group 0, level 0), so
// that shifted characters follow the program's own Shift map.
KeySym unshifted_symbol(Display* d, const XKeyEvent& e) {
  return XkbKeycodeToKeysym(d, static_cast<KeyCode>(e.keycode), 0, 0);
}

}  // namespace

int LIN_handlewin(Display* d, XEvent* event, char* /*arg*/) {
  switch (event->type) {
    case KeyPress: {
      const KeySym sym = unshifted_symbol(d, event->xkey);
      const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
      if (!name) {
        std::printf(
            "LINUX: Warning: X11 gave us a key press with no keysym string! This isn't so "
            "good. Verify the mapping of whatever key you just hit.\n");
        break;
      }
      if (is_name(name, "Shift_L", "Shift_R")) {
        linkey_shft = 1;
      } else if (is_name(name, "Control_L", "Control_R")) {
        linkey_ctrl = 1;
      } else if (is_name(name, "Alt_L", "Alt_R") || is_name(name, "Super_L", "Super_R") ||
                 is_name(name, "Menu", "ISO_Level3_Shift")) {
        // Modifier keys are not passed on.
      } else {
        keys.handle_key(sym);
      }
      break;
    }
    case KeyRelease: {
      const KeySym sym = unshifted_symbol(d, event->xkey);
      const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
      if (!name) {
        std::printf(
            "LINUX: Warning: X11 gave us a key release with no keysym string! This isn't so "
            "good. Verify the mapping of whatever key you just hit.\n");
        break;
      }
      if (is_name(name, "Shift_L", "Shift_R")) linkey_shft = 0;
      if (is_name(name, "Control_L", "Control_R")) linkey_ctrl = 0;
      break;
    }
    case ButtonPress:
      // The wheel scrolls (the scrolling name list reads the steps); it
      // never presses what lies under the pointer.
      if (event->xbutton.button == Button4) {
        --mnw.wheel_delta;
        break;
      }
      if (event->xbutton.button == Button5) {
        ++mnw.wheel_delta;
        break;
      }
      mnw.click_down = 1;
      MACIBM_handleclick(0);
      break;
    case ButtonRelease:
      if (event->xbutton.button == Button4 || event->xbutton.button == Button5) break;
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
      // shuts down in order. An open modal window (a dialog, the folder
      // chooser) ends too, as every modal loop does when the main screen
      // becomes current again.
      if (wm_delete_atom != 0 &&
          static_cast<Atom>(event->xclient.data.l[0]) == wm_delete_atom) {
        app_done = 1;
        if (mnw.cur_win != 0) MACIBM_startwind(0);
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
