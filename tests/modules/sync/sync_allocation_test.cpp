// Rendering the Sync module allocates nothing on the audio thread: every allocation of this
// binary is counted around the host's render calls, after a warm-up block, through each output
// mode, swing, loops and a stop of the transport.
#include <gtest/gtest.h>

#include <vector>

#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(SyncAllocation, RenderingAllocatesNothing) {
  testsupport::ModuleInstance instance("sync", 48000, 2048);
  host::TransportState looping = instance.Host().Transport();
  looping.looping = true;
  looping.loopStart = 0.0;
  looping.loopEnd = 0.25;
  instance.Host().SetTransport(looping);
  const testsupport::ParameterSetting settings[] = {
      {"DINsync Type", 1},     {"Swing", 64},        {"Trigger Length", 2},
      {"Run Signal Type", 2},  {"Run Beats", 1},     {"Skip First Clock", 1},
      {"1st Delay", 1},        {"Enable FSK", 1},    {"Clock Output", 2},
      {"QV Hardware Mode", 1}, {"Clock Output", 17}, {"QV Hardware Mode", 2},
      {"Clock Output", 3},     {"Enable FSK", 0},    {"Interface Category", 1},
      {"DINsync Type", 0}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings,
                                    testsupport::SlicingNotes());
  looping.playing = false;
  instance.Host().SetTransport(looping);
  const testsupport::ParameterSetting stop[] = {{"DINsync Type", 2}};
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), stop,
                                    testsupport::SlicingNotes());
}

}  // namespace
