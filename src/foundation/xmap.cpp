/*
 * Maps a file read-only into memory and reads it through a cursor. It offers text scanners for
 * words, integers, decimals and lines, a 4-byte-swapping binary reader, and a header check for the
 * program's own files, while ouf_open writes such a header to the stream ouf. retry or
 * map_open_file first releases any earlier mapping, then map_file accepts only a regular file and
 * maps it whole. After that, start, end and cursor bound every scan, and dropped_ marks the pages
 * already given back by drop_pages_before. check_file must run before binary reads, because its
 * marker byte sets swap.
 */
#include "foundation/xmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/alert.h"

// A notice equal to this is not written: ouf_open then ends the version line after " version".
const char kNoCopyright[] = "no-copyright-string";

namespace {

// What `start` points to for a file of zero bytes: not null, never unmapped.
const unsigned char kEmptyMapping[1] = {0};

bool is_blank(unsigned char c) { return TXT_is_blank(c); }
bool is_line_end(unsigned char c) { return TXT_is_line_end(c); }
// Blanks and line ends both end a token in the scanners below.
bool is_delim(unsigned char c) { return is_blank(c) || is_line_end(c); }

}  // namespace

// An empty path leaves the object unmapped (start null) until retry or map_open_file is called.
xmap_class::xmap_class(const std::string& rel_path) : path(rel_path) {
  if (!rel_path.empty()) retry(rel_path);
}

xmap_class::~xmap_class() { release(); }

// kEmptyMapping is static storage, so it is skipped by munmap. Clearing every pointer makes later
// scans of an unmapped object read nothing.
void xmap_class::release() {
  if (start && start != kEmptyMapping)
    munmap(const_cast<unsigned char*>(start), static_cast<size_t>(end - start));
  if (fd >= 0) close(fd);
  fd = -1;
  start = end = cursor = dropped_ = nullptr;
}

// path keeps the relative name for alerts. The answer is start, or null when the file cannot be
// opened or mapped.
const unsigned char* xmap_class::retry(const std::string& rel_path) {
  std::string full = app_path + rel_path;
  set_dir_chars(full);
  release();
  path = rel_path;

  // Opened without waiting, so that a named pipe at the path cannot hang
  // the program; only a regular file is a file to read: a folder, a pipe
  // or a device cannot be mapped as a whole, so it counts as missing.
  const int f = open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f < 0) return nullptr;
  return map_file(f, full);
}

namespace {

// The path of the file open at `fd`, as the system names it; a log line
// about the file must say which file it was.
std::string path_of_descriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(4096, '\0');
  const ssize_t n = readlink(link.c_str(), &path[0], path.size());
  // A link as long as the buffer may have been cut, so it is treated like a failure and the
  // descriptor number is named instead.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "descriptor " + std::to_string(fd);
  path.resize(static_cast<size_t>(n));
  return path;
}

}  // namespace

// The descriptor passes to the object: map_file either keeps it in fd or closes it.
const unsigned char* xmap_class::map_open_file(int f) {
  release();
  if (f < 0) return nullptr;
  return map_file(f, "");
}

const unsigned char* xmap_class::map_file(int f, const std::string& shown) {
  struct stat st;
  if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(f);
    return nullptr;
  }
  const std::int64_t bytes = st.st_size;  // 64-bit: large files are fine
  // A zero-length mmap fails, so an empty file points at kEmptyMapping. dropped_ stays null, which
  // turns drop_pages_before off.
  if (bytes == 0) {
    fd = f;
    start = end = cursor = kEmptyMapping;
    return start;
  }
  void* m = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_PRIVATE, f, 0);
  if (m == MAP_FAILED) {
    const int err = errno;
    xer << "Mem file error.  Err=" << err
        << ", file=" << (shown.empty() ? path_of_descriptor(f) : shown) << "\n";
    close(f);
    // Only running out of memory raises an alert; any other mapping error is only logged.
    if (err == ENOMEM) MACIBM_ALERT(0, "mmap() out of memory", "", "", "", kAlertMessage);
    return nullptr;
  }
  if (m == nullptr) {
    close(f);
    MACIBM_ALERT(0, "mmap() returned null", "", "", "", kAlertMessage);
    return nullptr;
  }
  fd = f;
  // dropped_ equals start: no page has been given back yet.
  start = cursor = dropped_ = static_cast<const unsigned char*>(m);
  end = start + bytes;
  return start;
}

// ---- Scanners ------------------------------------------------------------

void xmap_class::skip_blanks() {
  while (cursor < end && is_blank(*cursor)) ++cursor;
}

