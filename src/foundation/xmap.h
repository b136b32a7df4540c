// The mapped file reader: a whole file mapped read-only, a cursor over its
// bytes and the TXT_ scanners that read tokens, numbers and lines at the
// cursor. Every text file the program reads, and every file whose signature
// it computes, goes through it. Also the header of the program's own files:
// check_file validates it, ouf_open writes it.
//
// The mapped bytes are not NUL-terminated: every scanner stops at `end`.
// Character classes: blank = space or TAB; line end = NUL, CR or LF; a token
// ends at a blank, a line end or the end of the data.
#pragma once
#include <string>

// The scanners' character classes.
inline bool TXT_is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
inline bool TXT_is_line_end(unsigned char c) { return c == 0 || c == '\r' || c == '\n'; }

// Header type codes of ouf_open and check_file.
constexpr int kFileBinary = 10000;
constexpr int kFileText = 10001;
// Notice text that ouf_open does not write after " version".
extern const char kNoCopyright[];

class xmap_class {
 public:
  // Maps app_path + rel_path at once; an empty rel_path maps nothing.
  explicit xmap_class(const std::string& rel_path);
  ~xmap_class();
  xmap_class(const xmap_class&) = delete;
  xmap_class& operator=(const xmap_class&) = delete;

  // Releases what the reader holds, then maps app_path + rel_path (the
  // path normalised as set_dir_chars does). Returns `start`, or null when
  // the file cannot be opened or mapped; the reader is then empty: start,
  // cursor and end null and no descriptor held. A file of zero bytes gives
  // a non-null `start` equal to `end`.
  const unsigned char* retry(const std::string& rel_path);
  // As retry for the file open at `fd`, which the reader takes over: it is
  // closed with the reader, or at once when it is no regular file or
  // cannot be mapped (the log line then names the file's path). `path` is
  // left as it was.
  const unsigned char* map_open_file(int fd);

  // ---- Scanners --------------------------------------------------------
  // The byte at the cursor, which moves one on; 0 at the end of the data.
  unsigned char TXT_byt_scan();
  // Skips every blank and line end.
  void TXT_prv_scan();
  // 1 when the next token is exactly `word` followed by a blank (or, with
  // allow_eol, a line end or the end of the data): the cursor stops just
  // after the word. Else 0 with the cursor on the token's first byte.
  int TXT_str_scan_match(const char* word, int allow_eol);
  // A signed decimal token: an optional '-', then an optional '+', then
  // bytes up to a delimiter, each adding (byte - '0') to value * 10. The
  // bytes are not checked to be digits; a long run wraps modulo 2^32.
  int TXT_int_scan();
  // As TXT_int_scan with a leading '-' ignored.
  unsigned int TXT_uin_scan();
  // As TXT_int_scan with `stop` one more delimiter, stepped over after.
  int TXT_int_scan_stop(char stop);
  // A decimal token with points and signs anywhere: the last sign wins,
  // the digits after the first point are decimals.
  double TXT_dob_scan();
  float TXT_flt_scan();
  // As TXT_dob_scan, with an exponent after 'e' or 'E'.
  double TXT_dob_scan_sci();
  // The next token; the cursor stays on the delimiter. `out` may be null.
  void TXT_str_scan_space(std::string* out);
  // The rest of the line (trailing blanks kept), then every following
  // line end and blank, so the cursor rests on the first non-blank byte
  // of a later line or at the end. `out` may be null.
  void TXT_str_scan_eoln(std::string* out);
  // A field up to ',' or a line end; the cursor steps over that byte.
  void TXT_str_scan_comma(std::string* out);
  // Copies n raw bytes to dst and moves the cursor on; with `swap` set the
  // bytes of every whole 4-byte group are reversed. Fewer than n bytes
  // left: dst is zero-filled, the cursor stays, a message alert is raised
  // and the result is false (a short file is a bad input, not a crash).
  bool read_n_rev(void* dst, long n);
  // Gives back the memory of the mapped pages that lie wholly before `p`,
  // once at least kDropStep bytes of them are held: a file read from start
  // to end, calling this on the way, then never holds much more than that.
  // The bytes stay readable; reading them again maps them anew from the
  // file (a reader that goes back and reads on calls it again).
  void drop_pages_before(const unsigned char* p);
  static constexpr long kDropStep = 1 << 20;

  // ---- Header of the program's own files -------------------------------
  // Checks the header for `type` (kFileBinary or kFileText; anything else
  // is a fatal alert) against the 0-terminated list `versions`, then the
  // keyword line when `keyword` is not null. Returns the matched version
  // with the cursor on the first content byte, or 0. The rest of the
  // version line goes to *rest when rest is not null.
  int check_file(int type, const int* versions, const char* keyword, std::string* rest);
  // True when the mapped text begins as the program's own text files do
  // ("I" or "A", then a line whose first word is a whole number) and that
  // number is above `newest`: a file made for a newer program, as opposed
  // to one that is damaged or no such file at all.
  bool names_newer_version(int newest) const;
  // mode 1: ouf_open(path, type, versions[0], kNoCopyright); mode 0: maps
  // path and checks its header (no keyword); any other mode gives 0.
  int io_file_open(int mode, const std::string& path, const int* versions, int type);
  // Closes ouf when the reader was opened for writing.
  void io_file_close();

  int swap = 0;        // 1: the binary header said big-endian ('a')
  std::string path;    // the relative path the reader was opened with
  int io_mode = 0;     // 0 read, 1 write (io_file_open)
  const unsigned char* start = nullptr;   // first mapped byte; null: none
  const unsigned char* cursor = nullptr;  // next byte to scan
  const unsigned char* end = nullptr;     // one past the last mapped byte
  int fd = -1;         // descriptor held while mapped; -1 when none

 private:
  const unsigned char* dropped_ = nullptr;  // pages before it given back
  void release();
  // map_open_file, naming the file as `shown` in a failure's log line
  // ("": by the path the system gives for the descriptor).
  const unsigned char* map_file(int fd, const std::string& shown);
  void skip_blanks();
  bool take_sign();
  // Reads a signed number token at the cursor without skipping blanks;
  // `stop` (or -1) is one more delimiter.
  unsigned int scan_unsigned(int stop);
  double scan_decimal(bool stop_at_exponent);
};

// Opens the global stream `ouf` on app_path + rel_path (the last three
// characters lower-cased, separators normalised) and writes the header of
// `type`: binary 'i' and the version as 4 little-endian bytes; text "I",
// LF, the version, " version", `notice` unless it is kNoCopyright, LF.
// Returns 1, or 0 after a message alert when the file cannot be written.
// Any other type is a fatal alert.
int ouf_open(std::string rel_path, int type, int version, std::string notice);
