// Rendering the Function module allocates nothing on the audio thread: every allocation of this
// binary is counted around the host's render calls, after a warm-up block.
#include <gtest/gtest.h>

#include <vector>

#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(FunctionAllocation, RenderingAllocatesNothing) {
  testsupport::ModuleInstance instance("Function", 48000, 256);
  const testsupport::ParameterSetting settings[] = {
      {"Enable L", 1},   {"Function L", 1}, {"Enable R", 1}, {"Function R", 2},
      {"Function L", 3}, {"Function R", 0}, {"Enable L", 0}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings,
                                    testsupport::SlicingNotes());
}

}  // namespace
