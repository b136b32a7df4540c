// Shared set-up of the installer tests: a private home folder (HOME points
// at it for the test), clean installer state and a captured alert stream.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/release_files.h"
#include "foundation/http.h"
#include "installer/dest.h"
#include "installer/qz_types.h"
#include "support/alert_capture.h"
#include "support/program_state.h"
#include "support/temp_dir.h"

class InstallerTest : public program_test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    had_home_ = old != nullptr;
    if (old) old_home_ = old;
    setenv("HOME", home.path().c_str(), 1);
    stg = stg_struct{};
    installer_defaults();
    app_done = 0;
    ogl_inited = 0;
    dest_dir_path.clear();
    install_name = no_install_name;
    http.proxy_host.clear();
    http.proxy_port.clear();
    http.proxy_port_int = 0;
    release_files.clear();
  }
  void TearDown() override {
    if (had_home_)
      setenv("HOME", old_home_.c_str(), 1);
    else
      unsetenv("HOME");
    app_done = 0;
    dest_dir_path.clear();
    temp_path.clear();
    http.proxy_host.clear();
    http.proxy_port.clear();
    http.proxy_port_int = 0;
    release_files.clear();
  }

  temp_dir home;
  alert_capture alerts;

 private:
  bool had_home_ = false;
  std::string old_home_;
};
