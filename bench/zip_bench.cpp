// Zip extraction benchmark driver.
//   zip_bench pack OUT_FOLDER FILE...    one archive per file (file_to_zip)
//   zip_bench unpack OUT_FOLDER ZIP...   zip_to_file of every archive; prints seconds
//   zip_bench peak OUT_FOLDER ZIP        unpacks one archive, then prints the
//                                        process's peak memory figures
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/io_errors.h"
#include "foundation/io_zip.h"
#include "installer/qz_types.h"

namespace {

std::string base_name(const std::string& p) {
  const size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// A field of /proc/self/status in kilobytes, or -1.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::stol(line.substr(n + 1));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  g_case_sensitive = 0;  // the paths are exact; no case correction needed
  if (argc < 4) {
    std::fprintf(stderr, "usage: zip_bench pack|unpack|peak FOLDER FILE...\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::string folder = argv[2];
  if (folder.back() != '/') folder += '/';

  if (mode == "pack") {
    for (int i = 3; i < argc; ++i) {
      const int rc = file_to_zip(argv[i], folder + base_name(argv[i]) + ".zip");
      if (rc != 0) {
        std::fprintf(stderr, "file_to_zip %s: %d\n", argv[i], rc);
        return 1;
      }
    }
    return 0;
  }

  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 3; i < argc; ++i) {
    const int rc = zip_to_file(argv[i], folder, nullptr, 0);
    if (rc != 0) {
      std::fprintf(stderr, "zip_to_file %s: %d (%s)\n", argv[i], rc, error_str(rc).c_str());
      return 1;
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  if (mode == "peak") {
    const long hwm = status_kb("VmHWM"), anon = status_kb("RssAnon"), file = status_kb("RssFile");
    std::printf("extract %.3f s; peak resident %ld KiB (VmHWM), now anonymous %ld KiB, file-backed %ld KiB\n",
                secs, hwm, anon, file);
    std::printf("peak anonymous memory at most %.1f MB (VmHWM - RssFile; limit 64 MB)\n",
                static_cast<double>(hwm - file) * 1024.0 / 1e6);
    return 0;
  }
  std::printf("%.3f\n", secs);
  return 0;
}
