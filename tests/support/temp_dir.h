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
