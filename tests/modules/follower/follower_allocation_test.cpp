// Rendering the Follower allocates nothing on the audio thread, in every pitch and scale mode.
#include <gtest/gtest.h>

#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(FollowerAllocation, RenderingAllocatesNothing) {
  testsupport::ModuleInstance instance("follower", 48000, 512);
  const testsupport::ParameterSetting settings[] = {
      {"Input Source", 1}, {"Pitch Mode", 1},   {"V Scale Mode", 1},  {"Smoothing L", 20},
      {"Pitch Mode", 2},   {"V Scale Mode", 2}, {"Smoothing R", -20}, {"Env Gate", 0.5}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings,
                                    testsupport::SlicingNotes());
}

}  // namespace
