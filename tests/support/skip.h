// Skipping a test that cannot run here: a peer program (jackd, liblo's tools, zenity, Ardour) that
// is missing or would not start, or a condition the test could not bring about. Where a developer
// may lack a peer the test is skipped, and the binary ends with ctest's skip code so that the
// summary lists it as skipped (tests/support/test_main.cpp); in CI (CI=true), which installs every
// peer (scripts/install-deps.sh --test), it fails instead.
//
//   if (!server.Failure().empty()) MIRELOCK_SKIP() << "no JACK server: " << server.Failure();
//
// Like GTEST_SKIP it returns from the function it is used in (a test body or SetUp).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testsupport {

inline bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace testsupport

#define MIRELOCK_SKIP()                                                                      \
  return GTEST_MESSAGE_(::testsupport::InCI() ? "Failed: a test skipped under CI=true" : "", \
                        ::testsupport::InCI() ? ::testing::TestPartResult::kFatalFailure     \
                                              : ::testing::TestPartResult::kSkip)
