// The entry of every test program. The tests run with a home folder and a
// temporary folder of their own under the build folder, and the program's
// globals are recorded as a fresh process holds them before any test runs,
// for program_state_guard to go back to.
#include <gtest/gtest.h>

#include "support/program_state.h"
#include "support/test_env.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  record_program_start_state();
  private_test_env env;
  return RUN_ALL_TESTS();
}
