#include "support/death_test_dir.h"

#include <cstdlib>

death_test_dir::death_test_dir(const char* env_name) : env_name_(env_name) {
  if (const char* inherited = std::getenv(env_name); inherited && *inherited) {
    // The new process: it ends by the death test's own end and must not
    // leave a folder of its own behind.
    path_ = inherited;
    return;
  }
  own_ = std::make_unique<temp_dir>();
  path_ = own_->path();
  setenv(env_name, path_.c_str(), 1);
}

death_test_dir::~death_test_dir() {
  if (own_) unsetenv(env_name_.c_str());
}
