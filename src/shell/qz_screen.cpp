/*
 * Opens the X display and the GL window, and later changes the window's size. MACIBM_make_context
 * looks for a GLX visual, lowering the multisample level from mnw.alias_req until one is found,
 * then creates the context and window, sets the window-manager hints and properties, maps the
 * window, waits for its first event and sets fixed GL state. MACIBM_setres resizes that same
 * window to the requested resolution and writes the fullscreen state. Both work on the shared
 * globals dpy, win, vi and cx; with no display or no visual the program prints a message and exits
 * with status 1.
 */
#include "shell/qz_screen.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "draw/oglp.h"
#include "draw/tman.h"
#include "foundation/qz_thread.h"
#include "shell/lin_globals.h"
#include "shell/log.h"
#include "shell/qz_mnw.h"

Display* dpy = nullptr;
Window win = 0;
XVisualInfo* vi = nullptr;
GLXContext cx = nullptr;
Atom wm_delete_atom = 0;

const char* const kNoVisualMessage =
    "Whoah -- no matter how hard I tried, I failed to get a GLX visual. Something's seriously "
    "wonky on your machine.";
const char* const kNoDisplayMessage =
    "LINUX: Opening the X display failed. Is DISPLAY set to a running X server?";

namespace {
constexpr int kSampleBuffersArb = 100000;  // GLX_SAMPLE_BUFFERS_ARB
constexpr int kSamplesArb = 100001;        // GLX_SAMPLES_ARB

// Key and value pairs ending in None; GLX_RGBA and GLX_DOUBLEBUFFER are keys that take no value.
// Entries 1 and 3 hold the multisample values that visual_attributes overwrites.
const int kInitVisual[15] = {kSampleBuffersArb, 1, kSamplesArb, 0, GLX_RGBA, GLX_DOUBLEBUFFER,
                             GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1,
                             GLX_DEPTH_SIZE, 2, None};

void set_size_hints(int w, int h) {
  XSizeHints hints;
  std::memset(&hints, 0, sizeof hints);
  long supplied = 0;
  if (!XGetWMNormalHints(dpy, win, &hints, &supplied)) std::memset(&hints, 0, sizeof hints);
  // Equal minimum and maximum sizes ask the window manager to keep the size fixed. The old hints
  // are read first, but flags is replaced, so only these fields are marked valid.
  hints.flags = PMinSize | PMaxSize | PWinGravity;
  hints.min_width = hints.max_width = w;
  hints.min_height = hints.max_height = h;
  hints.win_gravity = CenterGravity;
  XSetWMNormalHints(dpy, win, &hints);
}

void write_fullscreen_state(bool full) {
  Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
  Atom fs = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  // Replaces the state list with just the fullscreen atom, or with an empty list (count 0).
  XChangeProperty(dpy, win, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&fs), full ? 1 : 0);
}
}  // namespace

bool wants_fullscreen(int screen_w, int screen_h, int x_res, int y_res) {
  // Fullscreen only on an exact match in both dimensions.
  return screen_w == x_res && screen_h == y_res;
}

void multisample_values(int level, int* sample_buffers, int* samples) {
  // Levels 0 to 4 give no multisampling, then 2, 4, 8 and 16 samples; any other level falls back
  // to the values in kInitVisual.
  static const int kTable[5][2] = {{0, 0}, {1, 2}, {1, 4}, {1, 8}, {1, 16}};
  if (level >= 0 && level <= 4) {
    *sample_buffers = kTable[level][0];
    *samples = kTable[level][1];
  } else {
    *sample_buffers = kInitVisual[1];
    *samples = kInitVisual[3];
  }
}

void visual_attributes(int level, int out[15]) {
  std::memcpy(out, kInitVisual, sizeof kInitVisual);
  multisample_values(level, &out[1], &out[3]);
}

void LIN_exit_without_window(const char* message) {
  // Runs before any window exists, so the message goes to stdout; the worker pool is stopped only
  // if it was started.
  std::puts(message);
  std::fflush(stdout);
  if (THREAD_is_inited()) THREAD_shutdown();
  xer.close();
  std::exit(1);
}

void LIN_open_display() {
  // Opens the display at most once.
  if (dpy) return;
  dpy = XOpenDisplay(nullptr);
  if (!dpy) LIN_exit_without_window(kNoDisplayMessage);
}

// The first call records the desktop size and depth, and whether switching was needed. A display
// smaller than 1024 x 768 always needs switching. In both modes the size applied is mnw.x_res by
// mnw.y_res.
void MACIBM_setres(int on) {
  static bool first = true;
  static int hres_orig = 0, vres_orig = 0, cres_orig = 0, sres_orig = 0;

  mnw.x_res = mnw.x_res_req;
  mnw.y_res = mnw.y_res_req;
  mnw.col_res = mnw.col_res_req;
  int switch_flag = mnw.set_res;

  LIN_open_display();
  const int scr = DefaultScreen(dpy);
  const int W = DisplayWidth(dpy, scr);
  const int H = DisplayHeight(dpy, scr);
  const int D = DefaultDepth(dpy, scr);
  if (W < 1024 || H < 768) switch_flag = 1;
  if (first) {
    first = false;
    hres_orig = W;
    vres_orig = H;
    cres_orig = D;
    sres_orig = switch_flag;
  }
  const int tw = on ? mnw.x_res_req : hres_orig;
  const int th = on ? mnw.y_res_req : vres_orig;
  const int td = on ? mnw.col_res_req : cres_orig;
  // Nothing is done when on is 1 and no switch is wanted, when on is 0 and no switch was needed at
  // the first call, when the display already matches, or before the window exists.
  if (on == 1 && switch_flag == 0) return;
  if (on == 0 && sres_orig == 0) return;
  if (on == 1 && W == tw && H == th && D == td) return;
  if (!dpy || !win) return;

  // The hints are set before the resize, so the fixed size the window manager is asked to keep is
  // the new one.
  set_size_hints(mnw.x_res, mnw.y_res);
  XResizeWindow(dpy, win, mnw.x_res, mnw.y_res);
  std::printf("%d vs %d X %d vs %d\n", W, mnw.x_res, H, mnw.y_res);
  write_fullscreen_state(wants_fullscreen(W, H, mnw.x_res, mnw.y_res));
}

