// Bitmap-font layout without a window: the glyph grid, the width table,
// pen rounding, wrapping, the two-byte charset, and the cells of numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "draw/ogl_text.h"
#include "support/alert_capture.h"

namespace {

// The glyphs of a layout as text, "code@x,y" each.
std::string describe(const std::vector<glyph_at>& g) {
  std::string out;
  for (const glyph_at& a : g) {
    if (!out.empty()) out += ' ';
    out += static_cast<char>(a.code);
    out += '@' + std::to_string(static_cast<int>(std::lround(a.x)));
    out += ',' + std::to_string(static_cast<int>(std::lround(a.y)));
  }
  return out;
}

// The number's glyphs as text in cell order (the '.' and ',' marks by x).
std::string number_text(float value, int digits, int decimals) {
  return describe(number_layout(0, 2, value, digits, decimals, 102));
}

TEST(TextWidth, ByCharset) {
  EXPECT_EQ(text_width("Hello", 100), 25);
  EXPECT_EQ(text_width("Hello", 101), 30);
  EXPECT_EQ(text_width("Hello", 102), 50);
  EXPECT_EQ(text_width("a\"{b", 100), 12);  // codes without a width add nothing
}

TEST(BoxedString, FieldWidthByCharset) {
  EXPECT_FLOAT_EQ(boxed_string_width("ab", 100), 7.0f + text_width("ab", 100));
  EXPECT_FLOAT_EQ(boxed_string_width("", 100), 7.0f);
  EXPECT_FLOAT_EQ(boxed_string_width("abc", 102), 37.0f);
  EXPECT_FLOAT_EQ(boxed_string_width("abc", 101), 100.0f);
}

TEST(StringLayout, PenStartsRoundedAndAdvances) {
  EXPECT_EQ(describe(string_layout(0, 2, "Hello", 9999, 100)), "H@0,0 e@7,0 l@13,0 l@16,0 o@19,0");
  EXPECT_EQ(describe(string_layout(0, 2, "Hi", 9999, 101)), "H@0,0 i@6,0");
  EXPECT_EQ(describe(string_layout(0, 2, "Hi", 9999, 102)), "H@0,0 i@10,0");
  // Halves round away from zero, then the line sits 2 below.
  EXPECT_EQ(describe(string_layout(10.5f, 20.5f, "a", 9999, 100)), "a@11,19");
  EXPECT_EQ(describe(string_layout(-10.5f, -20.5f, "a", 9999, 100)), "a@-11,-23");
  // A glyph without a width is drawn but does not move the pen.
  EXPECT_EQ(describe(string_layout(0, 2, "a\"b", 9999, 100)), "a@0,0 \"@6,0 b@6,0");
  EXPECT_TRUE(string_layout(0, 0, "", 100, 100).empty());
}

TEST(StringLayout, Wrapping) {
  const struct {
    const char* text;
    float wrap;
    const char* want;
  } cases[] = {
      // The space before "efgh" ends the line: 31 + 4 x 6 lies past 40.
      {"ab cd efgh", 40, "a@0,0 b@6,0  @12,0 c@16,0 d@21,0  @27,0 e@0,-10 f@6,-10 g@10,-10 h@16,-10"},
      {"ab cd efgh", 60, "a@0,0 b@6,0  @12,0 c@16,0 d@21,0  @27,0 e@31,0 f@37,0 g@41,0 h@47,0"},
      // '-', '/' and ':' break too, and stay at the end of their line.
      {"a-bbbb", 20, "a@0,0 -@6,0 b@0,-10 b@6,-10 b@12,-10 b@18,-10"},
      {"a/bbbb", 20, "a@0,0 /@6,0 b@0,-10 b@6,-10 b@12,-10 b@18,-10"},
      {"a:bbbb", 20, "a@0,0 :@6,0 b@0,-10 b@6,-10 b@12,-10 b@18,-10"},
      // A line feed starts a new line only while wrapping.
      {"a\nb", 100, "a@0,0 b@0,-10"},
      {"a\nb", 9999, "a@0,0 b@6,0"},
      // Carriage return and tab are neither drawn nor advance.
      {"a\r\tb", 9999, "a@0,0 b@6,0"},
      // A long word with no break stays on its line.
      {"abcdefghij", 10, "a@0,0 b@6,0 c@12,0 d@17,0 e@23,0 f@29,0 g@33,0 h@39,0 i@45,0 j@48,0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(string_layout(0, 2, c.text, c.wrap, 100)), c.want) << c.text;
}

TEST(StringLayout, TwoByteCharsetTakesPairs) {
  const std::string text = {1, 2, 3, 44};
  const auto g = string_layout(0, 2, text, 9999, 103);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].code, 1 * 127 + 2 - 128);
  EXPECT_EQ(g[1].code, 3 * 127 + 44 - 128);
  EXPECT_EQ(g[1].x, 15);
  // An odd last byte is taken with a 0 partner, never read past the end.
  const auto odd = string_layout(0, 2, std::string(1, 5), 9999, 103);
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].code, 5 * 127 - 128);
}

