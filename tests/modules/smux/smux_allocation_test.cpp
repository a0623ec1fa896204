// Rendering the SMUX allocates nothing on the audio thread: every allocation of this binary
// is counted around the host's render calls, after a warm-up block.
#include <gtest/gtest.h>

#include <vector>

#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(SMUXAllocation, RenderingAllocatesNothing) {
  testsupport::ModuleInstance instance("smux", 48000, 256);
  const testsupport::ParameterSetting settings[] = {{"Flip L", 1}, {"Flip R", 1}, {"Flip L", 0}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings,
                                    testsupport::SlicingNotes());
}

}  // namespace
