/*
 * Turns X key presses into the program's key events. A symbol's name is looked up in a fixed
 * table, or taken as is when it is one character long. The held Shift and Control flags then
 * reshape the character, code and kind. The result goes to the key hook or APP_handlekey, to
 * return_hit and the text focus, and to the typed text stl_input. Pointer positions are also
 * converted into window coordinates here.
 */
#include "shell/keys.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "foundation/xmap.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/app_hooks.h"
#include "shell/qz_mnw.h"

int linkey_shft = 0;
int linkey_ctrl = 0;
keys_class keys;

namespace {

// Null sends key events to APP_handlekey; set_key_hook swaps it.
key_hook_fn g_key_hook = nullptr;

void call_key_hook(int kind, int key) {
  if (g_key_hook)
    g_key_hook(kind, key);
  else
    APP_handlekey(kind, key);
}

// Code and chr are both set only for Return; fkey is set only on the function-key rows.
struct named_key {
  const char* name;
  int code;
  char chr;
  int kind;  // 0 character, 1 navigation, 3 function key
  int fkey;
};

// Names as XKeysymToString gives them; matched exactly.
const named_key kNamedKeys[] = {
    {"Return", kKeyReturn, 13, 0, 0},
    {"Tab", kKeyTab, 0, 1, 0},
    {"bracketright", 0, ']', 0, 0},
    {"bracketleft", 0, '[', 0, 0},
    {"backslash", 0, '\\', 0, 0},
    {"BackSpace", kKeyErase, 0, 0, 0},
    {"space", 0, ' ', 0, 0},
    {"semicolon", 0, ';', 0, 0},
    {"grave", 0, '`', 0, 0},
    {"slash", 0, '/', 0, 0},
    {"period", 0, '.', 0, 0},
    {"comma", 0, ',', 0, 0},
    {"minus", 0, '-', 0, 0},
    {"equal", 0, '=', 0, 0},
    {"Down", kKeyDown, 0, 1, 0},
    {"Up", kKeyUp, 0, 1, 0},
    {"Right", kKeyRight, 0, 1, 0},
    {"Left", kKeyLeft, 0, 1, 0},
    {"Prior", kKeyPageUp, 0, 1, 0},
    {"Next", kKeyPageDown, 0, 1, 0},
    {"F1", 0x7A00, 0, 3, 1},
    {"F2", 0x7800, 0, 3, 2},
    {"F3", 0x6300, 0, 3, 3},
    {"F4", 0x7600, 0, 3, 4},
    {"F5", 0x6000, 0, 3, 5},
    {"F6", 0x6100, 0, 3, 6},
    {"F7", 0x6200, 0, 3, 7},
    {"F8", 0x6400, 0, 3, 8},
    {"F9", 0x6500, 0, 3, 9},
    {"F10", 0x6D00, 0, 3, 10},
    {"F11", 0x6700, 0, 3, 11},
    {"F12", 0x6F00, 0, 3, 12},
    {"Insert", 0x6D00, 0, 3, 10},  // the code of F10, and handled as F10
    {"Delete", kKeyErase, 0, 0, 0},
    {"KP_End", 0x5300, 0, 1, 0},
    {"KP_Down", 0x5400, 0, 1, 0},
    {"KP_Next", 0x5500, 0, 1, 0},
    {"KP_Left", 0x5600, 0, 1, 0},
    {"KP_Begin", 0x5700, 0, 1, 0},
    {"KP_Right", 0x5800, 0, 1, 0},
    {"KP_Up", 0x5B00, 0, 1, 0},
};

// Includes the four shifted codes 50000 to 50003, so Shift+arrow also clears the text focus.
bool is_arrow(int code) {
  return code == kKeyUp || code == kKeyDown || code == kKeyLeft || code == kKeyRight ||
         (code >= kKeyShiftUp && code <= kKeyShiftRight);
}

}  // namespace

key_hook_fn set_key_hook(key_hook_fn hook) {
  return std::exchange(g_key_hook, hook);
}

// The table is tried first, so names such as "space" or "period" become their characters, while
// "a" or "5" pass through as themselves; any other longer name is unknown.
key_translation translate_key_name(const std::string& name) {
  for (const named_key& k : kNamedKeys)
    if (name == k.name) return {true, k.code, k.chr, k.kind, k.fkey};
  if (name.size() == 1) return {true, 0, name[0], 0, 0};
  return {false, 0, 0, 0, 0};
}

