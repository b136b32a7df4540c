// Text fields, number fields and character wheels, frame by frame: the
// input of one frame is set, the widget is called, its result and the
// caller's variable are checked. Drawing goes nowhere: no context is
// current.
#include "widgets/butn_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "draw/ogl_text.h"
#include "installer/qz_types.h"
#include "shell/keys.h"
#include "shell/qtim.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "support/alert_capture.h"
#include "support/design_screen.h"

namespace {

void ignore_key(int, int) {}

struct text_widgets : design_screen_test {
  void SetUp() override {
    MACIBM_startwind(995);  // empties stl_input, no focus, no open menu
  }
  // A new frame: the frame loop clears this frame's press and, when a
  // button goes down, ends the focus before any widget runs.
  void frame() { mnw.click_down = 0; }
  void press_at(float x, float y) {
    mnw.mouse_x = x;
    mnw.mouse_y = y;
    mnw.click_down = 1;
    mnw.text_focus = -1;
  }
  void hover_at(float x, float y) {
    frame();
    mnw.mouse_x = x;
    mnw.mouse_y = y;
  }
  void type(const std::string& keys_typed) {
    for (char c : keys_typed) keys.handle_key_name(std::string(1, c));
  }
  seam_guard<key_hook_fn> hook_{set_key_hook, ignore_key};
};

}  // namespace

// ---- Text fields ---------------------------------------------------------

TEST_F(text_widgets, TextFieldZone) {
  // Field at (100, 50) with 10 characters: x 100 to 160, y 50 to 58.
  struct Case {
    float x, y;
    int takes;
  } cases[] = {
      {100, 50, 1}, {160, 58, 1}, {130, 54, 1},  // corners and middle
      {99, 54, 0},  {161, 54, 0},                // left and right of the zone, still on the bar
      {130, 49, 0}, {130, 59, 0},                // below and above
  };
  for (const auto& c : cases) {
    std::string text = "keep";
    press_at(c.x, c.y);
    EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, 3, "Name"), c.takes) << c.x << "," << c.y;
    EXPECT_EQ(mnw.text_focus, c.takes ? 3 : -1);
    EXPECT_EQ(text, c.takes ? "" : "keep");
  }
  EXPECT_TRUE(in_text_field(160, 58, 100, 50, 10));
  EXPECT_FALSE(in_text_field(160.5f, 58, 100, 50, 10));
}

TEST_F(text_widgets, FocusHandshakeWithTheKeyTranslator) {
  std::string text = "old", other = "other";
  // Typing before any field has the focus collects in stl_input only.
  type("zz");
  EXPECT_EQ(stl_input, "zz");
  EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, 1, ""), 0);
  EXPECT_EQ(text, "old");

  // The press takes the focus, empties the field and the typing buffer.
  press_at(105, 52);
  EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, 1, ""), 1);
  EXPECT_EQ(text, "");
  EXPECT_EQ(stl_input, "");
  EXPECT_EQ(mnw.text_focus, 1);
  // The other field in the same frame is not under the pointer.
  EXPECT_EQ(BTN_enterstring(100, 100, &other, 10, 2, ""), 0);

  // Typed keys reach the focused field in the frame they are typed; it
  // returns 0 while the user types.
  frame();
  type("ab");
  EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, 1, ""), 0);
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(BTN_enterstring(100, 100, &other, 10, 2, ""), 0);
  EXPECT_EQ(other, "other");
  frame();
  keys.handle_key_name("BackSpace");
  BTN_enterstring(100, 50, &text, 10, 1, "");
  EXPECT_EQ(text, "a");
  keys.handle_key_name("BackSpace");
  keys.handle_key_name("BackSpace");  // on an empty buffer: nothing
  BTN_enterstring(100, 50, &text, 10, 1, "");
  EXPECT_EQ(text, "");

  // A press on the focused field: the frame loop ended the focus, the field
  // takes it anew and is emptied.
  type("xyz");
  BTN_enterstring(100, 50, &text, 10, 1, "");
  EXPECT_EQ(text, "xyz");
  press_at(110, 55);
  EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, 1, ""), 1);
  EXPECT_EQ(text, "");
  EXPECT_EQ(mnw.text_focus, 1);

  // Tab ends the focus; the text stays with the caller and stops following.
  frame();
  type("q");
  BTN_enterstring(100, 50, &text, 10, 1, "");
  EXPECT_EQ(text, "q");
  keys.handle_key_name("Tab");
  EXPECT_EQ(mnw.text_focus, -1);
  type("r");
  EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, 1, ""), 0);
  EXPECT_EQ(text, "q");

  // A press elsewhere leaves no field focused.
  mnw.text_focus = 1;
  press_at(400, 200);
  EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, 1, ""), 0);
  EXPECT_EQ(mnw.text_focus, -1);
}

