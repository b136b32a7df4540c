// The MD5 signature text of bytes held in memory, through the program's
// own MD5 routines.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/md5.h"

inline std::string md5_of(const std::string& bytes) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5UpdateWide(&ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<uint32_t>(bytes.size()));
  MD5Final(&ctx);
  return md5_digest_text(ctx.digest);
}
