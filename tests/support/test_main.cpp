// The entry of every test program. The tests run with a home folder and a
// temporary folder of their own under the build folder.
#include <gtest/gtest.h>

#include "support/test_env.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  private_test_env env;
  return RUN_ALL_TESTS();
}
