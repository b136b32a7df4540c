// MD5 digests (RFC 1321) and the file signature built on them.
//
// A file's signature is its MD5 digest written as 32 lower-case hexadecimal
// digits, two per digest byte in digest order. Signatures are compared as
// plain text, so the case of the digits matters.
#pragma once
#include <cstdint>
#include <string>

// The caller owns the context (normally on its stack); it holds no pointers.
struct MD5_CTX {
  uint32_t count[2];         // message bits processed so far, low word first
  uint32_t state[4];         // chaining values A, B, C, D
  unsigned char buffer[64];  // input not yet transformed
  unsigned char digest[16];  // filled by MD5Final
};

void MD5Init(MD5_CTX* ctx);
// Feeds bytes; only the low 16 bits of `length` count, so one call takes at
// most 65535 bytes.
void MD5Update(MD5_CTX* ctx, const unsigned char* buf, unsigned int length);
// Feeds any number of bytes; the digest is the same as that of one update
// over all of them. A length of 0 does nothing.
void MD5UpdateWide(MD5_CTX* ctx, const unsigned char* buf, uint32_t length);
// Appends the padding and the 64-bit bit count and leaves the digest in
// ctx->digest.
void MD5Final(MD5_CTX* ctx);

// The 32-character signature text of a digest.
std::string md5_digest_text(const unsigned char digest[16]);

// Signs the file `path` (app_path put before it, separators normalised).
// 0 with `out` replaced by the signature text, or 20006 when the file cannot
// be opened or read, with `out` left exactly as it was. Files of any size
// are read in chunks.
int calc_file_md5(const std::string& path, std::string& out);
// Signs the regular file open at `fd` from its first byte, whatever the
// descriptor's position; as calc_file_md5 otherwise. With `st`, the file's
// status as it was before the first byte was read goes there.
int calc_fd_md5(int fd, std::string& out, struct stat* st = nullptr);