TEST_F(text_widgets, TextIsCutToItsLengthOnlyWhileFocused) {
  std::string text = "a text longer than ten";
  // Unfocused: shown whole, never changed.
  EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, 4, ""), 0);
  EXPECT_EQ(text, "a text longer than ten");

  press_at(100, 50);
  BTN_enterstring(100, 50, &text, 10, 4, "");
  frame();
  stl_input = "abcdefghijkl";  // 12 typed
  BTN_enterstring(100, 50, &text, 10, 4, "");
  EXPECT_EQ(text, "abcdefghij");
  EXPECT_EQ(stl_input, "abcdefghij");

  // Two fields with the same id both follow the typing.
  std::string twin;
  BTN_enterstring(100, 100, &twin, 5, 4, "");
  EXPECT_EQ(twin, "abcde");
  EXPECT_EQ(stl_input, "abcde");
}

TEST_F(text_widgets, TextFieldHelpMenusAndNegativeIds) {
  std::string text;
  hover_at(120, 54);
  stls[1803] = "old";
  EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, 0, "Name|side{ Type a name"), 0);
  EXPECT_EQ(stls[1803], "Type a name");
  hover_at(120, 60);
  stls[1803] = "old";
  BTN_enterstring(100, 50, &text, 10, 0, "Name{ Type a name");
  EXPECT_EQ(stls[1803], "old");

  // The field takes the focus even while a menu or the popup list is open.
  press_at(120, 54);
  mnw.open_menu = kPopupMenu;
  EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, 0, ""), 1);
  EXPECT_EQ(mnw.text_focus, 0);
  mnw.open_menu = -1;

  // A negative id neither takes the focus nor follows the typing while no
  // field has it.
  text = "fixed";
  press_at(120, 54);
  EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, -1, ""), 0);
  frame();
  stl_input = "typed";
  EXPECT_EQ(BTN_enterstring(100, 50, &text, 10, -1, ""), 0);
  EXPECT_EQ(text, "fixed");
}

TEST_F(text_widgets, CharacterBufferForm) {
  alert_capture alerts;
  char buf[kTextFieldBufSize];
  std::strcpy(buf, "start");
  EXPECT_EQ(BTN_enterstring(100, 50, buf, 20, 7, ""), 0);
  EXPECT_STREQ(buf, "start");
  press_at(100, 50);
  EXPECT_EQ(BTN_enterstring(100, 50, buf, 20, 7, ""), 1);
  EXPECT_STREQ(buf, "");
  frame();
  type("abc");
  BTN_enterstring(100, 50, buf, 20, 7, "");
  EXPECT_STREQ(buf, "abc");

  // A limit beyond the buffer is held to 499 characters: typing can fill
  // the buffer but never reach the fatal copy.
  stl_input.assign(700, 'w');
  EXPECT_NO_THROW(BTN_enterstring(100, 50, buf, 1000, 7, ""));
  EXPECT_EQ(std::strlen(buf), 499u);
  EXPECT_EQ(stl_input.size(), 499u);
  EXPECT_TRUE(alerts.alerts().empty());

  // A buffer without its terminating zero is read no further than its end.
  std::memset(buf, 'k', sizeof buf);
  mnw.text_focus = -1;
  BTN_enterstring(100, 50, buf, 20, 7, "");
  EXPECT_EQ(std::strlen(buf), 499u);
}

// ---- Number fields -------------------------------------------------------

