// The directory list's store and the compact signature of its records.
#include "engine/release_files.h"

#include <cstring>
#include <ostream>
#include <utility>

namespace {

// Holds a file signature in one of three forms. A text of 32 lower-case hex digits is kept as 16
// raw bytes. A text of up to 16 bytes is kept inline with its length. A longer text lives in a
// heap string whose pointer is copied into the inline bytes. assign picks the form, and drop frees
// a long text and resets to an empty short one; every assignment operator calls drop before
// refilling. The directory list keeps all versions in one deque, and each file is the run from its
// entry in starts_ up to the next file's start or the store's end.
constexpr size_t kDigestDigits = 32;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case too: "ABC..." is another text than "abc..."
}

// Decodes 32 lower-case hexadecimal digits into 16 bytes; false for any
// other text.
bool decode_digest(const char* text, size_t n, unsigned char* out) {
  if (n != kDigestDigits) return false;
  // Steps by two because each byte takes a high and a low digit; n is exactly 32, so text[i + 1]
  // stays inside the text.
  for (size_t i = 0; i < n; i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For example, "a3" gives hi 10 and lo 3, so the byte is 0xA3 (163).
    out[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

// ---- file_signature --------------------------------------------------------

static_assert(sizeof(std::string*) <= 16, "a long text's pointer is kept in the inline bytes");

file_signature::file_signature(const char* text) { assign(text, std::strlen(text)); }

file_signature::file_signature(file_signature&& other) noexcept
    : form_(other.form_), size_(other.size_) {
  // The long form's pointer moves with the bytes; resetting `other` to an empty short text keeps
  // its destructor from deleting the string this object now owns.
  std::memcpy(bytes_, other.bytes_, kInline);
  other.form_ = kShort;
  other.size_ = 0;
}

file_signature& file_signature::operator=(const file_signature& other) {
  if (this != &other) {
    drop();
    copy_from(other);
  }
  return *this;
}

file_signature& file_signature::operator=(file_signature&& other) noexcept {
  if (this != &other) {
    drop();
    form_ = other.form_;
    size_ = other.size_;
    std::memcpy(bytes_, other.bytes_, kInline);
    other.form_ = kShort;
    other.size_ = 0;
  }
  return *this;
}

file_signature& file_signature::operator=(const std::string& text) {
  drop();
  assign(text.data(), text.size());
  return *this;
}

file_signature& file_signature::operator=(const char* text) {
  drop();
  assign(text, std::strlen(text));
  return *this;
}

void file_signature::assign(const char* text, size_t n) {
  unsigned char digest[kInline];
  // The digest test comes first, so a 32-digit hex text takes the digest form even though it is
  // longer than 16 bytes.
  if (decode_digest(text, n, digest)) {
    form_ = kDigest;
    std::memcpy(bytes_, digest, kInline);
  } else if (n <= kInline) {
    form_ = kShort;
    size_ = static_cast<uint8_t>(n);
    if (n > 0) std::memcpy(bytes_, text, n);
  } else {
    form_ = kLong;
    const std::string* held = new std::string(text, n);
    // The new string's pointer is stored in bytes_, and long_text reads it back the same way.
    std::memcpy(bytes_, &held, sizeof held);
  }
}

void file_signature::copy_from(const file_signature& other) {
  // A long text gets its own heap string through assign, so two signatures never share one and
  // each can delete its own.
  if (other.form_ == kLong) {
    const std::string& text = other.long_text();
    assign(text.data(), text.size());
    return;
  }
  form_ = other.form_;
  size_ = other.size_;
  std::memcpy(bytes_, other.bytes_, kInline);
}

void file_signature::drop() {
  // After the reset, a later drop or the destructor finds a short form and deletes nothing.
  if (form_ == kLong) delete &long_text();
  form_ = kShort;
  size_ = 0;
}

const std::string& file_signature::long_text() const {
  const std::string* held;
  std::memcpy(&held, bytes_, sizeof held);
  return *held;
}

std::string file_signature::str() const {
  switch (form_) {
    case kDigest: {
      static const char digits[] = "0123456789abcdef";
      std::string text(kDigestDigits, '0');
      for (size_t i = 0; i < kInline; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes_[i]);
        text[2 * i] = digits[b >> 4];
        text[2 * i + 1] = digits[b & 15];
      }
      return text;
    }
    case kLong:
      return long_text();
    default:
      return std::string(bytes_, size_);
  }
}

bool file_signature::equals(const char* text, size_t n) const {
  switch (form_) {
    case kDigest: {
      unsigned char digest[kInline];
      return decode_digest(text, n, digest) && std::memcmp(digest, bytes_, kInline) == 0;
    }
    case kLong:
      return long_text().compare(0, std::string::npos, text, n) == 0;
    default:
      // An empty text matches an empty short signature without comparing any bytes.
      return n == size_ && (n == 0 || std::memcmp(text, bytes_, n) == 0);
  }
}

bool operator==(const file_signature& a, const file_signature& b) {
  if (a.form_ != b.form_) return false;  // each text has one form only
  switch (a.form_) {
    case file_signature::kDigest:
      return std::memcmp(a.bytes_, b.bytes_, file_signature::kInline) == 0;
    case file_signature::kLong:
      return a.long_text() == b.long_text();
    default:
      return a.size_ == b.size_ && std::memcmp(a.bytes_, b.bytes_, a.size_) == 0;
  }
}

bool operator==(const file_signature& a, const char* b) { return a.equals(b, std::strlen(b)); }

std::ostream& operator<<(std::ostream& out, const file_signature& sig) { return out << sig.str(); }

// ---- release_files_class ---------------------------------------------------

release_files_class& release_files_class::operator=(
    std::initializer_list<std::vector<file_version_struct>> files) {
  clear();
  for (const std::vector<file_version_struct>& versions : files) push_back(versions);
  return *this;
}

void release_files_class::clear() {
  // Swapping with empty containers releases their memory, which clear() alone need not do.
  std::deque<file_version_struct>().swap(store_);
  std::vector<uint32_t>().swap(starts_);
}

file_versions release_files_class::operator[](size_t i) {
  return file_versions(&store_, starts_[i], end_of(i));
}

const_file_versions release_files_class::operator[](size_t i) const {
  return const_file_versions(&store_, starts_[i], end_of(i));
}

void release_files_class::push_back(const std::vector<file_version_struct>& versions) {
  add_file();
  for (const file_version_struct& v : versions) store_.push_back(v);
}

// The new file starts at the current store size, so its range is empty until add_version appends.
// For example, with 5 versions stored, the file starts at 5, and two add_version calls give it the
// range 5 to 7.
void release_files_class::add_file() { starts_.push_back(static_cast<uint32_t>(store_.size())); }

void release_files_class::add_version(file_version_struct&& version) {
  store_.push_back(std::move(version));
}