// Letters shift by offset; the other pairs share an index, e.g. '1' is at index 5 of kFrom and
// kTo[5] is '!'. '\0' and unlisted characters come back unchanged.
char shift_char(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  static const char kFrom[] = ",-./0123456789;=[\\]`";
  static const char kTo[] = "<_>?)!@#$%^&*(:+{|}~";
  const char* p = std::strchr(kFrom, c);
  return (c != 0 && p) ? kTo[p - kFrom] : c;
}

// A symbol with no name is dropped silently, whereas an unknown name is reported.
void keys_class::handle_key(unsigned long keysym) {
  const char* name = XKeysymToString(static_cast<KeySym>(keysym));
  if (!name) return;
  handle_key_name(name);
}

void keys_class::handle_key_name(const std::string& name) {
  const int shift = linkey_shft;
  const int ctrl = linkey_ctrl;

  key_translation t = translate_key_name(name);
  if (!t.known) {
    std::printf("LINUX: Unknown key \"%s\"; please report this message.\n", name.c_str());
    std::fflush(stdout);
    return;
  }
  if (shift) t.chr = shift_char(t.chr);

  // Function keys reach the hook as kind 3 with 49 plus the key number, or 61 plus it with Shift:
  // F1 gives 50 and Shift+F5 gives 66. Control is ignored and nothing is typed.
  if (t.kind == 3) {
    call_key_hook(3, (shift ? 61 : 49) + t.fkey);
    return;
  }

  // Navigation rows stay kind 1 even with Control; character rows become kind 2 with Control, else
  // 0.
  const int kind = (t.kind == 1) ? 1 : (ctrl ? 2 : 0);
  int code = t.code;
  // Only the four arrows have shifted codes; Shift+Page Up keeps its own code.
  if (shift) {
    if (code == kKeyUp) code = kKeyShiftUp;
    else if (code == kKeyLeft) code = kKeyShiftLeft;
    else if (code == kKeyDown) code = kKeyShiftDown;
    else if (code == kKeyRight) code = kKeyShiftRight;
  }

  // return_hit is not cleared here; the alert window clears it when it takes the press.
  if (code == kKeyReturn) return_hit = 1;
  // Tab and the arrows drop the text focus, so this same press already reaches the hook below.
  if (code == kKeyTab || is_arrow(code)) mnw.text_focus = -1;

  // With any window other than 0 current, Return only triggers MACIBM_handleclick(1): no hook call
  // and no typed text.
  if (mnw.cur_win != 0 && return_hit) {
    MACIBM_handleclick(1);
    return;
  }

  // In window 999, or while a text field has focus, the hook gets nothing. Navigation keys pass
  // their code, others their possibly shifted character, which may be 0.
  if (mnw.cur_win != 999 && mnw.text_focus < 0) call_key_hook(kind, kind == 1 ? code : t.chr);

  // The typed text.
  if (code == kKeyTab || is_arrow(code) || code == kKeyPageUp || code == kKeyPageDown ||
      code == kKeyReturn)
    return;
  // BackSpace and Delete both remove the last typed character; on empty text nothing happens.
  if (code == kKeyErase) {
    if (!stl_input.empty()) stl_input.pop_back();
    return;
  }
  // Keys without a character, such as the keypad rows, add nothing.
  if (t.chr != 0) stl_input += t.chr;
}

void keys_class::init() {
  // With an empty path the check below fails and the fatal alert is raised; the two reads after it
  // run only when the file opens.
  const std::string path;  // this program has no keys file
  xmap_class f(path);
  static const int kVersions[] = {2, 0};
  if (!f.start || !f.check_file(kFileText, kVersions, nullptr, nullptr)) {
    MACIBM_ALERT(0, "Cannot open the keys file!", path, "", "", kAlertFatal);
    return;
  }
  byt_ = f.TXT_byt_scan();
  f.TXT_str_scan_eoln(nullptr);
}

// X counts y downward from the top; the window record counts upward in scaled units. With y_res
// 768, y 68, pix_scale 1 and win_y 0, mouse_y becomes 700.
void MACIBM_load_mxy(unsigned long /*window*/, int x, int y) {
  mnw.mouse_x = static_cast<float>(x) / mnw.pix_scale - mnw.win_x;
  mnw.mouse_y = static_cast<float>(mnw.y_res - y) / mnw.pix_scale - mnw.win_y;
  mnw.mouse_on_sec = 0;
}
