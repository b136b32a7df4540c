// Benchmark helper for bench/list_memory_bench.sh.
//
//   list_memory_bench make LIST COUNT SHAPE   writes a directory list of
//                                             COUNT FILE lines to LIST
//   list_memory_bench read LIST DEST          reads LIST and compares it with
//                                             the folder DEST as the installer
//                                             does, then prints the peak
//                                             resident memory of the process
//
// Shapes:
//   realistic  DIR lines for folders of 20 to 80 files, paths of 40 to 80
//              characters, MD5 signatures
//   long-path  one DIR line of 440 characters and short names, so every
//              path is close to the 499 characters a path may have
//   long-folders  as long-path, each file in a folder of its own
// (Signatures longer than an MD5 digest make a damaged list, so paths are
// what a list at the limit can make a reader keep most of.)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/utils.h"
#include "installer/qz_types.h"

namespace {

uint64_t g_state = 0x9e3779b97f4a7c15ull;
uint64_t next_random() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return g_state;
}

std::string hex_md5() {
  static const char digits[] = "0123456789abcdef";
  std::string s(32, '0');
  for (char& c : s) c = digits[next_random() % 16];
  return s;
}

// A name of `len` letters and digits.
std::string word(size_t len) {
  static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  std::string s(len, 'a');
  for (char& c : s) c = chars[next_random() % (sizeof chars - 1)];
  return s;
}

int make(const std::string& list, long count, const std::string& shape) {
  std::ofstream out(list, std::ios::binary);
  out << "I\n840 version\nINSTALLER\n";
  if (shape == "realistic") {
    long written = 0;
    for (long folder = 0; written < count; ++folder) {
      // Velkaro/<area>/<set>/ : 25 to 40 characters.
      const std::string dir = "Velkaro/" + word(6 + next_random() % 8) + "/" +
                              word(6 + next_random() % 8) + std::to_string(folder) + "/";
      out << "DIR " << dir << "\n";
      const long files = 20 + static_cast<long>(next_random() % 61);
      for (long f = 0; f < files && written < count; ++f, ++written) {
        // The whole path: 40 to 80 characters, the name ending in its number.
        const std::string number = std::to_string(f) + ".dat";
        const size_t len = 40 + next_random() % 41;
        const size_t fixed = dir.size() + number.size();
        out << "FILE 0 " << next_random() % 7 << " 0 " << next_random() % 5000 << " "
            << next_random() % 9000 << " " << hex_md5() << " "
            << word(len > fixed ? len - fixed : 1) << number << "\n";
      }
    }
  } else if (shape == "long-path" || shape == "long-folders") {
    std::string dir = "Velkaro/";
    while (dir.size() < 440) dir += word(30) + "/";
    dir.resize(440);
    dir += "/";
    out << "DIR " << dir << "\n";
    const std::string sig = hex_md5();
    const char* below = shape == "long-folders" ? "/x" : "";
    for (long f = 0; f < count; ++f) out << "FILE 0 0 0 1 1 " << sig << " " << f << below << "\n";
  } else {
    std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
    return 2;
  }
  return out.good() ? 0 : 1;
}

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

int read(const std::string& list, const std::string& dest) {
  dest_dir_path = dest;
  if (dest_dir_path.back() != '/') dest_dir_path += '/';
  stg.download_os = kOsLinuxGeneric;
  const long before = status_kb("VmHWM");
  const auto t0 = std::chrono::steady_clock::now();
  dir_refusal refusal;
  const int r = read_directory(list, "Scanning directory text file", &refusal);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("result %d (refusal %d), files %zu, %.2f s, peak resident %ld KiB (%.0f MB), "
              "before reading %ld KiB\n",
              r, refusal.why, release_files.size(), s, status_kb("VmHWM"),
              static_cast<double>(status_kb("VmHWM")) * 1024 / 1e6, before);
  return r == 3 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 5) return make(argv[2], std::atol(argv[3]), argv[4]);
  if (mode == "read" && argc == 4) return read(argv[2], argv[3]);
  std::fprintf(stderr, "usage: list_memory_bench make LIST COUNT SHAPE | read LIST DEST\n");
  return 2;
}
