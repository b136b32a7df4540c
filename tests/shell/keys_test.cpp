// The key translator: codes, characters, kinds, the Shift map, return_hit,
// the typed text and the application's key hook, by key name (no display).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "installer/qz_types.h"
#include "shell/keys.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "support/design_screen.h"

namespace {

// g_calls collects every (kind, key) pair that reaches the application's key hook, in call order.
std::vector<std::pair<int, int>> g_calls;
void record_key(int kind, int key) { g_calls.emplace_back(kind, key); }

// Every keys test starts on screen 0 with an empty call record, and key hook calls land in g_calls
// for the fixture's whole life.
struct keys_fixture : design_screen_test {
  void SetUp() override {
    MACIBM_startwind(0);
    g_calls.clear();
  }
  // hook_ makes record_key the application's key hook through set_key_hook.
  seam_guard<key_hook_fn> hook_{set_key_hook, record_key};
};

using calls = std::vector<std::pair<int, int>>;

}  // namespace

TEST(KeyTable, TranslatesNamesToCodesAndCharacters) {
  struct Case {
    const char* name;
    int code;
    char chr;
    int kind, fkey;
  } cases[] = {
      {"Return", 0x2400, 13, 0, 0},    {"Tab", 0x3000, 0, 1, 0},
      {"bracketright", 0, ']', 0, 0},  {"backslash", 0, '\\', 0, 0},
      {"grave", 0, '`', 0, 0},         {"space", 0, ' ', 0, 0},
      {"BackSpace", 29999, 0, 0, 0},   {"Delete", 29999, 0, 0, 0},
      {"Down", 0x7D00, 0, 1, 0},       {"Left", 0x7B00, 0, 1, 0},
      {"Prior", 60005, 0, 1, 0},       {"Next", 60006, 0, 1, 0},
      {"F1", 0x7A00, 0, 3, 1},         {"F3", 0x6300, 0, 3, 3},
      {"F12", 0x6F00, 0, 3, 12},       {"Insert", 0x6D00, 0, 3, 10},
      {"F10", 0x6D00, 0, 3, 10},       {"KP_Begin", 0x5700, 0, 1, 0},
      {"KP_Up", 0x5B00, 0, 1, 0},      {"q", 0, 'q', 0, 0},
      {"7", 0, '7', 0, 0},
  };
  // Names match exactly and case-sensitively. Kind 0 covers typed characters, Return, BackSpace
  // and Delete; kind 1 covers arrows, Tab, page and keypad keys; kind 3 covers function keys, with
  // fkey holding their number. Insert shares F10's code and fkey.
  for (const auto& c : cases) {
    const key_translation t = translate_key_name(c.name);
    EXPECT_TRUE(t.known) << c.name;
    EXPECT_EQ(t.code, c.code) << c.name;
    EXPECT_EQ(t.chr, c.chr) << c.name;
    EXPECT_EQ(t.kind, c.kind) << c.name;
    EXPECT_EQ(t.fkey, c.fkey) << c.name;
  }
  // Names outside the table, the empty string included, come back with known false; case
  // differences or a trailing digit also make a name unknown.
  for (const char* unknown : {"apostrophe", "Escape", "Home", "End", "KP_Enter", "KP_0", "",
                              "Return2", "return"})
    EXPECT_FALSE(translate_key_name(unknown).known) << unknown;
}

TEST(KeyTable, ShiftMapIsTheUsLayout) {
  const std::string from = ",-./0123456789;=[\\]`abcxyz";
  const std::string to = "<_>?)!@#$%^&*(:+{|}~ABCXYZ";
  // shift_char maps each character of from to the one at the same index in to, which gives the US
  // shifted symbols and capitals.
  for (size_t i = 0; i < from.size(); ++i) EXPECT_EQ(shift_char(from[i]), to[i]) << from[i];
  // Characters without a shifted form, and ones already shifted, come back unchanged; so does 0.
  for (char c : std::string("'A!{ \r")) EXPECT_EQ(shift_char(c), c);
  EXPECT_EQ(shift_char(0), 0);
}

