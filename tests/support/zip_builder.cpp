#include "support/zip_builder.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>

#include "foundation/md5.h"

bool make_zip(const std::string& path, const std::vector<zip_entry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return false;
  bool ok = true;
  for (const zip_entry& e : entries) {
    zip_fileinfo zi;
    std::memset(&zi, 0, sizeof zi);
    zi.tmz_date.tm_year = 2020;
    zi.tmz_date.tm_mday = 1;
    const unsigned type = e.link ? S_IFLNK : S_IFREG;
    zi.external_fa = static_cast<uLong>((type | (e.mode & 07777u)) & 0xFFFFu) << 16;
    if (zipOpenNewFileInZip4_64(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 45, 0, 0) != ZIP_OK) {
      ok = false;
      break;
    }
    if (!e.data.empty() &&
        zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK)
      ok = false;
    zipCloseFileInZip(zf);
  }
  if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
  return ok;
}

std::string md5_of(const std::string& bytes) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5UpdateWide(&ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<uint32_t>(bytes.size()));
  MD5Final(&ctx);
  return md5_digest_text(ctx.digest);
}