TEST(NumberFieldMath, StepsBoundsAndSettling) {
  struct Step {
    int digits, decimals, k;
    float step;
  } steps[] = {{4, 1, 0, 100}, {4, 1, 1, 10}, {4, 1, 2, 1}, {4, 1, 3, 0.1f}, {2, 0, 1, 1},
               {3, 2, 0, 1}};
  for (const auto& s : steps)
    EXPECT_FLOAT_EQ(number_column_step(s.digits, s.decimals, s.k), s.step)
        << s.digits << "/" << s.decimals << "/" << s.k;

  EXPECT_FLOAT_EQ(number_field_max(1, 0), 9);
  EXPECT_FLOAT_EQ(number_field_max(3, 1), 99.9f);
  EXPECT_FLOAT_EQ(number_field_max(4, 0), 9999);
  EXPECT_FLOAT_EQ(number_field_max(10, 0), 9999999999.0f);
  EXPECT_EQ(number_field_max(0, 0), 0);

  struct Settle {
    float in;
    int decimals;
    float min, max, out;
  } settle[] = {
      {7.25f, 1, -100, 100, 7.3f},   {-7.25f, 1, -100, 100, -7.3f},
      {3, 0, 10, 5, 5},              {20, 0, 10, 5, 5},  // min above max: max wins
      {-4, 0, 0, 50, 0},             {60, 0, 0, 50, 50},
      {2.5f, 0, 0, 50, 3},           {-2.5f, 0, -50, 50, -3},
      {1e9f, 2, 0, 1e12f, 1e9f},     // beyond the 32-bit rounding: left as is
      {8388609.0f, 0, 0, 1e9f, 8388609.0f},
  };
  for (const auto& s : settle)
    EXPECT_FLOAT_EQ(number_settle(s.in, s.decimals, s.min, s.max), s.out) << s.in;
  EXPECT_EQ(number_settle(std::numeric_limits<float>::quiet_NaN(), 1, 2, 9), 2);
}

TEST_F(text_widgets, NumberFieldPresses) {
  // 3 digits, 1 decimal at (100, 50): columns 100-110 (10), 110-120 (1),
  // 120-130 (0.1); adding at or above y 53.
  struct Case {
    float start, mx, my;
    int changed;
    float result;
  } cases[] = {
      {12.3f, 115, 60, 1, 13.3f},   // above the middle column
      {12.3f, 105, 40, 1, 2.3f},    // below the leftmost
      {12.3f, 105, 60, 1, 22.3f},   // above the leftmost
      {12.3f, 125, 53, 1, 12.4f},   // on the line: adds
      {12.3f, 125, 52.9f, 1, 12.2f},
      {45.0f, 105, 70, 1, 50.0f},   // 55 clamped
      {12.3f, 110, 60, 1, 23.3f},   // on the line between columns: both step
      {12.3f, 105, 32, 1, 2.3f},    // 18 below y: still in the zone
      {12.3f, 105, 31, 0, 12.3f},   // 19 below: outside
      {12.3f, 105, 74, 1, 22.3f},   // 24 above: still in
      {12.3f, 105, 75, 0, 12.3f},
      {12.3f, 99, 60, 0, 12.3f},    // left of the field
      {12.3f, 131, 60, 0, 12.3f},   // right of it
      {0.0f, 105, 40, 1, 0.0f},     // below the minimum
  };
  for (const auto& c : cases) {
    float v = c.start;
    press_at(c.mx, c.my);
    EXPECT_EQ(BTN_flt_range(100, 50, &v, 3, 1, 0, 50, "Rate"), c.changed) << c.mx << "," << c.my;
    EXPECT_FLOAT_EQ(v, c.result) << c.mx << "," << c.my;
  }

  // The next frame has no press: no change, result 0.
  float v = 12.3f;
  press_at(115, 60);
  EXPECT_EQ(BTN_flt_range(100, 50, &v, 3, 1, 0, 50, ""), 1);
  frame();
  EXPECT_EQ(BTN_flt_range(100, 50, &v, 3, 1, 0, 50, ""), 0);
  EXPECT_FLOAT_EQ(v, 13.3f);

  // A menu open: presses are ignored and no help is shown, but the value is
  // still brought into range.
  press_at(115, 52);
  mnw.open_menu = kPopupMenu;
  stls[1803] = "old";
  v = 70;
  EXPECT_EQ(BTN_flt_range(100, 50, &v, 3, 1, 0, 50, "{ tip"), 0);
  EXPECT_FLOAT_EQ(v, 50);
  EXPECT_EQ(stls[1803], "old");
  mnw.open_menu = -1;

  // 12 digits: arrows for all, but only the first 10 columns react.
  float big = 0;
  press_at(100 + 10 * 11 + 5, 60);
  EXPECT_EQ(BTN_flt_range(100, 50, &big, 12, 0, -1e12f, 1e12f, ""), 0);
  EXPECT_EQ(big, 0);
  press_at(100 + 10 * 9 + 5, 60);
  EXPECT_EQ(BTN_flt_range(100, 50, &big, 12, 0, -1e12f, 1e12f, ""), 1);
  EXPECT_FLOAT_EQ(big, 100);
}

