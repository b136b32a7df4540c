#include "foundation/qz_string.h"

#include <cmath>
#include <cstring>

#include "installer/qz_types.h"
#include "shell/alert.h"

namespace {

// Index of the separator that splits folder from name, or -1.
int split_index(const std::string& in) {
  const int len = static_cast<int>(in.size());
  for (int i = len - 2; i >= 1; --i)
    if (is_path_sep(in[i])) return i;
  return -1;
}

}  // namespace

bool is_path_sep(char c) { return c == '/' || c == '\\' || c == ':'; }

bool is_control_char(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool is_lower_hex(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  return true;
}

bool has_control_char(const std::string& s) {
  for (unsigned char c : s)
    if (is_control_char(c)) return true;
  return false;
}

void stl_to_chr(const std::string& s, char* buf) {
  std::memset(buf, 0, kPathBufSize);
  const size_t len = std::strlen(s.c_str());  // up to the first NUL
  if (len > kPathBufSize - 1) {
    MACIBM_ALERT(0, "String too long!", s, "", "", kAlertFatal);
    return;
  }
  std::memcpy(buf, s.c_str(), len);
}

void set_dir_chars(std::string& path) {
  char buf[kPathBufSize];
  stl_to_chr(path, buf);
  const size_t len = std::strlen(buf);
  for (size_t i = 0; i < len; ++i)
    if (i != 1 && is_path_sep(buf[i])) buf[i] = '/';
  if (g_case_sensitive) findPath(buf);
  path = buf;
}

void get_file_with_path(std::string& out, const std::string& in) {
  if (in.size() < 2) {
    out.clear();
    return;
  }
  const int i = split_index(in);
  out = i < 0 ? in : in.substr(static_cast<size_t>(i) + 1);
}

void get_path_with_path(std::string& out, const std::string& in) {
  const int i = in.size() < 2 ? -1 : split_index(in);
  out = i < 0 ? std::string() : in.substr(0, static_cast<size_t>(i) + 1);
}

void int_to_str(int value, char* out, int min_digits, int plus) {
  char* p = out;
  // Unsigned arithmetic, so that the most negative int has a magnitude.
  unsigned int mag = static_cast<unsigned int>(value);
  if (value < 0) {
    *p++ = '-';
    mag = 0u - mag;
  } else if (plus) {
    *p++ = '+';
  }
  unsigned int pow10 = 1000000000u;
  for (int k = 9; k >= 1; --k, pow10 /= 10u) {
    if (mag > pow10 - 1u || min_digits > k)
      *p++ = static_cast<char>('0' + (mag / pow10) % 10u);
  }
  *p++ = static_cast<char>('0' + mag % 10u);
  *p = '\0';
}

int str_to_int(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  const size_t digits = text.size() - i;
  if (digits < 1 || digits > 9) return -1;
  int value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

namespace {

// A whole number held in a double as an int: cut toward zero, saturated at
// the ends of the int range, 0 for "not a number" (never an overflowing
// conversion).
int saturated_int(double d) {
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return 2147483647;
  if (d <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(d);
}

}  // namespace

void flt_to_str(float value, std::string* out, int width, int decimals) {
  if (decimals < 0) return;
  // In double the float, its fraction and the fraction times a power of
  // ten (up to 10^12) are all exact, so the digits are those of the
  // float's exact binary value for every float, never rounded up.
  const double v = value;
  const double whole = std::trunc(v);
  double scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  const int whole_digits = saturated_int(std::fabs(whole));
  const int frac_digits = saturated_int(std::trunc(std::fabs(v - whole) * scale));
  char a[12];
  char b[12];
  int_to_str(whole_digits, a, width - decimals, 0);
  int_to_str(frac_digits, b, decimals, 0);
  std::string text = value < 0 ? "-" : "";
  text += a;
  if (decimals > 0) {
    text += ".";
    text += b;
  }
  *out = text;
}

std::string printable_text(const char* s, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string printable_text(const std::string& s) { return printable_text(s.data(), s.size()); }

std::string printable_start(const char* s, size_t n, size_t most) {
  std::string shown = printable_text(s, n < most ? n : most);
  if (n > most) shown += "...";
  return shown;
}
