// MD5 core and file signatures.
//
// The compression function keeps the four chaining values in registers for
// a whole run of blocks and orders every step so that the only operations
// on the critical path are the ones that need the newest value: the message
// word, the constant and whatever part of the round function does not
// depend on `b` are added first.
#include "foundation/md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/io_errors.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"

namespace {

inline uint32_t rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint32_t load_le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void store_le32(unsigned char* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// F = (b & c) | (~b & d), written so that c ^ d is ready before b.
#define MD5_STEP_F(a, b, c, d, x, t, s)   \
  a += (x) + (t);                         \
  a += (((c) ^ (d)) & (b)) ^ (d);         \
  a = rol(a, s) + (b);
// G = (b & d) | (c & ~d): the two halves never share a bit, so they can be
// added separately and c & ~d does not wait for b.
#define MD5_STEP_G(a, b, c, d, x, t, s)   \
  a += (x) + (t) + ((c) & ~(d));          \
  a += (b) & (d);                         \
  a = rol(a, s) + (b);
#define MD5_STEP_H(a, b, c, d, x, t, s)   \
  a += (x) + (t);                         \
  a += (b) ^ ((c) ^ (d));                 \
  a = rol(a, s) + (b);
#define MD5_STEP_I(a, b, c, d, x, t, s)   \
  a += (x) + (t);                         \
  a += ((b) | ~(d)) ^ (c);                \
  a = rol(a, s) + (b);

// Runs `blocks` 64-byte blocks starting at p through the compression function.
void md5_blocks(uint32_t state[4], const unsigned char* p, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  while (blocks--) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(p + 4 * i);
    const uint32_t sa = a, sb = b, sc = c, sd = d;

    MD5_STEP_F(a, b, c, d, x[0], 0xd76aa478u, 7)
    MD5_STEP_F(d, a, b, c, x[1], 0xe8c7b756u, 12)
    MD5_STEP_F(c, d, a, b, x[2], 0x242070dbu, 17)
    MD5_STEP_F(b, c, d, a, x[3], 0xc1bdceeeu, 22)
    MD5_STEP_F(a, b, c, d, x[4], 0xf57c0fafu, 7)
    MD5_STEP_F(d, a, b, c, x[5], 0x4787c62au, 12)
    MD5_STEP_F(c, d, a, b, x[6], 0xa8304613u, 17)
    MD5_STEP_F(b, c, d, a, x[7], 0xfd469501u, 22)
    MD5_STEP_F(a, b, c, d, x[8], 0x698098d8u, 7)
    MD5_STEP_F(d, a, b, c, x[9], 0x8b44f7afu, 12)
    MD5_STEP_F(c, d, a, b, x[10], 0xffff5bb1u, 17)
    MD5_STEP_F(b, c, d, a, x[11], 0x895cd7beu, 22)
    MD5_STEP_F(a, b, c, d, x[12], 0x6b901122u, 7)
    MD5_STEP_F(d, a, b, c, x[13], 0xfd987193u, 12)
    MD5_STEP_F(c, d, a, b, x[14], 0xa679438eu, 17)
    MD5_STEP_F(b, c, d, a, x[15], 0x49b40821u, 22)

    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562u, 5)
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340u, 9)
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51u, 14)
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aau, 20)
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105du, 5)
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9)
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681u, 14)
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8u, 20)
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6u, 5)
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6u, 9)
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87u, 14)
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14edu, 20)
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905u, 5)
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8u, 9)
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9u, 14)
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8au, 20)

    MD5_STEP_H(a, b, c, d, x[5], 0xfffa3942u, 4)
    MD5_STEP_H(d, a, b, c, x[8], 0x8771f681u, 11)
    MD5_STEP_H(c, d, a, b, x[11], 0x6d9d6122u, 16)
    MD5_STEP_H(b, c, d, a, x[14], 0xfde5380cu, 23)
    MD5_STEP_H(a, b, c, d, x[1], 0xa4beea44u, 4)
    MD5_STEP_H(d, a, b, c, x[4], 0x4bdecfa9u, 11)
    MD5_STEP_H(c, d, a, b, x[7], 0xf6bb4b60u, 16)
    MD5_STEP_H(b, c, d, a, x[10], 0xbebfbc70u, 23)
    MD5_STEP_H(a, b, c, d, x[13], 0x289b7ec6u, 4)
    MD5_STEP_H(d, a, b, c, x[0], 0xeaa127fau, 11)
    MD5_STEP_H(c, d, a, b, x[3], 0xd4ef3085u, 16)
    MD5_STEP_H(b, c, d, a, x[6], 0x04881d05u, 23)
    MD5_STEP_H(a, b, c, d, x[9], 0xd9d4d039u, 4)
    MD5_STEP_H(d, a, b, c, x[12], 0xe6db99e5u, 11)
    MD5_STEP_H(c, d, a, b, x[15], 0x1fa27cf8u, 16)
    MD5_STEP_H(b, c, d, a, x[2], 0xc4ac5665u, 23)

    MD5_STEP_I(a, b, c, d, x[0], 0xf4292244u, 6)
    MD5_STEP_I(d, a, b, c, x[7], 0x432aff97u, 10)
    MD5_STEP_I(c, d, a, b, x[14], 0xab9423a7u, 15)
    MD5_STEP_I(b, c, d, a, x[5], 0xfc93a039u, 21)
    MD5_STEP_I(a, b, c, d, x[12], 0x655b59c3u, 6)
    MD5_STEP_I(d, a, b, c, x[3], 0x8f0ccc92u, 10)
    MD5_STEP_I(c, d, a, b, x[10], 0xffeff47du, 15)
    MD5_STEP_I(b, c, d, a, x[1], 0x85845dd1u, 21)
    MD5_STEP_I(a, b, c, d, x[8], 0x6fa87e4fu, 6)
    MD5_STEP_I(d, a, b, c, x[15], 0xfe2ce6e0u, 10)
    MD5_STEP_I(c, d, a, b, x[6], 0xa3014314u, 15)
    MD5_STEP_I(b, c, d, a, x[13], 0x4e0811a1u, 21)
    MD5_STEP_I(a, b, c, d, x[4], 0xf7537e82u, 6)
    MD5_STEP_I(d, a, b, c, x[11], 0xbd3af235u, 10)
    MD5_STEP_I(c, d, a, b, x[2], 0x2ad7d2bbu, 15)
    MD5_STEP_I(b, c, d, a, x[9], 0xeb86d391u, 21)

    a += sa;
    b += sb;
    c += sc;
    d += sd;
    p += 64;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

