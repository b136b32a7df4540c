// A private temporary folder for one test, removed with its content.
#pragma once
#include <string>

class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  // The folder, ending in '/'.
  const std::string& path() const { return path_; }
  // path() + rel.
  std::string operator/(const std::string& rel) const { return path_ + rel; }

 private:
  std::string path_;
};

// Writes `bytes` to `path` (creating missing folders); reads a whole file.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// A user id that no account has: what another user's files are given.
unsigned stranger_uid();
// Makes the link `path` to `target` and gives it to stranger_uid(), as if
// another user had made it. False when links cannot be given away here
// (only root may), and then no link is left; tests skip such cases.
bool foreign_symlink(const std::string& target, const std::string& path);
