/*
 * Makes a unique folder under TMPDIR, or /tmp when that is unset or empty, and removes it
 * recursively on destruction, ignoring errors. It also has whole-file helpers and a way to make a
 * symlink owned by another user.
 */
#include "support/temp_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velkaro-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

temp_dir::~temp_dir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned stranger_uid() {
  static const unsigned uid = [] {
    unsigned u = 54321;
    while (getpwuid(static_cast<uid_t>(u))) ++u;
    return u;
  }();
  return uid;
}

bool foreign_symlink(const std::string& target, const std::string& path) {
  if (symlink(target.c_str(), path.c_str()) != 0) return false;
  if (lchown(path.c_str(), static_cast<uid_t>(stranger_uid()), static_cast<gid_t>(stranger_uid())) == 0)
    return true;
  // lchown succeeds only for root, so the link is removed on failure and nothing is left behind.
  unlink(path.c_str());
  return false;
}
