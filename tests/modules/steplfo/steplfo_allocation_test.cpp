// The Step LFO's whole render road — MIDI resets, trigger and reset inputs, swing, the randomiser
// and its register edits, and the steps written into the host parameters from the audio thread —
// allocates nothing and takes no lock once it runs, with MIDI handlers in its scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/steplfo/steplfo_core.h"
#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(StepLfoAllocationTest, RenderingRandomisingAndCommittingAllocateNothing) {
  testsupport::ModuleInstance instance("steplfo", 48000, 512);
  host::HostInstance& lfo = instance.Host();
  QvrlMirelockBase& module = instance.Module();
  for (const char* side : {" L", " R"}) {
    const std::string s = side;
    lfo.SetParameter("Random Enable" + s, 1);
    lfo.SetParameter("Randomness" + s, -0.3);
    lfo.SetParameter("Interpolation" + s, 1);
    lfo.SetParameter("Reset By Note" + s, 2);
    lfo.SetParameter("DAC Bit 3" + s, 0.5);
  }
  // 200 steps a second on both sides: L one per trigger, R freely with a reset now and then.
  lfo.SetParameter("Sync L", 4);  // Trig Free
  lfo.SetParameter("Speed Multiplier L", 2);
  lfo.SetParameter("Speed L", 20);
  lfo.SetParameter("Trigger Input L", 3);
  lfo.SetParameter("Reset Input R", 4);
  lfo.SetParameter("Sync R", 0);
  lfo.SetParameter("Speed Multiplier R", 2);
  lfo.SetParameter("Speed R", 20);
  lfo.SetParameter("Swing R", 66);
  lfo.SetParameter("Smoothing L", 2);
  lfo.SetParameter("Smoothing R", -2);
  lfo.SetParameter("DAC Enable R", 1);
  lfo.SetParameter("DAC Scale Mode R", 2);

  std::vector<std::vector<float>> in(6, std::vector<float>(512, 0.0f));
  for (int i = 0; i < 512; i += 256) in[2][static_cast<size_t>(i)] = 1.0f;
  in[3][500] = 1.0f;
  std::vector<std::vector<float>> out(2, std::vector<float>(512));
  std::vector<float*> inputs;
  for (auto& c : in) inputs.push_back(c.data());
  float* outputs[2] = {out[0].data(), out[1].data()};
  const std::vector<hostapi::MidiPacket> midi = testsupport::SlicingNotes();
  const QvrlMirelockStepLFO::RegisterEdit edit{0, 2, QvrlMirelockStepLFO::kRegisterEditToggle};

  ASSERT_EQ(testsupport::AddMIDIHandlers(module), "");
  lfo.RenderBlock(inputs.data(), outputs, 512, midi);  // warm-up
  // The edits are queued off the audio thread, as the editor sends them.
  for (int k = 0; k < 8; ++k) {
    ASSERT_EQ(module.SetProperty(kPropertyRegisterEdit, 0, 0, &edit, sizeof edit), 0);
  }
  lfo.RenderBlock(inputs.data(), outputs, 512, midi);  // the queue's bytes are in place
  const std::vector<const void*> allowed = testsupport::AllowedLocks(module);
  int64_t count = 0;
  int64_t locks = 0;
  std::string locked;
  {
    const testsupport::RealTimeScope scope(allowed);
    for (int block = 0; block < 100; ++block) {
      lfo.RenderBlock(inputs.data(), outputs, block % 2 == 0 ? 512 : 77, midi);
    }
    count += scope.Allocations();
    locks += scope.Locks();
    locked += scope.Locked();
  }
  // Switching the randomisers off and stopping the transport write up to 192 step parameters
  // from the audio thread.
  host::TransportState transport = lfo.Transport();
  transport.playing = false;
  lfo.SetParameter("Random Enable L", 0);
  {
    const testsupport::RealTimeScope scope(allowed);
    lfo.RenderBlock(inputs.data(), outputs, 512, midi);
    count += scope.Allocations();
    locks += scope.Locks();
    locked += scope.Locked();
  }
  lfo.SetTransport(transport);
  {
    const testsupport::RealTimeScope scope(allowed);
    lfo.RenderBlock(inputs.data(), outputs, 512, midi);
    count += scope.Allocations();
    locks += scope.Locks();
    locked += scope.Locked();
  }
  EXPECT_EQ(count, 0);
  EXPECT_EQ(locks, 0) << locked;
  // The steps did reach the parameters.
  int written = 0;
  for (int32_t i = 43; i < 235; ++i) written += module.GetParameterValue(i) != 0.0f ? 1 : 0;
  EXPECT_GT(written, 0);
  EXPECT_TRUE(testsupport::AllocationCounterCounts());
  EXPECT_TRUE(testsupport::LockCounterCounts());
}

}  // namespace