TEST_F(text_widgets, NumberFieldHelpBand) {
  float v = 1;
  struct Case {
    float x, y;
    bool help;
  } cases[] = {{100, 48, true}, {130, 58, true}, {115, 47, false}, {115, 59, false},
               {131, 50, false}};
  for (const auto& c : cases) {
    hover_at(c.x, c.y);
    stls[1803] = "old";
    BTN_flt_range(100, 50, &v, 3, 1, 0, 50, "{ dial it");
    EXPECT_EQ(stls[1803], c.help ? "dial it" : "old") << c.x << "," << c.y;
  }
}

TEST_F(text_widgets, NumberFieldValueTypesAndPlacements) {
  // Ints: written back every call, truncated toward zero.
  int n = 42;
  EXPECT_EQ(BTN_int_range(100, 50, &n, 3, 0, 100, ""), 0);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(BTN_int_range(100, 50, &n, 3, 50, 100, ""), 0);
  EXPECT_EQ(n, 50);
  press_at(125, 60);
  EXPECT_EQ(BTN_int_range(100, 50, &n, 3, 50, 100, ""), 1);
  EXPECT_EQ(n, 51);
  n = 5;
  frame();
  EXPECT_EQ(BTN_int_range(100, 50, &n, 3, -1e10f, 1e10f, ""), 0);
  EXPECT_EQ(n, 5);

  // Doubles: the correction reaches the caller only with a press.
  double d = 1e10;
  frame();
  EXPECT_EQ(BTN_dob_range(100, 50, &d, 3, 0, 0, 100, ""), 0);
  EXPECT_EQ(d, 1e10);
  press_at(125, 40);  // the step comes before the clamp: 1e10 - 1, then 100
  EXPECT_EQ(BTN_dob_range(100, 50, &d, 3, 0, 0, 100, ""), 1);
  EXPECT_EQ(d, 100);
  EXPECT_EQ(BTN_dob_range(100, 50, &d, 3, 0, 0, 100, ""), 1);
  EXPECT_EQ(d, 99);
  d = 1e300;  // beyond a float: held to the float range, then clamped
  EXPECT_EQ(BTN_dob_range(100, 50, &d, 3, 0, 0, 100, ""), 1);
  EXPECT_EQ(d, 100);

  // Bounds implied by the digits.
  float f = 500;
  frame();
  BTN_flt(100, 50, &f, 3, 1, 0, "");
  EXPECT_FLOAT_EQ(f, 99.9f);
  f = -500;
  BTN_flt(100, 50, &f, 3, 1, 1, "");
  EXPECT_FLOAT_EQ(f, -99.9f);
  f = -5;
  BTN_flt(100, 50, &f, 3, 1, 0, "");
  EXPECT_FLOAT_EQ(f, 0);
  n = -150;
  BTN_int(100, 50, &n, 2, 1, "");
  EXPECT_EQ(n, -99);
  n = -150;
  BTN_int(100, 50, &n, 2, 0, "");
  EXPECT_EQ(n, 0);

  // Grid cell (1, 2), 3 digits: x = 75 + 75 - 30 = 120, y = 125.
  f = 0;
  press_at(121, 130);
  EXPECT_EQ(BTN_flt_rangeij(1, 2, &f, 3, 0, 0, 999, ""), 1);
  EXPECT_EQ(f, 100);
  press_at(149, 120);
  EXPECT_EQ(BTN_fltij(1, 2, &f, 3, 0, 0, ""), 1);
  EXPECT_EQ(f, 99);

  // The display form changes nothing and takes no press.
  press_at(105, 60);
  BTN_display_number(100, 50, 3.14159f, 3, 2, "{ tip");
  EXPECT_TRUE(stls[1803].empty());
}