TEST(NumberLayout, Cases) {
  const struct {
    float value;
    int digits, decimals;
    const char* want;
  } cases[] = {
      {3.14159f, 5, 2, ".@25,0 0@0,0 0@10,0 3@20,0 1@30,0 4@40,0"},
      {1234567, 7, 0, ",@35,0 ,@5,0 1@0,0 2@10,0 3@20,0 4@30,0 5@40,0 6@50,0 7@60,0"},
      {-0.04f, 3, 1, "-@-9,0 .@15,0 0@0,0 0@10,0 0@20,0"},
      {-0.04f, 3, 0, "0@0,0 0@10,0 0@20,0"},
      {-12, 2, 0, "-@-9,0 1@0,0 2@10,0"},
      {0, 1, 0, "0@0,0"},
      // Overflow form d.dd x E.
      {123456, 3, 0, ".@7,-1 1@0,0 2@10,0 3@20,0 x@30,0 5@40,0"},
      {12.3f, 1, 0, ".@7,-1 0@0,0 1@10,0 2@20,0 x@30,0 2@40,0"},
      {12.3f, 1, 3, ".@7,-1 0@0,0 1@10,0 2@20,0 x@30,0 2@40,0"},
      {99.3f, 2, 0, ".@7,-1 0@0,0 9@10,0 9@20,0 x@30,0 2@40,0"},
      // 99,999,999.7 is 10^8 in single precision: nine digits, so it does
      // not fit eight cells and reads 1.00 x 10^8 (not 00000000).
      {99999999.7f, 8, 0, ".@7,-1 1@0,0 0@10,0 0@20,0 x@30,0 8@40,0"},
      {99999999.7f, 9, 0,
       ",@55,0 ,@25,0 1@0,0 0@10,0 0@20,0 0@30,0 0@40,0 0@50,0 0@60,0 0@70,0 0@80,0"},
      // Just below 10^9 and 10^10: every digit exact, no 32-bit overflow.
      {999999936.0f, 9, 0,
       ",@55,0 ,@25,0 9@0,0 9@10,0 9@20,0 9@30,0 9@40,0 9@50,0 9@60,0 3@70,0 6@80,0"},
      {9999998976.0f, 10, 0,
       ",@65,0 ,@35,0 ,@5,0 9@0,0 9@10,0 9@20,0 9@30,0 9@40,0 9@50,0 8@60,0 9@70,0 7@80,0 "
       "6@90,0"},
      // Past ten digits the value no longer fits ten cells.
      {1e10f, 10, 0, ".@7,-1 1@0,0 0@10,0 0@20,0 x@30,0 0@40,0"},
      {3e38f, 10, 0, ".@7,-1 3@0,0 0@10,0 0@20,0 x@30,0 0@40,0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(number_text(c.value, c.digits, c.decimals), c.want)
        << c.value << " " << c.digits << " " << c.decimals;
}

// Fields of 19 digits and more: no value is converted to an integer that
// cannot hold it, and every drawn cell shows a digit.
TEST(NumberLayout, FieldsOfNineteenDigitsAndMore) {
  // 10^18 in single precision is 999999984306749440: the eleven cells of
  // weight up to 10^10 show its last eleven digits.
  EXPECT_EQ(number_text(1e18f, 19, 0),
            ",@155,0 ,@125,0 ,@95,0 8@80,0 4@90,0 3@100,0 0@110,0 6@120,0 7@130,0 4@140,0 "
            "9@150,0 4@160,0 4@170,0 0@180,0");
  const struct {
    float value;
    int digits;
  } wide[] = {{9.9e18f, 19}, {5e19f, 20}, {1e30f, 31}, {3e38f, 39}, {3e38f, 60}};
  for (const auto& c : wide) {
    std::string cells;
    for (const glyph_at& g : number_layout(0, 2, c.value, c.digits, 0, 102)) {
      if (g.code == ',') continue;
      EXPECT_GE(g.code, '0') << c.value << " " << c.digits;
      EXPECT_LE(g.code, '9') << c.value << " " << c.digits;
      EXPECT_GE(g.x, 10.0f * static_cast<float>(c.digits - 11)) << c.value << " " << c.digits;
      cells += static_cast<char>(g.code);
    }
    EXPECT_EQ(cells.size(), 11u) << c.value << " " << c.digits;
  }
  // A value with more digits than the field takes the overflow form.
  EXPECT_EQ(number_text(3e38f, 19, 0), ".@7,-1 3@0,0 0@10,0 0@20,0 x@30,0 0@40,0");
  EXPECT_EQ(number_text(1e30f, 30, 0), ".@7,-1 1@0,0 0@10,0 0@20,0 x@30,0 0@40,0");
  EXPECT_EQ(number_text(-2e20f, 19, 1), "-@-9,0 .@7,-1 2@0,0 0@10,0 0@20,0 x@30,0 0@40,0");
}

TEST(NumberLayout, InfinitiesAndNotANumberShowDashes) {
  const float inf = std::numeric_limits<float>::infinity();
  for (float v : {inf, -inf, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(number_text(v, 4, 1), "-@0,0 -@10,0 -@20,0 -@30,0") << v;
  // A scale so large that the scaled value is infinite takes the overflow form.
  EXPECT_EQ(number_text(1.5f, 2, 400), ".@7,-1 0@0,0 0@10,0 2@20,0 x@30,0 2@40,0");
}

TEST(TextAlerts, WrongCharsetsAreProgrammingErrors) {
  alert_capture alerts;
  float s0, t0, cw, ch;
  EXPECT_THROW(OGL_strtex(104, 0, &s0, &t0, &cw, &ch), fatal_alert);
  EXPECT_EQ(alerts.last_line1(), "String proc with bad charset!");
  EXPECT_THROW(OGL_number(0, 0, 0, 1.0f, 3, 0, 100), fatal_alert);
  EXPECT_EQ(alerts.last_line1(), "Numbers must be mono-spaced!");
  EXPECT_EQ(alerts.alerts().back().lines[1],
            "This is because we increment by a constant step size for each digit.");
  EXPECT_EQ(alerts.alerts().back().kind, kAlertFatal);
}

}  // namespace
