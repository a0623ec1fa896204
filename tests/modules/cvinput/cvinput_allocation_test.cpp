// Rendering the CV Input allocates nothing on the audio thread: every allocation of this binary
// is counted around the host's render calls, after a warm-up block.
#include <gtest/gtest.h>

#include <vector>

#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(CVInputAllocation, RenderingAllocatesNothing) {
  testsupport::ModuleInstance instance("cvinput", 48000, 256);
  // Every mode, and every setting that recomputes the low-pass or the loop.
  const testsupport::ParameterSetting settings[] = {
      {"Mode L", 2},       {"Mode R", 1},      {"Ordel Filter Freq", 0.2}, {"Ordel Centre", 16500},
      {"Ordel Tau 1", 20}, {"Ordel Tau 2", 5}, {"Smoothing L", 3},         {"Bipolar R", 1},
      {"Mode R", 0},       {"Mode L", 1}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings,
                                    testsupport::SlicingNotes());
}

}  // namespace
