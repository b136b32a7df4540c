// Signs every file named on the command line with calc_file_md5 and prints
// the time taken. With "-o FILE" the signatures are written to FILE in the
// form md5sum prints, so the script can compare them.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "installer/qz_types.h"

int main(int argc, char** argv) {
  g_case_sensitive = 0;  // the paths are exact; no case correction needed
  std::vector<std::string> files;
  std::string listing;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-o" && i + 1 < argc)
      listing = argv[++i];
    else
      files.push_back(a);
  }
  std::ofstream out;
  if (!listing.empty()) out.open(listing);

  const auto t0 = std::chrono::steady_clock::now();
  int failures = 0;
  std::vector<std::string> sums(files.size());
  for (size_t i = 0; i < files.size(); ++i)
    if (calc_file_md5(files[i], sums[i]) != 0) ++failures;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  if (out)
    for (size_t i = 0; i < files.size(); ++i) out << sums[i] << "  " << files[i] << "\n";
  std::printf("%.3f\n", secs);
  return failures ? 1 : 0;
}
