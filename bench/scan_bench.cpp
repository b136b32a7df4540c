// Benchmark helper for bench/scan_bench.sh.
//
//   scan_bench make DIR COUNT BYTES   writes COUNT files of BYTES in all
//                                     under DIR (100 folders) and prints
//                                     their names, NUL-separated, relative
//                                     to DIR
//   scan_bench scan LIST DEST         reads the directory list LIST and
//                                     compares it with DEST, as the
//                                     installer does; prints a summary
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/utils.h"
#include "installer/qz_types.h"

namespace {

int make(const std::string& dir, long count, long long bytes) {
  uint64_t x = 0x9e3779b97f4a7c15ull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const long long mean = bytes / count;
  long long left = bytes;
  std::vector<uint64_t> buf;
  for (long i = 0; i < count; ++i) {
    char folder[32], name[48];
    std::snprintf(folder, sizeof folder, "d%02ld", i % 100);
    std::snprintf(name, sizeof name, "d%02ld/f%06ld.dat", i % 100, i);
    if (i < 100) mkdir((dir + "/" + folder).c_str(), 0755);
    long long size = i == count - 1 ? left : mean / 2 + static_cast<long long>(next() % mean);
    if (size > left) size = left;
    if (size < 0) size = 0;
    left -= size;
    buf.resize(static_cast<size_t>(size / 8 + 1));
    for (uint64_t& w : buf) w = next();
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return 1;
    std::fwrite(buf.data(), 1, static_cast<size_t>(size), f);
    std::fclose(f);
    std::fwrite(name, 1, std::string(name).size() + 1, stdout);
  }
  return 0;
}

int scan(const std::string& list, const std::string& dest) {
  dest_dir_path = dest;
  if (dest_dir_path.back() != '/') dest_dir_path += '/';
  stg.download_os = kOsLinuxGeneric;
  const int r = read_directory(list, "Scanning directory text file");
  long up_to_date = 0;
  for (const auto& f : release_files) up_to_date += f.back().up_to_date;
  std::fprintf(stderr, "result %d, files %zu, up to date %ld, to download %.0f KB\n", r,
               release_files.size(), up_to_date, static_cast<double>(stg.down_kb_req));
  return r == 3 && up_to_date == static_cast<long>(release_files.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 5) return make(argv[2], std::atol(argv[3]), std::atoll(argv[4]));
  if (mode == "scan" && argc == 4) return scan(argv[2], argv[3]);
  std::fprintf(stderr, "usage: scan_bench make DIR COUNT BYTES | scan LIST DEST\n");
  return 2;
}
