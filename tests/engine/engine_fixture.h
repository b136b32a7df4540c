// Shared set-up of the install-engine tests: the program's start state, a
// private installation folder, and helpers to write lists and sign files.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "engine/release_files.h"
#include "engine/utils.h"
#include "foundation/md5.h"
#include "installer/qz_types.h"
#include "support/alert_capture.h"
#include "support/program_state.h"
#include "support/temp_dir.h"

class EngineTest : public program_test {
 protected:
  void SetUp() override {
    stg.download_os = kOsLinuxGeneric;
    dest_dir_path = dest.path();
  }

  // A directory list with the given header lines and body.
  std::string write_list(const std::string& body, const std::string& header = "I\n840\nINSTALLER\n") {
    const std::string path = lists / "directory.txt";
    write_file(path, header + body);
    return path;
  }

  static std::string sig_of(const std::string& path) {
    std::string s = "NONE";
    calc_file_md5(path, s);
    return s;
  }

  temp_dir dest;   // the installation folder
  temp_dir lists;  // where the lists are written
};

// One FILE line.
inline std::string file_line(int kind, int os, const std::string& sig, const std::string& name,
                             int zip_kb = 1, int disk_kb = 2) {
  return "FILE " + std::to_string(kind) + " " + std::to_string(os) + " 0 " +
         std::to_string(zip_kb) + " " + std::to_string(disk_kb) + " " + sig + " " + name + "\n";
}