TEST_F(keys_fixture, KeysOnTheMainScreen) {
  struct Case {
    const char* name;
    int shift, ctrl;
    calls hook;
    const char* typed;  // stl_input after, starting from "ab"
    int return_hit;
    int focus_after;    // starting from -1
  } cases[] = {
      {"1", 1, 0, {{0, '!'}}, "ab!", 0, -1},
      {"a", 0, 1, {{2, 'a'}}, "aba", 0, -1},
      {"a", 1, 1, {{2, 'A'}}, "abA", 0, -1},
      {"Up", 1, 0, {{1, 50000}}, "ab", 0, -1},
      {"Down", 1, 0, {{1, 50002}}, "ab", 0, -1},
      {"Left", 0, 1, {{1, 0x7B00}}, "ab", 0, -1},
      {"Right", 1, 1, {{1, 50003}}, "ab", 0, -1},
      {"F5", 0, 0, {{3, 54}}, "ab", 0, -1},
      {"F5", 1, 0, {{3, 66}}, "ab", 0, -1},
      {"F1", 0, 1, {{3, 50}}, "ab", 0, -1},
      {"F12", 1, 0, {{3, 73}}, "ab", 0, -1},
      {"Insert", 0, 0, {{3, 59}}, "ab", 0, -1},
      {"Insert", 1, 0, {{3, 71}}, "ab", 0, -1},
      {"BackSpace", 0, 0, {{0, 0}}, "a", 0, -1},
      {"Delete", 0, 1, {{2, 0}}, "a", 0, -1},
      {"Return", 0, 0, {{0, 13}}, "ab", 1, -1},
      {"Tab", 0, 0, {{1, 0x3000}}, "ab", 0, -1},
      {"Prior", 0, 0, {{1, 60005}}, "ab", 0, -1},
      {"KP_End", 0, 0, {{1, 0x5300}}, "ab", 0, -1},
      {"space", 1, 0, {{0, ' '}}, "ab ", 0, -1},
      {"grave", 1, 0, {{0, '~'}}, "ab~", 0, -1},
      {"apostrophe", 0, 0, {}, "ab", 0, -1},
      {"Escape", 1, 1, {}, "ab", 0, -1},
  };
  // Each case resets the typed text, return_hit, the focus and both modifier flags, so no case
  // depends on the one before.
  for (const auto& c : cases) {
    g_calls.clear();
    stl_input = "ab";
    return_hit = 0;
    mnw.text_focus = -1;
    linkey_shft = c.shift;
    linkey_ctrl = c.ctrl;
    // Stdout is captured because an unknown key prints "Unknown key" there, while a known key must
    // print nothing.
    testing::internal::CaptureStdout();
    keys.handle_key_name(c.name);
    const std::string out = testing::internal::GetCapturedStdout();
    // Ctrl turns a typed key's kind 0 into 2. Shift changes Up, Down and Right to 50000, 50002 and
    // 50003 and raises function-key codes, for example F5 from 54 to 66. Left with only Ctrl keeps
    // 0x7B00.
    EXPECT_EQ(g_calls, c.hook) << c.name << " shift " << c.shift << " ctrl " << c.ctrl;
    // Printable keys append to stl_input, with Shift applied through the Shift map. BackSpace and
    // Delete remove the last character. Keys that only reach the hook leave "ab" as it was.
    EXPECT_EQ(stl_input, c.typed) << c.name;
    EXPECT_EQ(return_hit, c.return_hit) << c.name;
    EXPECT_EQ(mnw.text_focus, c.focus_after) << c.name;
    if (c.hook.empty()) {
      EXPECT_NE(out.find("Unknown key \"" + std::string(c.name) + "\""), std::string::npos);
    } else {
      EXPECT_EQ(out, "") << c.name;
    }
  }
}

