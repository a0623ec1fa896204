// Rendering the DC module allocates nothing on the audio thread: every allocation of this binary
// is counted around the host's render calls, after a warm-up block.
#include <gtest/gtest.h>

#include <vector>

#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(DCAllocation, RenderingAllocatesNothing) {
  testsupport::ModuleInstance instance("dc", 48000, 256);
  const testsupport::ParameterSetting settings[] = {
      {"Output Positive L", 1},     {"Smoothing L", 20},  {"Input Multiply R", 1},
      {"Output Symmetric R", -0.5}, {"Smoothing R", -20}, {"Smoothing L", 0}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings,
                                    testsupport::SlicingNotes());
}

}  // namespace
