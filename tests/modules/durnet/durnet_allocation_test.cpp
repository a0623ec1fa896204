// Rendering the Durnet combiner allocates nothing on the audio thread: every allocation of this
// binary is counted around the host's render calls, after a warm-up block, across the settings
// that change its path (filters, SMUX Proof, Adaptive Mode, thru, targets, test patterns) and
// MIDI-cut slices.
#include <gtest/gtest.h>

#include <vector>

#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(DurnetAllocation, RenderingAllocatesNothing) {
  testsupport::ModuleInstance instance("durnetcombiner", 48000, 256);
  const testsupport::ParameterSetting settings[] = {
      {"Filter 1", 1},           {"Filter 3", 1},      {"SMUX Proof", 1},  {"Target Hardware", 1},
      {"Target Channel", 5},     {"Input Thru", 3},    {"Test Signal", 2}, {"Test Signal", 0},
      {"Interface Category", 1}, {"Adaptive Mode", 0}, {"Input Thru", 4}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings,
                                    testsupport::SlicingNotes());
}

}  // namespace
