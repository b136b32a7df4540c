// Builds small zip archives for tests: files with a mode, or symbolic links
// (the entry's data is the link target), as a Unix zip tool stores them.
#pragma once
#include <string>
#include <vector>

struct zip_entry {
  std::string name;
  std::string data;
  unsigned mode = 0644;
  bool link = false;
};

// Writes the archive; false when it could not be written.
bool make_zip(const std::string& path, const std::vector<zip_entry>& entries);
// The MD5 signature text of `bytes`.
std::string md5_of(const std::string& bytes);