// Mode 1 places the window x_res pixels to the right and resets the GL state before the window is
// made and the texture bindings after.
int MACIBM_make_context(int mode) {
  const int w = mnw.x_res, h = mnw.y_res;
  const int x0 = (mode == 1) ? mnw.x_res : 0;

  if (mode == 1) OGL_setstate(fog_fals, 0, lit_fals, al_none, deR_fals, deW_fals);
  LIN_open_display();
  vi = nullptr;
  const int scr = DefaultScreen(dpy);
  // Example: alias_req 3 (8 samples) fails and 2 (4 samples) succeeds, so alias_got becomes 2. If
  // alias_req is negative, no level is tried and the program exits.
  for (int level = mnw.alias_req; level >= 0 && !vi; --level) {
    int attrs[15];
    visual_attributes(level, attrs);
    mnw.alias_got = level;
    vi = glXChooseVisual(dpy, scr, attrs);
  }
  if (!vi) LIN_exit_without_window(kNoVisualMessage);

  // True asks for direct rendering.
  cx = glXCreateContext(dpy, vi, nullptr, True);
  Window root = RootWindow(dpy, vi->screen);
  XSetWindowAttributes swa;
  std::memset(&swa, 0, sizeof swa);
  swa.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
  swa.border_pixel = 0;
  swa.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | ButtonMotionMask | VisibilityChangeMask |
                   StructureNotifyMask | SubstructureNotifyMask;
  win = XCreateWindow(dpy, root, x0, 0, w, h, 0, vi->depth, InputOutput, vi->visual,
                      CWBorderPixel | CWEventMask | CWColormap, &swa);

  char title[] = "Brennick";
  char* title_list[1] = {title};
  XTextProperty tp;
  if (XStringListToTextProperty(title_list, 1, &tp)) {
    XSetWMName(dpy, win, &tp);
    XFree(tp.value);
  }
  XClassHint class_hint;
  char res_name[] = "main_window";
  char res_class[] = "Velkaro";
  class_hint.res_name = res_name;
  class_hint.res_class = res_class;
  XSetClassHint(dpy, win, &class_hint);
  set_size_hints(w, h);

  // Closing the window through the window manager ends the program in
  // order instead of killing the connection.
  wm_delete_atom = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, win, &wm_delete_atom, 1);

  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) {
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_STARTUP_ID", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(id),
                    static_cast<int>(std::strlen(id)));
  }
  // 8 is the title's length without its terminator.
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), 8);
  Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
  Atom actions[3] = {XInternAtom(dpy, "_NET_WM_ACTION_CLOSE", False),
                     XInternAtom(dpy, "_NET_WM_ACTION_FULLSCREEN", False),
                     XInternAtom(dpy, "_NET_WM_ACTION_MOVE", False)};
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_ALLOWED_ACTIONS", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(actions), 3);

  const bool full = wants_fullscreen(DisplayWidth(dpy, scr), DisplayHeight(dpy, scr), w, h);
  write_fullscreen_state(full);
  // For a window that is already mapped, EWMH changes its state through this root-window message;
  // l[0] 1 adds the fullscreen state and 0 removes it.
  XEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = full ? 1 : 0;
  ev.xclient.data.l[1] = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False));
  ev.xclient.data.l[2] = 0;
  XSendEvent(dpy, RootWindow(dpy, scr), False, SubstructureNotifyMask | SubstructureRedirectMask,
             &ev);

  XMapWindow(dpy, win);
  XEvent first;
  // An all-ones mask blocks until the first event on the window's mask arrives, and removes it
  // from the queue, before the context is made current.
  XMaskEvent(dpy, ~0L, &first);
  glXMakeCurrent(dpy, win, cx);

  // Set once per context: depth writes off, clockwise front faces with back faces culled, and only
  // fragments with alpha above 0 drawn.
  const GLfloat black[4] = {0, 0, 0, 0};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glAlphaFunc(GL_GREATER, 0.0f);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthFunc(GL_LEQUAL);
  glFogi(GL_FOG_MODE, GL_LINEAR);
  glHint(GL_FOG_HINT, GL_FASTEST);
  glFrontFace(GL_CW);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_DITHER);
  glDisable(GL_INDEX_LOGIC_OP);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_TEXTURE_1D);
  glDisable(GL_NORMALIZE);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
  // Multisampling is switched on only when the chosen visual has samples.
  if (mnw.alias_got > 0) glEnable(GL_MULTISAMPLE_ARB);
  glDepthMask(GL_FALSE);

  if (mode == 1) tman.reset_bind();
  return 1;
}

void MACIBM_nuke_context(int) {}