// Answers 0 at the end, just as for a 0 byte in the file.
unsigned char xmap_class::TXT_byt_scan() {
  if (cursor >= end) return 0;
  return *cursor++;
}

void xmap_class::TXT_prv_scan() {
  while (cursor < end && is_delim(*cursor)) ++cursor;
}

// The word must match exactly and be followed by a blank; a line end or the end of the file counts
// only with allow_eol. Example: "END" against "ENDX" gives 0, and the cursor stays after the
// skipped blanks.
int xmap_class::TXT_str_scan_match(const char* word, int allow_eol) {
  skip_blanks();
  const unsigned char* p = cursor;
  const unsigned char* q = p;
  for (const char* w = word; *w; ++w, ++q)
    if (q >= end || *q != static_cast<unsigned char>(*w)) return 0;
  const bool ok = q < end ? (is_blank(*q) || (allow_eol && is_line_end(*q))) : allow_eol != 0;
  if (!ok) return 0;
  cursor = q;
  return 1;
}

// stop -1 never equals a byte, so only a delimiter ends the run. Example: "12a" gives 12*10 + 49 =
// 169.
unsigned int xmap_class::scan_unsigned(int stop) {
  unsigned int value = 0;
  while (cursor < end && !is_delim(*cursor) && *cursor != stop) {
    // Unsigned arithmetic: a long run wraps modulo 2^32 instead of
    // overflowing, and a non-digit adds its distance from '0'.
    value = value * 10u + static_cast<unsigned int>(*cursor) - static_cast<unsigned int>('0');
    ++cursor;
  }
  return value;
}

// An optional '-' then an optional '+' (which cancels it), as numbers are
// written in the program's files.
bool xmap_class::take_sign() {
  bool negative = false;
  if (cursor < end && *cursor == '-') {
    negative = true;
    ++cursor;
  }
  if (cursor < end && *cursor == '+') {
    negative = false;
    ++cursor;
  }
  return negative;
}

int xmap_class::TXT_int_scan() { return TXT_int_scan_stop(-1); }

int xmap_class::TXT_int_scan_stop(char stop) {
  skip_blanks();
  const bool negative = take_sign();
  // A sign followed by a blank or by the end of the file gives 0 and leaves the cursor after the
  // sign.
  if (cursor >= end || is_blank(*cursor)) return 0;
  const int stop_byte = stop == -1 ? -1 : static_cast<unsigned char>(stop);
  unsigned int value = scan_unsigned(stop_byte);
  // Negation modulo 2^32: "-5" becomes 4294967291, which the cast turns back into -5.
  if (negative) value = 0u - value;
  // The stop byte is consumed, so with stop ',' the text "3,4" scans as 3 and then 4.
  if (stop_byte != -1 && cursor < end && *cursor == stop_byte) ++cursor;
  return static_cast<int>(value);
}

unsigned int xmap_class::TXT_uin_scan() {
  skip_blanks();
  // The sign is skipped and then ignored: "-7" gives 7.
  if (cursor < end && *cursor == '-') ++cursor;
  if (cursor < end && *cursor == '+') ++cursor;
  if (cursor >= end || is_blank(*cursor)) return 0;
  return scan_unsigned(-1);
}

// A sign anywhere in the token sets the sign (the last one wins), and a '.' starts counting
// decimals. Example: "-12.5" builds 125 with 1 decimal and gives -12.5.
double xmap_class::scan_decimal(bool stop_at_exponent) {
  skip_blanks();
  double sign = 1.0;
  double value = 0.0;
  bool in_decimals = false;
  int decimals = 0;
  while (cursor < end && !is_delim(*cursor)) {
    const unsigned char c = *cursor;
    if (stop_at_exponent && (c == 'e' || c == 'E')) break;
    ++cursor;
    if (c == '-') {
      sign = -1.0;
    } else if (c == '+') {
      sign = 1.0;
    } else if (c == '.') {
      in_decimals = true;
    } else {
      value = value * 10.0 + (static_cast<double>(c) - '0');
      if (in_decimals) ++decimals;
    }
  }
  return sign * value / std::pow(10.0, decimals);
}

double xmap_class::TXT_dob_scan() { return scan_decimal(false); }

float xmap_class::TXT_flt_scan() { return static_cast<float>(scan_decimal(false)); }

// Example: "1.5e-3" gives a mantissa of 1.5 that stops at 'e', then a magnitude of 3 negated
// modulo 2^32 to the int -3, so the result is 1.5 * 10^-3 = 0.0015.
double xmap_class::TXT_dob_scan_sci() {
  const double mantissa = scan_decimal(true);
  if (cursor >= end || (*cursor != 'e' && *cursor != 'E')) return mantissa;
  ++cursor;
  // The exponent belongs to the same token: no blanks are skipped.
  const bool negative = take_sign();
  unsigned int mag = scan_unsigned(-1);
  if (negative) mag = 0u - mag;
  return mantissa * std::pow(10.0, static_cast<int>(mag));
}

