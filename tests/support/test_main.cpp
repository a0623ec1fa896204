// The main of every test binary.
#include <gtest/gtest.h>

#include <cstdlib>

// ctest's skip code (SKIP_RETURN_CODE in mirelock_add_test).
constexpr int kSkipped = 77;

int main(int argc, char** argv) {
  // Nobody answers a dialog during a test, whoever starts the binary: the dialog service of this
  // process and of every program it starts answers from a script (platform/ui/dialog_service.h).
  ::setenv("MIRELOCK_TEST_MODE", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  // A binary with a skipped test and no failure shows as skipped in ctest's summary; a failure
  // beside the skip still shows as a failure (matching the output for "[  SKIPPED ]" would hide
  // it).
  if (failed == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return kSkipped;
  return failed;
}
