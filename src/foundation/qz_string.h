// String, number and path helpers used by every part of the program.
//
// Path notation: ':', '\' and '/' all separate folders; set_dir_chars turns
// them into '/' before a path reaches the system (except the character at
// index 1). A folder path ends with a separator. A path handed to the
// system goes through a 500-byte buffer, so it holds at most 499 characters.
#pragma once
#include <cstddef>
#include <string>

constexpr int kPathBufSize = 500;

// True for ':', '\' and '/', the separators of the path notation.
bool is_path_sep(char c);
// True for a control character (below 0x20, or 0x7f): such a byte in a name
// from a list, an archive or the user is refused, never guessed at.
bool is_control_char(unsigned char c);
bool has_control_char(const std::string& s);
// True when the `n` bytes at `s` are all lowercase hex digits (0-9, a-f),
// as the machine's ids and the program's signatures are written.
bool is_lower_hex(const char* s, size_t n);

// Copies `s` into the 500-byte buffer `buf` (cleared first). A string of
// more than 499 characters raises the fatal alert "String too long!".
void stl_to_chr(const std::string& s, char* buf);

// Normalises `path` in place: separators become '/' except at index 1, then
// the letter case is corrected against the disk while g_case_sensitive is
// set. Over 499 characters: fatal alert "String too long!".
void set_dir_chars(std::string& path);

// Corrects the letter case of each leading component of `path` (separators
// already '/') against the folders on disk, stopping at the first component
// that has no entry equal to it ignoring case. A path that exists as written
// is left alone. The result has no meaning.
int findPath(char* path);

// out = the name part of `in`: the text after the last separator found
// between index 1 and the next-to-last character; all of `in` when there is
// none; "" for a text shorter than 2 characters.
void get_file_with_path(std::string& out, const std::string& in);
// out = the folder part of `in`, up to and including that separator; ""
// when there is none.
void get_path_with_path(std::string& out, const std::string& in);

// Writes the decimal text of `value` to `out` (12 bytes or more): '-' for a
// negative value, '+' when `plus` is set and the value is not negative, and
// leading zeros up to `min_digits` digits (at most ten).
void int_to_str(int value, char* out, int min_digits, int plus);
// The value of one to nine decimal digits with one optional leading sign;
// -1 for anything else (so "1-3" and "--5" give -1).
int str_to_int(const std::string& text);
// Fixed-point text of `value`, cut (never rounded) to `decimals` digits,
// the integer part with at least width - decimals digits. Negative
// `decimals` leave *out unchanged.
void flt_to_str(float value, std::string* out, int width, int decimals);

// Bytes from a list, an archive or the network as they can be logged or
// shown: printable ASCII as it is, any other byte as \xNN (lower-case hex).
std::string printable_text(const char* s, size_t n);
std::string printable_text(const std::string& s);
// The same of at most the first `most` bytes, with "..." after it when the
// text was cut: how a log quotes a whole answer or file it refuses.
std::string printable_start(const char* s, size_t n, size_t most);
