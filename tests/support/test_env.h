// Where the tests run: the build folder, the tests' source folder, and the
// private home and temporary folders that every test program works in, so
// that no test, and no program a test starts, reads or writes the user's
// home folder or preferences or leaves anything in /tmp.
#pragma once
#include <string>

// The folder the build writes into (the parent of the test program's),
// ending in '/'; "" when it cannot be told.
std::string build_folder();
// The tests' source folder (tests/), ending in '/'. Fixed at build time, so
// that a test program finds its fixtures from any working folder.
std::string tests_source_folder();

// Points HOME and TMPDIR at two fresh folders of this process below
// <build>/test-env/ for the life of the object, and removes them with
// their content when it goes. A test program started by another one (a
// death test runs its own program again) finds VELKARO_TEST_ENV set and
// keeps the folders of the program that started it.
class private_test_env {
 public:
  private_test_env();
  ~private_test_env();
  private_test_env(const private_test_env&) = delete;
  private_test_env& operator=(const private_test_env&) = delete;

  // The folder holding home/ and tmp/, ending in '/'; "" in a program that
  // inherited its folders.
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Sets an environment variable (unsets it for a null value) for the life
// of the object and puts back what it was when the object goes.
class env_guard {
 public:
  env_guard(const char* name, const char* value);
  // Keeps the variable as it is; it is put back when the object goes.
  explicit env_guard(const char* name);
  ~env_guard();
  env_guard(const env_guard&) = delete;
  env_guard& operator=(const env_guard&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string value_;
};
