// The keyboard: X key symbols into the program's key codes and characters,
// the typed text stl_input, return_hit and the application's key hook.
#pragma once
#include <string>

// Own key codes next to the shifted Macintosh virtual key numbers.
constexpr int kKeyReturn = 0x2400;
constexpr int kKeyTab = 0x3000;
constexpr int kKeyErase = 29999;  // BackSpace and Delete
constexpr int kKeyDown = 0x7D00, kKeyUp = 0x7E00, kKeyRight = 0x7C00, kKeyLeft = 0x7B00;
constexpr int kKeyShiftUp = 50000, kKeyShiftLeft = 50001, kKeyShiftDown = 50002,
              kKeyShiftRight = 50003;
constexpr int kKeyPageUp = 60005, kKeyPageDown = 60006;

// 1 while a Shift key, a Control key is held (set by the X event handler).
extern int linkey_shft;
extern int linkey_ctrl;

// What a key symbol's name translates to.
struct key_translation {
  bool known;     // false: not in the table, the key is dropped
  int code;       // the key code
  char chr;       // the character, 0 for none
  int kind;       // 0 character (2 with Control), 1 navigation, 3 function key
  int fkey;       // 1..12 for F1..F12 (Insert counts as 10), else 0
};
// The table lookup alone (no modifiers applied).
key_translation translate_key_name(const std::string& name);
// The US Shift map; other characters are returned unchanged.
char shift_char(char c);

class keys_class {
 public:
  // Translates one key press of the symbol `keysym`.
  void handle_key(unsigned long keysym);
  // The same from the symbol's name, as XKeysymToString gives it.
  void handle_key_name(const std::string& name);
  // Reads the keys file (an empty path here, so it always fails fatally).
  void init();

 private:
  unsigned char byt_ = 0;
};

extern keys_class keys;

// Sets the pointer fields of the window record from a window position.
void MACIBM_load_mxy(unsigned long window, int x, int y);

// Test seam: where key hook calls go (APP_handlekey by default). Returns
// the previous target; null restores the default.
using key_hook_fn = void (*)(int kind, int key);
key_hook_fn set_key_hook(key_hook_fn hook);