// Feeds `len` bytes of any size: the bit count grows with the carry into
// its high word, whole blocks are transformed straight from the caller's
// memory and only the tail waits in the context's buffer.
void md5_feed(MD5_CTX* ctx, const unsigned char* p, size_t len) {
  if (len == 0) return;
  const uint64_t bits = (static_cast<uint64_t>(ctx->count[1]) << 32 | ctx->count[0]) +
                        (static_cast<uint64_t>(len) << 3);
  const size_t used = (ctx->count[0] >> 3) & 63;
  ctx->count[0] = static_cast<uint32_t>(bits);
  ctx->count[1] = static_cast<uint32_t>(bits >> 32);

  if (used) {
    const size_t room = 64 - used;
    if (len < room) {
      std::memcpy(ctx->buffer + used, p, len);
      return;
    }
    std::memcpy(ctx->buffer + used, p, room);
    md5_blocks(ctx->state, ctx->buffer, 1);
    p += room;
    len -= room;
  }
  const size_t whole = len / 64;
  if (whole) {
    md5_blocks(ctx->state, p, whole);
    p += whole * 64;
    len -= whole * 64;
  }
  if (len) std::memcpy(ctx->buffer, p, len);
}

}  // namespace

void MD5Init(MD5_CTX* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
}

void MD5Update(MD5_CTX* ctx, const unsigned char* buf, unsigned int length) {
  md5_feed(ctx, buf, length & 0xFFFFu);
}

void MD5UpdateWide(MD5_CTX* ctx, const unsigned char* buf, uint32_t length) {
  // The same bytes in the same order: one feed gives the digest that a run
  // of 65535-byte updates would, without cutting the input into pieces that
  // are not whole blocks.
  md5_feed(ctx, buf, length);
}

void MD5Final(MD5_CTX* ctx) {
  unsigned char bits[8];
  store_le32(bits, ctx->count[0]);
  store_le32(bits + 4, ctx->count[1]);
  const size_t used = (ctx->count[0] >> 3) & 63;
  static const unsigned char kPad[64] = {0x80};
  const size_t pad = used < 56 ? 56 - used : 120 - used;
  md5_feed(ctx, kPad, pad);
  md5_feed(ctx, bits, 8);
  for (int i = 0; i < 4; ++i) store_le32(ctx->digest + 4 * i, ctx->state[i]);
}

std::string md5_digest_text(const unsigned char digest[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string s(32, '0');
  for (int i = 0; i < 16; ++i) {
    s[2 * i] = kHex[digest[i] >> 4];
    s[2 * i + 1] = kHex[digest[i] & 15];
  }
  return s;
}

int calc_file_md5(const std::string& path, std::string& out) {
  constexpr int kCannotRead = kErrFileRead;
  std::string full = path;
  // An over-long path cannot name a file this program can open; it is a
  // failed read, not a reason to stop the program.
  if (full.size() >= static_cast<size_t>(kPathBufSize) ||
      app_path.size() + full.size() >= static_cast<size_t>(kPathBufSize))
    return kCannotRead;
  set_dir_chars(full);
  full = app_path + full;
  set_dir_chars(full);

  // Opened without waiting, so a named pipe at the path cannot hold the
  // scan up; only a regular file is read (a pipe, socket, device or folder
  // is a file that cannot be read).
  const int fd = open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kCannotRead;
  const int r = calc_fd_md5(fd, out);
  close(fd);
  return r;
}

int calc_fd_md5(int fd, std::string& out, struct stat* status) {
  constexpr int kCannotRead = kErrFileRead;
  struct stat own;
  struct stat& st = status ? *status : own;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kCannotRead;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // Read in chunks that stay in the core's second-level cache, so the copy
  // out of the page cache costs little next to the hashing; the bit count
  // is 64 bits wide, so files of 4 GiB and more sign correctly.
  constexpr size_t kChunk = 256 * 1024;
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kChunk]);
  if (!buf) return kCannotRead;
  MD5_CTX ctx;
  MD5Init(&ctx);
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buf.get(), kChunk, at);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return kCannotRead;
    }
    md5_feed(&ctx, buf.get(), static_cast<size_t>(n));
    at += n;
  }
  MD5Final(&ctx);
  out = md5_digest_text(ctx.digest);
  return 0;
}
