// The main of every test binary.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Nobody answers a dialog during a test, whoever starts the binary: the dialog service of this
  // process and of every program it starts answers from a script (platform/ui/dialog_service.h).
  ::setenv("MIRELOCK_TEST_MODE", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
