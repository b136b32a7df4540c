/*
 * Checks MD5 digests four ways: md5_of against fixed digests of short strings, the MD5Init,
 * MD5Update, MD5Final sequence fed in pieces of many sizes, two edge rules of MD5Update, and
 * calc_file_md5 against the system md5sum tool. File cases write into their own temp_dir, and each
 * output starts as "NONE" so that a call which never writes it shows up.
 */
#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "foundation/io_errors.h"
#include "support/fifo_unblocker.h"
#include "support/md5_of.h"
#include "support/temp_dir.h"

namespace {

// What the system's own md5sum prints for a file.
std::string md5sum_of(const std::string& path) {
  // The path is single-quoted for the shell, and only the first 32 characters are read: the hex
  // digest, not the file name md5sum prints after it.
  FILE* p = popen(("md5sum '" + path + "'").c_str(), "r");
  if (!p) return "";
  char buf[64] = {0};
  const size_t n = std::fread(buf, 1, 32, p);
  pclose(p);
  return std::string(buf, n);
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // A fixed-seed generator wrapping modulo 2^32 gives the same bytes on every run, and each byte
    // is the state's top eight bits.
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

TEST(Md5, ReferenceDigests) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5_of(c.in), c.want) << '"' << c.in << '"';
}

TEST(Md5, PiecesInAnyCutGiveTheSameDigest) {
  // 200003 is 3 past a multiple of 64, so most steps end on a short final piece; 63, 64 and 65
  // straddle the 64-byte block size.
  const std::string data = pattern(200003);
  const std::string whole = md5_of(data);
  for (size_t step : {1u, 3u, 63u, 64u, 65u, 4095u, 65535u}) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    for (size_t at = 0; at < data.size(); at += step) {
      const size_t n = std::min(step, data.size() - at);
      MD5Update(&ctx, reinterpret_cast<const unsigned char*>(data.data()) + at,
                static_cast<unsigned>(n));
    }
    MD5Final(&ctx);
    EXPECT_EQ(md5_digest_text(ctx.digest), whole) << step;
  }
}

TEST(Md5, UpdateTakesOnlyTheLow16BitsOfItsLength) {
  const std::string data = pattern(65536 + 3);
  MD5_CTX ctx;
  MD5Init(&ctx);
  // Of 65536 + 3 only the low 16 bits count, which is 3, so just the first three bytes are
  // digested.
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(data.data()), 65536 + 3);
  MD5Final(&ctx);
  EXPECT_EQ(md5_digest_text(ctx.digest), md5_of(data.substr(0, 3)));
}

TEST(Md5, BitCountCarriesIntoItsHighWord) {
  // As if 2^29 - 1 bytes had gone before: the next byte crosses 2^32 bits.
  MD5_CTX ctx;
  MD5Init(&ctx);
  // 0xFFFFFFF8 bits is 2^32 - 8, so the one byte adds 8 bits, wraps count[0] to 0 and carries 1
  // into count[1].
  ctx.count[0] = 0xFFFFFFF8u;
  ctx.count[1] = 0;
  const unsigned char byte = 'x';
  MD5Update(&ctx, &byte, 1);
  EXPECT_EQ(ctx.count[0], 0u);
  EXPECT_EQ(ctx.count[1], 1u);
}

TEST(CalcFileMd5, MatchesTheSystemToolAcrossSizes) {
  temp_dir tmp;
  // 55 bytes plus one pad byte and the 8-byte length fill a 64-byte block exactly, so 56 is the
  // first size that needs an extra block.
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 65535u, 65536u, 131071u, 262144u + 17u,
                      1048576u + 1u}) {
    const std::string path = tmp / ("f" + std::to_string(size));
    write_file(path, pattern(size));
    std::string out = "NONE";
    ASSERT_EQ(calc_file_md5(path, out), 0) << size;
    EXPECT_EQ(out, md5sum_of(path)) << size;
    EXPECT_EQ(out.size(), 32u);
    EXPECT_EQ(out.find_first_not_of("0123456789abcdef"), std::string::npos) << out;
  }
  std::string empty;
  ASSERT_EQ(calc_file_md5(tmp / "f0", empty), 0);
  EXPECT_EQ(empty, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CalcFileMd5, OtherSeparatorsSignTheSameFile) {
  temp_dir tmp;
  write_file(tmp / "d/e/file.bin", "content");
  std::string a, b;
  ASSERT_EQ(calc_file_md5(tmp / "d/e/file.bin", a), 0);
  // The same file named with ':' and '\' in place of '/' must give the same digest.
  ASSERT_EQ(calc_file_md5(tmp.path() + "d:e\\file.bin", b), 0);
  EXPECT_EQ(a, b);
}

TEST(CalcFileMd5, UnreadableFilesLeaveTheOutputAlone) {
  temp_dir tmp;
  const struct {
    const char* what;
    std::string path;
    bool pipe;  // made as a named pipe that nothing writes to
  } cases[] = {
      {"missing", tmp / "missing", false},
      {"folder", tmp.path(), false},
      {"over-long path", tmp.path() + std::string(600, 'x'), false},
      {"named pipe", tmp / "pipe", true},
      {"device", "/dev/null", false},
  };
  for (const auto& c : cases) {
    std::string out = "NONE";
    if (c.pipe) {
      // fired() staying false shows calc_file_md5 returned without waiting for a writer to open
      // the pipe.
      fifo_unblocker guard(c.path);
      ASSERT_TRUE(guard.made()) << c.what;
      EXPECT_EQ(calc_file_md5(c.path, out), kErrFileRead) << c.what;
      EXPECT_FALSE(guard.fired()) << c.what << ": the open waited for a writer";
    } else {
      EXPECT_EQ(calc_file_md5(c.path, out), kErrFileRead) << c.what;
    }
    EXPECT_EQ(out, "NONE") << c.what;
  }
}

}  // namespace
