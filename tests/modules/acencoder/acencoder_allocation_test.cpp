// Rendering the AC Encoder allocates nothing on the audio thread: every allocation of this binary
// is counted around the host's render calls, after a warm-up block.
#include <gtest/gtest.h>

#include <vector>

#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(ACEncoderAllocation, RenderingAllocatesNothing) {
  testsupport::ModuleInstance instance("acencoder", 48000, 256);
  const testsupport::ParameterSetting settings[] = {{"Enable L", 1},
                                                    {"Input Polarity L", 1},
                                                    {"Enable R", 1},
                                                    {"Min Output Level R", 0.8},
                                                    {"Max Output Level R", 0.3},
                                                    {"Enable L", 0}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings,
                                    testsupport::SlicingNotes());
}

}  // namespace
