/*
 * Writes zip archives through minizip in raw mode, so each entry's stored bytes, recorded size and
 * CRC can differ from its data. The entry helpers put Unix mode bits in the high 16 bits of the
 * external attributes. raw_deflate makes headerless deflate data, which build_zip stores
 * unchanged. patch_file edits bytes of a written file, and tree_listing renders a folder as sorted
 * lines.
 */
#include "support/zip_builder.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

zip_entry zip_file_entry(const std::string& name, const std::string& data, unsigned mode) {
  zip_entry e;
  e.name = name;
  e.data = data;
  // The Unix mode goes in the upper half: a regular 0644 file gives (0100000|0644)<<16.
  e.external_attr = static_cast<unsigned long>(S_IFREG | mode) << 16;
  return e;
}

zip_entry zip_folder_entry(const std::string& name) {
  zip_entry e;
  e.name = name;
  e.external_attr = static_cast<unsigned long>(S_IFDIR | 0755) << 16;
  e.deflate = false;
  return e;
}

zip_entry zip_link_entry(const std::string& name, const std::string& target) {
  zip_entry e;
  e.name = name;
  e.data = target;
  e.external_attr = static_cast<unsigned long>(S_IFLNK | 0777) << 16;
  e.deflate = false;
  return e;
}

namespace {

std::string raw_deflate(const std::string& in) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  // A negative window-bits value makes zlib emit raw deflate with no zlib header or trailer, which
  // is the form zip entries store.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound sizes the buffer so that a single Z_FINISH call can finish; any other result
  // throws.
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

bool build_zip(const std::string& path, const std::vector<zip_entry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return false;
  bool ok = true;
  for (const zip_entry& e : entries) {
    zip_fileinfo zi;
    std::memset(&zi, 0, sizeof zi);
    zi.tmz_date.tm_year = static_cast<uInt>(e.year);
    zi.tmz_date.tm_mon = static_cast<uInt>(e.month);
    zi.tmz_date.tm_mday = static_cast<uInt>(e.day);
    zi.tmz_date.tm_hour = static_cast<uInt>(e.hour);
    zi.tmz_date.tm_min = static_cast<uInt>(e.minute);
    zi.tmz_date.tm_sec = static_cast<uInt>(e.second);
    zi.external_fa = e.external_attr;
    const int method = e.deflate ? Z_DEFLATED : 0;
    // Raw writing: the data goes in as given and the size and checksum
    // recorded are whatever the entry says.
    const std::string body = e.deflate ? raw_deflate(e.data) : e.data;
    // A negative recorded_crc or recorded_size means the true value is computed from the
    // uncompressed data; zero or more is written as given.
    const uLong crc = e.recorded_crc >= 0
                          ? static_cast<uLong>(e.recorded_crc)
                          : crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()),
                                  static_cast<uInt>(e.data.size()));
    const uLong size =
        e.recorded_size >= 0 ? static_cast<uLong>(e.recorded_size) : static_cast<uLong>(e.data.size());
    // The high byte 3 marks Unix as the host system in the zip header; the low byte holds 20.
    const uLong made_by = e.made_on_unix ? (3u << 8) | 20u : 20u;
    // The argument 1 selects raw mode, so minizip neither compresses the body nor computes its
    // size and CRC.
    ok = ok && zipOpenNewFileInZip4_64(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                       method, Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8,
                                       Z_DEFAULT_STRATEGY, nullptr, 0, made_by, 0, 0) == ZIP_OK;
    if (ok && !body.empty())
      ok = zipWriteInFileInZip(zf, body.data(), static_cast<unsigned>(body.size())) == ZIP_OK;
    if (ok) ok = zipCloseFileInZipRaw64(zf, size, crc) == ZIP_OK;
  }
  // The archive is closed even after a failed entry, and success needs both the entries and the
  // close to succeed.
  return zipClose(zf, nullptr) == ZIP_OK && ok;
}

void patch_file(const std::string& path, const std::string& from, const std::string& to) {
  if (from.size() != to.size()) throw std::runtime_error("patch_file: sizes differ");
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  in.close();
  std::string bytes = s.str();
  // Each match is replaced in place, and equal sizes keep every later offset valid.
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
    bytes.replace(at, from.size(), to);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> tree_listing(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // An iteration error ends the walk quietly and returns what was listed so far.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
    const fs::path& p = it->path();
    std::string rel = p.lexically_relative(root).string();
    // Symlinks show their target without being followed, folders end in '/', and files show their
    // whole content in brackets, e.g. "a/b [hi]".
    if (it->is_symlink()) {
      rel += " -> " + fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      rel += '/';
    } else {
      std::ifstream f(p, std::ios::binary);
      std::stringstream s;
      s << f.rdbuf();
      rel += " [" + s.str() + "]";
    }
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}
