// Download speed of the polled HTTP client against a local web server,
// polled in a tight loop as the download scheduler polls its slots.
//   http_bench PORT DEST_DIR PATH...
// Fetches every PATH at once (one slot each, at most six) through the proxy
// 127.0.0.1:PORT into DEST_DIR and prints the seconds taken and the bytes
// written. Exit status 0 only when every transfer answered 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/http.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 9) {
    std::fprintf(stderr, "usage: %s PORT DEST_DIR PATH...\n", argv[0]);
    return 2;
  }
  http.proxy_host = "127.0.0.1";
  http.proxy_port_int = std::atoi(argv[1]);
  const std::string dest_dir = std::string(argv[2]) + "/";
  std::vector<std::string> paths(argv + 3, argv + argc);
  std::vector<int> result(paths.size(), 0);
  std::vector<long long> bytes(paths.size(), 0);

  const auto start = std::chrono::steady_clock::now();
  size_t open = paths.size();
  while (open > 0) {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (result[i] != 0) continue;
      const int slot = static_cast<int>(i);
      if (http.slot[slot]) bytes[i] = http.slot[slot]->bytes_written;
      const std::string name = paths[i].substr(paths[i].find_last_of('/') + 1);
      result[i] = http.net_check(slot, "bench.example", paths[i], dest_dir + name);
      if (result[i] != 0) --open;
    }
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int failed = 0;
  for (size_t i = 0; i < paths.size(); ++i)
    if (result[i] != 1) {
      std::fprintf(stderr, "%s: answer %d\n", paths[i].c_str(), result[i]);
      ++failed;
    }
  std::printf("%.3f s\n", secs);
  return failed ? 1 : 0;
}
