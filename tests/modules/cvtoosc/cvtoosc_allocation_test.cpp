// Rendering CV To OSC allocates nothing on the audio thread while levels are queued for sending.
#include <gtest/gtest.h>

#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(CVToOSCAllocation, RenderingAllocatesNothing) {
  testsupport::ModuleInstance instance("cvtoosc", 48000, 256);
  const testsupport::ParameterSetting settings[] = {
      {"Enable L", 1}, {"Enable R", 1}, {"Threshold L", 0}, {"Max Rate R", 10}, {"Enable L", 0}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings,
                                    testsupport::SlicingNotes());
}

}  // namespace