TEST_F(keys_fixture, BackSpaceOnEmptyTextAndFocusedFields) {
  // BackSpace on an empty stl_input leaves it empty.
  keys.handle_key_name("BackSpace");
  EXPECT_EQ(stl_input, "");
  g_calls.clear();
  // A focused text field takes the typing and the hook hears nothing;
  // arrows and Tab end the focus first, so the hook then hears them.
  mnw.text_focus = 4;
  keys.handle_key_name("x");
  EXPECT_EQ(stl_input, "x");
  EXPECT_TRUE(g_calls.empty());
  keys.handle_key_name("Left");
  EXPECT_EQ(mnw.text_focus, -1);
  EXPECT_EQ(g_calls, (calls{{1, 0x7B00}}));
  mnw.text_focus = 4;
  keys.handle_key_name("Tab");
  EXPECT_EQ(mnw.text_focus, -1);
  mnw.text_focus = 4;
  // Page keys, unlike arrows and Tab, leave the text focus where it was.
  keys.handle_key_name("Prior");
  EXPECT_EQ(mnw.text_focus, 4);  // page keys keep it
}

TEST_F(keys_fixture, ReturnOnEachKindOfScreen) {
  // A closable screen closes and the hook is not called.
  for (int id : {1, 2, 994}) {
    // Screens 1, 2 and 994 close on Return and go back to screen 0; Return is neither kept in
    // return_hit nor passed to the hook.
    MACIBM_startwind(id);
    g_calls.clear();
    return_hit = 0;
    keys.handle_key_name("Return");
    EXPECT_EQ(mnw.cur_win, 0) << id;
    EXPECT_EQ(return_hit, 0) << id;  // closing a screen clears it
    EXPECT_TRUE(g_calls.empty()) << id;
  }
  // The alert keeps its screen: it reacts to return_hit in its own loop.
  // Later keys of the same frame also end at the click handler.
  MACIBM_startwind(995);
  g_calls.clear();
  return_hit = 0;
  // On the alert screen 995, Return only sets return_hit. The 'z' pressed afterwards reaches
  // neither the hook nor stl_input.
  keys.handle_key_name("Return");
  EXPECT_EQ(mnw.cur_win, 995);
  EXPECT_EQ(return_hit, 1);
  keys.handle_key_name("z");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(stl_input, "");
}

TEST_F(keys_fixture, OpenSaveDialogTypesWithoutTheHook) {
  MACIBM_startwind(999);
  linkey_shft = 1;
  // On screen 999 a typed key goes to stl_input with Shift applied, and the arrow reaches neither
  // the hook nor the text.
  keys.handle_key_name("q");
  keys.handle_key_name("Up");
  keys.handle_key_name("F2");  // function keys go to the hook everywhere
  linkey_shft = 0;
  keys.handle_key_name("BackSpace");
  keys.handle_key_name("w");
  // The shifted 'q' was typed and then erased by BackSpace, so only "w" remains; F2 with Shift is
  // the single hook call, with code 63.
  EXPECT_EQ(stl_input, "w");
  EXPECT_EQ(g_calls, (calls{{3, 63}}));
}

TEST_F(keys_fixture, PointerFromWindowPosition) {
  MACIBM_startwind(995);  // origin 312, 269
  mnw.mouse_on_sec = 1;
  // x is the window position minus the screen origin, 400 - 312 = 88. y is flipped first, 100
  // becoming 668, and then 269 is subtracted. The call also clears mouse_on_sec.
  MACIBM_load_mxy(0, 400, 100);
  EXPECT_FLOAT_EQ(mnw.mouse_x, 88.0f);
  EXPECT_FLOAT_EQ(mnw.mouse_y, 668.0f - 269.0f);
  EXPECT_EQ(mnw.mouse_on_sec, 0);
}