void xmap_class::TXT_str_scan_space(std::string* out) {
  skip_blanks();
  const unsigned char* p = cursor;
  while (cursor < end && !is_delim(*cursor)) ++cursor;
  // With out null the token is only skipped.
  if (out) out->assign(reinterpret_cast<const char*>(p), static_cast<size_t>(cursor - p));
}

void xmap_class::TXT_str_scan_eoln(std::string* out) {
  skip_blanks();
  const unsigned char* p = cursor;
  while (cursor < end && !is_line_end(*cursor)) ++cursor;
  if (out) out->assign(reinterpret_cast<const char*>(p), static_cast<size_t>(cursor - p));
  // Skips the line ends and blanks that follow, and any empty lines, so the cursor lands on the
  // next line's first word.
  TXT_prv_scan();
}

void xmap_class::TXT_str_scan_comma(std::string* out) {
  skip_blanks();
  const unsigned char* p = cursor;
  while (cursor < end && *cursor != ',' && !is_line_end(*cursor)) ++cursor;
  if (out) out->assign(reinterpret_cast<const char*>(p), static_cast<size_t>(cursor - p));
  // Steps past the comma or the line-end byte that ended the field: "a,b" gives "a" with the
  // cursor on 'b'.
  if (cursor < end) ++cursor;
}

bool xmap_class::read_n_rev(void* dst, long n) {
  // A negative n fails; zero succeeds and leaves dst untouched.
  if (n <= 0) return n == 0;
  if (!cursor || n > end - cursor) {
    // On a short read dst is zeroed and the cursor does not move.
    std::memset(dst, 0, static_cast<size_t>(n));
    MACIBM_ALERT(0, "Invalid read_n_rev read!", path, "", "", kAlertMessage);
    return false;
  }
  unsigned char* d = static_cast<unsigned char*>(dst);
  std::memcpy(d, cursor, static_cast<size_t>(n));
  cursor += n;
  // swap is set by check_file when the binary marker is 'a'.
  if (swap) {
    // Whole 4-byte groups only; a trailing partial group stays as read.
    for (long i = 0; i + 4 <= n; i += 4) {
      std::swap(d[i], d[i + 3]);
      std::swap(d[i + 1], d[i + 2]);
    }
  }
  return true;
}

void xmap_class::drop_pages_before(const unsigned char* p) {
  // dropped_ is null for an unmapped or empty file, which turns dropping off.
  if (!dropped_ || p < start) return;  // nothing mapped
  // A reader that went back (a second pass) has mapped the pages before
  // it anew.
  if (p < dropped_) dropped_ = start;
  if (p > end) p = end;
  static const long page = sysconf(_SC_PAGESIZE);
  // The mapping starts on a page; only whole pages behind `p` go.
  const unsigned char* to = start + (p - start) / page * page;
  // Pages are given back only in runs of at least kDropStep bytes. MADV_DONTNEED on this private
  // read-only mapping makes later reads fetch the file's bytes again.
  if (to - dropped_ < kDropStep) return;
  madvise(const_cast<unsigned char*>(dropped_), static_cast<size_t>(to - dropped_),
          MADV_DONTNEED);
  dropped_ = to;
}

// ---- Header of the program's own files -----------------------------------

