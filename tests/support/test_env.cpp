#include "support/test_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The test program's own path; "" when it cannot be read.
std::string own_program() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Set in the environment of a test program once its private folders are in
// place; a program started from it inherits them instead of making its own.
constexpr const char* kInheritedEnv = "VELKARO_TEST_ENV";

}  // namespace

std::string build_folder() {
  std::string exe = own_program();
  if (exe.empty()) return "";
  exe = exe.substr(0, exe.rfind('/'));       // the test program's folder
  return exe.substr(0, exe.rfind('/') + 1);  // its parent, with the '/'
}

std::string tests_source_folder() { return VELKARO_TESTS_SOURCE_DIR "/"; }

private_test_env::private_test_env() {
  if (const char* inherited = std::getenv(kInheritedEnv); inherited && *inherited) return;
  const std::string build = build_folder();
  if (build.empty()) throw std::runtime_error("the build folder of the test program is unknown");
  const std::string base = build + "test-env";
  std::error_code ec;
  fs::create_directories(base, ec);
  // Named after the program, so that what a killed run left is told apart.
  std::vector<char> tmpl(base.begin(), base.end());
  const std::string leaf = "/" + fs::path(own_program()).filename().string() + "-XXXXXX";
  tmpl.insert(tmpl.end(), leaf.begin(), leaf.end());
  tmpl.push_back('\0');
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder in " + base);
  root_ = std::string(tmpl.data()) + "/";
  const std::string home = root_ + "home", tmp = root_ + "tmp";
  if (mkdir(home.c_str(), 0700) != 0 || mkdir(tmp.c_str(), 0700) != 0)
    throw std::runtime_error("cannot make the private folders in " + root_);
  setenv("HOME", home.c_str(), 1);
  setenv("TMPDIR", tmp.c_str(), 1);
  setenv(kInheritedEnv, root_.c_str(), 1);
}

private_test_env::~private_test_env() {
  if (root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
}

env_guard::env_guard(const char* name) : name_(name) {
  const char* v = std::getenv(name);
  had_ = v != nullptr;
  if (had_) value_ = v;
}

env_guard::env_guard(const char* name, const char* value) : env_guard(name) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

env_guard::~env_guard() {
  if (had_)
    setenv(name_.c_str(), value_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}
