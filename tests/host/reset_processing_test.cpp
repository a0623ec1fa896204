// A host's reset between runs (an LV2 activate after deactivate) on the real modules: their own
// Reset sets more than the signal back, but what the user gave an instance beyond its
// parameters stays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/module_host.h"

namespace {

TEST(ResetProcessingTest, TheUsersTextsAndTheSavedStateStay) {
  for (const char* module : {"cvtoosc", "learner"}) {
    SCOPED_TRACE(module);
    testsupport::ModuleInstance instance(module);
    const char target[] = "127.0.0.1:9123";
    ASSERT_EQ(instance.Module().SetPropertyAndNotify(kPropertyOSCTarget, target, sizeof target), 0);
    const std::vector<std::byte> before = instance.Host().SaveState();
    instance.Host().ResetProcessing();
    char now[64] = {};
    ASSERT_EQ(instance.Module().GetProperty(kPropertyOSCTarget, 0, 0, now, sizeof now), 0);
    EXPECT_STREQ(now, target);
    EXPECT_EQ(instance.Host().SaveState(), before);
  }
}

}  // namespace