bool xmap_class::names_newer_version(int newest) const {
  // Reads the header without moving the cursor: a first byte 'I' or 'A', the rest of that line,
  // then a version number on its own.
  auto line_end = TXT_is_line_end;
  auto blank = TXT_is_blank;
  const unsigned char* p = start;
  if (!p || p >= end || (*p != 'I' && *p != 'A')) return false;
  while (p < end && !line_end(*p)) ++p;
  while (p < end && (line_end(*p) || blank(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  long long version = 0;
  const unsigned char* digits = p;
  for (; p < end && *p >= '0' && *p <= '9'; ++p)
    if (version <= newest) version = version * 10 + (*p - '0');
  // No digits, or digits followed by other text, answer false.
  if (p == digits || (p < end && !line_end(*p) && !blank(*p))) return false;
  return !negative && version > newest;
}

int xmap_class::check_file(int type, const int* versions, const char* keyword,
                           std::string* rest) {
  if (type != kFileBinary && type != kFileText)
    MACIBM_ALERT(0, "Bad check_file type!", path, "", "", kAlertFatal);
  // A 0 answer also means failure; because the versions list ends at 0, version 0 can never be
  // accepted.
  if (!start || start == end) return 0;
  cursor = start;

  int version = 0;
  if (type == kFileBinary) {
    // 'i' means a little-endian version, as ouf_open writes it, and 'a' means big-endian. Example:
    // 'i' 03 00 00 00 gives version 3.
    const unsigned char marker = *cursor++;
    if (marker == 'a')
      swap = 1;
    else if (marker == 'i')
      swap = 0;
    else
      return 0;
    if (end - cursor < 4) return 0;
    const unsigned char* b = cursor;
    const std::uint32_t v =
        swap ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3])
             : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0]);
    version = static_cast<int>(v);
    cursor += 4;
  } else {
    // Text form: the marker line is skipped, then the version is read, and the rest of its line
    // (from "version" on, blanks skipped) goes to rest.
    const unsigned char first = *cursor++;
    TXT_str_scan_eoln(nullptr);
    if (first != 'A' && first != 'I') return 0;
    version = TXT_int_scan();
    TXT_str_scan_eoln(rest);
  }

  bool listed = false;
  // A null list has no entries, so every version is refused.
  for (const int* v = versions; v && *v != 0; ++v)
    if (*v == version) {
      listed = true;
      break;
    }
  if (!listed) return 0;
  if (!keyword) return version;

  skip_blanks();
  const unsigned char* p = cursor;
  const unsigned char* q = p;
  bool found = true;
  for (const char* k = keyword; *k; ++k, ++q)
    if (q >= end || *q != static_cast<unsigned char>(*k)) {
      found = false;
      break;
    }
  // The keyword must end at a delimiter or at the end of the file; after a match the rest of its
  // line is skipped. On a miss the cursor returns to where the keyword was expected.
  if (found && (q >= end || is_delim(*q))) {
    cursor = q;
    TXT_str_scan_eoln(nullptr);
    return version;
  }
  cursor = p;
  return 0;
}

int xmap_class::io_file_open(int mode, const std::string& file_path, const int* versions,
                             int type) {
  io_mode = mode;
  // Writing uses the first listed version (0 for a null list) and writes no notice.
  if (mode == 1) return ouf_open(file_path, type, versions ? versions[0] : 0, kNoCopyright);
  if (mode != 0) return 0;
  if (!retry(file_path)) return 0;
  // The header is checked with no keyword.
  return check_file(type, versions, nullptr, nullptr) != 0 ? 1 : 0;
}

void xmap_class::io_file_close() {
  if (io_mode == 1) ouf.close();
}

int ouf_open(std::string rel_path, int type, int version, std::string notice) {
  if (type != kFileBinary && type != kFileText)
    MACIBM_ALERT(0, "Bad ouf_open type!", rel_path, "", "", kAlertFatal);

  const std::string full = app_path + rel_path;
  std::string target = full;
  // A three-letter extension is written in lower case.
  if (target.size() > 3)
    for (size_t i = target.size() - 3; i < target.size(); ++i)
      if (target[i] >= 'A' && target[i] <= 'Z') target[i] = static_cast<char>(target[i] - 'A' + 'a');
  set_dir_chars(target);

  ouf.clear();
  ouf.close();
  // close on a stream with no file open sets failbit, so the state is cleared again before
  // opening.
  ouf.clear();
  if (type == kFileBinary) {
    ouf.open(target, std::ios::out | std::ios::binary | std::ios::trunc);
    const std::uint32_t v = static_cast<std::uint32_t>(version);
    // The marker 'i' followed by the version in little-endian order, which check_file reads back.
    const char bytes[5] = {'i', static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                           static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
    ouf.write(bytes, sizeof bytes);
  } else {
    ouf.open(target, std::ios::out | std::ios::trunc);
    ouf.setf(std::ios::fixed, std::ios::floatfield);
    ouf << "I\n" << version << " version";
    if (notice != kNoCopyright) ouf << notice;
    ouf << "\n";
  }
  // Covers both a failed open and a failed header write.
  if (ouf.fail()) {
    MACIBM_ALERT(0,
                 "I could not save the file! Could the directory that the file sits in be "
                 "missing? Or flagged as READ-ONLY by the operating system? (Windows machines "
                 "typically do this).",
                 full,
                 "Could the file be flagged as read-only? This happens in Windows if you copy it "
                 "from a CD!",
                 "Try putting this program in the background and then flag the file as NOT "
                 "read-only, or creating the folder listed in the path above.",
                 kAlertMessage);
    return 0;
  }
  return 1;
}
