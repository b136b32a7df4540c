// A folder shared by a death test and the process that runs its statement
// when that process is a new one (death_test_style "threadsafe"): the new
// process runs the test body again from the start, so it must find the
// folder of the test that started it instead of making one of its own. The
// test makes it and names it to the new process through an environment
// variable; it is removed, and the variable unset, when the test's object
// goes.
#pragma once
#include <memory>
#include <string>

#include "support/temp_dir.h"

class death_test_dir {
 public:
  // `env_name`: the variable that carries the folder; one per test.
  explicit death_test_dir(const char* env_name);
  ~death_test_dir();
  death_test_dir(const death_test_dir&) = delete;
  death_test_dir& operator=(const death_test_dir&) = delete;

  // The folder, ending in '/'.
  const std::string& path() const { return path_; }

 private:
  std::string env_name_;
  std::unique_ptr<temp_dir> own_;  // only in the test that made it
  std::string path_;
};