// ---- Character wheels ----------------------------------------------------

TEST(CharacterWheel, Symbols) {
  EXPECT_EQ(wheel_index(' '), 0);
  EXPECT_EQ(wheel_index('0'), 1);
  EXPECT_EQ(wheel_index('9'), 10);
  EXPECT_EQ(wheel_index('A'), 11);
  EXPECT_EQ(wheel_index('z'), 36);
  EXPECT_EQ(wheel_index('-'), 37);
  EXPECT_EQ(wheel_index('?'), 1);
  EXPECT_EQ(wheel_index('\0'), 1);
  for (int i = 0; i < kWheelSymbols; ++i) EXPECT_EQ(wheel_index(wheel_symbol(i)), i);
  EXPECT_EQ(wheel_symbol(-1), '-');
  EXPECT_EQ(wheel_symbol(38), ' ');
}

TEST_F(text_widgets, CharacterWheelPresses) {
  // Wheel 0 of a field at (100, 50): x 100 to 110; above from y 53.
  struct Case {
    char start;
    float my;
    char result;
  } cases[] = {
      {'A', 60, '9'}, {'A', 40, 'B'}, {' ', 60, '-'}, {' ', 40, '0'}, {'z', 40, '-'},
      {'z', 60, 'Y'}, {'-', 40, ' '}, {'?', 40, '1'}, {'?', 60, ' '}, {'0', 40, '1'},
      {'0', 60, ' '}, {'A', 53, '9'}, {'A', 74, '9'}, {'A', 32, 'B'}, {'A', 75, 'A'},
      {'A', 31, 'A'},
  };
  for (const auto& c : cases) {
    char text[3] = {c.start, 'K', '\0'};
    press_at(105, c.my);
    BTN_chars(100, 50, text, 2, "");
    EXPECT_EQ(text[0], c.result) << "'" << c.start << "' at y " << c.my;
    EXPECT_EQ(text[1], 'K');
  }

  // The second wheel alone; the line between them steps both.
  char text[3] = {'A', 'A', '\0'};
  press_at(115, 40);
  BTN_chars(100, 50, text, 2, "");
  EXPECT_STREQ(text, "AB");
  press_at(110, 40);
  BTN_chars(100, 50, text, 2, "");
  EXPECT_STREQ(text, "BC");
  // The wheels do not look at the open menu.
  mnw.open_menu = kPopupMenu;
  press_at(105, 40);
  BTN_chars(100, 50, text, 2, "");
  EXPECT_STREQ(text, "CC");
  mnw.open_menu = -1;
  // No press in the next frame: nothing changes; the help band shows help.
  hover_at(105, 50);
  BTN_chars(100, 50, text, 2, "W{ pick");
  EXPECT_STREQ(text, "CC");
  EXPECT_EQ(stls[1803], "pick");
}

// ---- The movie panel's two fields ------------------------------------------

TEST_F(text_widgets, MoviePanelFieldsKeepTheirRanges) {
  const float rate = qtim.movie_rate;
  const int size = qtim.movie_size;
  qtim.movie_rate = 0;
  qtim.movie_size = 5000;
  qtim.qtim_wind();
  EXPECT_EQ(qtim.movie_rate, 10);
  EXPECT_EQ(qtim.movie_size, 1024);
  // A press above the rate's tens digit at (150, 415).
  press_at(155, 425);
  qtim.qtim_wind();
  EXPECT_EQ(qtim.movie_rate, 20);
  qtim.movie_rate = rate;
  qtim.movie_size = size;
}
