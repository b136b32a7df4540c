// Builds zip archives for tests with the zip layer's writer, including
// damaged and hostile ones: any name, any external attributes, and a
// recorded size or checksum that does not match the data.
#pragma once
#include <string>
#include <vector>

struct zip_entry {
  std::string name;
  std::string data;
  unsigned long external_attr = 0;  // upper 16 bits: the Unix mode
  bool deflate = true;              // false: stored
  bool made_on_unix = true;
  long long recorded_size = -1;     // -1: the data's size
  long long recorded_crc = -1;      // -1: the data's checksum
  int year = 2001, month = 1, day = 3, hour = 4, minute = 5, second = 6;  // month 0..11
};

// A regular file, a folder and a symbolic link entry as a Unix zip tool
// writes them.
zip_entry zip_file_entry(const std::string& name, const std::string& data, unsigned mode = 0644);
zip_entry zip_folder_entry(const std::string& name);
zip_entry zip_link_entry(const std::string& name, const std::string& target);

// Writes the archive; false when the writer failed.
bool build_zip(const std::string& path, const std::vector<zip_entry>& entries);

// Replaces every occurrence of `from` in the file by `to` (same length), to
// plant bytes the writer refuses, such as a NUL in a name.
void patch_file(const std::string& path, const std::string& from, const std::string& to);

// Every path below `root` (folders end in '/', links "-> target"), sorted:
// a snapshot to show that nothing changed outside a folder.
std::vector<std::string> tree_listing(const std::string& root);
