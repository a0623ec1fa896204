// The Sync module as the host sees it: its parameters, texts and names, the transport stopping
// under it, blocks cut into slices by MIDI, and the hardware frame in the display block.
#include "modules/sync/sync_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/module_host.h"
#include "sync_fixture.h"

namespace {

using namespace QvrlMirelockSync;
using synctest::HighLength;
using synctest::RisingEdges;
using testsupport::ParameterRow;

// Each test gets a host running the sync module at 48000 Hz; with DINsync Type 24ppqn, the
// expectations below place a clock every 1000 samples, i.e. one quarter per 24000 samples.
class SyncHost : public testsupport::ModuleHostTest {
 protected:
  SyncHost() : ModuleHostTest("sync", 48000, 512) {}
};

// The 55 choices shared by Clock Output and Run Output: index 0 is "Off", 1 to 6 are single
// outputs, and 7 to 54 are gate pairs with the second number running fastest, so index 7 is "Gates
// 1/1" and 54 is "Gates 6/8", matching the table's maximum of 54.
std::vector<std::string> OutputNames() {
  std::vector<std::string> names = {"Off"};
  for (int n = 1; n <= 6; ++n) names.push_back("Output " + std::to_string(n));
  for (int a = 1; a <= 6; ++a) {
    for (int b = 1; b <= 8; ++b) {
      names.push_back("Gates " + std::to_string(a) + "/" + std::to_string(b));
    }
  }
  return names;
}

TEST_F(SyncHost, ParametersAreTheModulesTable) {
  constexpr uint32_t kIndexed = kParameterUnitIndexed;
  constexpr uint32_t kBoolean = kParameterUnitBoolean;
  constexpr uint32_t kGeneric = kParameterUnitGeneric;
  constexpr uint32_t kMs = kParameterUnitMilliseconds;
  const std::vector<std::string> outputs = OutputNames();
  const ParameterRow expected[] = {
      {"DINsync Type", kIndexed, 0, 3, 3, {"Off", "24ppqn", "48ppqn", "Custom"}},
      {"Clock Output", kIndexed, 0, 54, 1, outputs},
      {"Run Output", kIndexed, 0, 54, 2, outputs},
      {"Swing", kParameterUnitPercent, 0, 100, 50, {}},
      {"Swing Type", kIndexed, 0, 1, 0, {"16", "8"}},
      {"Offset", kMs, -100, 100, 0, {}},
      {"PPQN", kIndexed, 1, 96, 1, {}},
      {"Divisor", kIndexed, 0, 6, 0, {"1", "/2", "/4", "/8", "/16", "/32", "/64"}},
      {"1st Delay", kBoolean, 0, 1, 0, {}},
      {"Clock Low", kGeneric, -1, 1, 0, {}},
      {"Clock High", kGeneric, -1, 1, 1, {}},
      {"Run Low", kGeneric, -1, 1, 0, {}},
      {"Run High", kGeneric, -1, 1, 1, {}},
      {"Trigger Length", kMs, 0, 100, 0, {}},
      {"OSC Port Offset", kIndexed, 0, 100, 0, {}},
      {"QV Hardware Mode", kIndexed, 0, 2, 0, {"Off", "Kavlan", "Vintor"}},
      {"Multiplier", kIndexed, 1, 96, 1, {}},
      {"Mute Clocks", kBoolean, 0, 1, 0, {}},
      {"Interface Category", kIndexed, 0, 1, 0, {"Cat A", "Cat B"}},
      {"Run Signal Type", kIndexed, 0, 3, 0, {"Run", "Start", "Start/Stop", "Stop"}},
      {"Skip First Clock", kBoolean, 0, 1, 0, {}},
      {"Run Trigger Length", kMs, 0, 100, 5, {}},
      {"Run Beat Divisor", kIndexed, 0, 2, 2, {"1/1", "1/2", "1/4"}},
      {"Run Beats", kParameterUnitBeats, 0, 128, 0, {}},
      {"Enable FSK", kBoolean, 0, 1, 0, {}},
  };
  // A parameter added to the module without a row here fails at this point, before any row is
  // compared.
  ASSERT_EQ(std::size(expected), kSyncParameterCount);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectParameterTable(
      Module(), kParameterTable, host_->Parameters(), expected, {13, 14, 23}));
  EXPECT_EQ(Text("Trigger Length", 0), "Off");
  EXPECT_NE(Text("Trigger Length", 0.5), "Off");
  EXPECT_EQ(Text("Run Beats", 0), "Off");
  EXPECT_STREQ(Module().GetModuleName(), "Mirelock Sync");
  EXPECT_STREQ(Module().GetGUIScriptName(), "gui_sync.lua");
  // Counting rows of the expected table from 0, OSC Port Offset is row 14 and Interface Category
  // row 18; the layout must name those indices.
  EXPECT_EQ(Module().Layout().oscPortParameter, 14);
  EXPECT_EQ(Module().Layout().interfaceCategoryParameter, 18);
}

// Run Trigger Length 5 ms at 48000 Hz gives 240 samples, so both the start pulse at 0 and the stop
// pulse at 30000 last 240; the last clock of the 30 played blocks rises at 29000 and none follow
// the stop.
TEST_F(SyncHost, StoppingTheTransportEndsTheClockAndPulsesTheRunOutput) {
  host_->SetParameter("DINsync Type", 1);
  host_->SetParameter("Run Signal Type", kRunSignalStartStop);
  host_->SetParameter("Run Trigger Length", 5);
  std::vector<std::vector<float>> out = host_->Render({}, 30000, 500);
  host::TransportState stopped = host_->Transport();
  stopped.playing = false;
  host_->SetTransport(stopped);
  const std::vector<std::vector<float>> after = host_->Render({}, 10000, 500);
  // Joining both renders lets edge positions count from the first sample, so the stop pulse
  // appears at 30000.
  for (size_t c = 0; c < 2; ++c) out[c].insert(out[c].end(), after[c].begin(), after[c].end());
  EXPECT_EQ(RisingEdges(out[1]), (std::vector<int64_t>{0, 30000}));
  EXPECT_EQ(HighLength(out[1], 0), 240);
  EXPECT_EQ(HighLength(out[1], 30000), 240);
  EXPECT_EQ(RisingEdges(out[0]).back(), 29000);
}

// Two hosts with identical settings render the same 24000 samples, one of them also given note-on
// packets at the listed sample offsets; the outputs must match sample for sample, and swing 58
// moves clocks off the plain grid so a slice boundary that shifted any clock would show.
TEST_F(SyncHost, MidiThatCutsBlocksIntoSlicesMovesNoClock) {
  host_->SetParameter("DINsync Type", 1);
  host_->SetParameter("Swing", 58);
  const std::vector<std::vector<float>> plain = host_->Render({}, 24000, 512);

  const std::unique_ptr<host::HostInstance> other = NewHost();
  other->SetParameter("DINsync Type", 1);
  other->SetParameter("Swing", 58);
  const std::vector<host::TimedMidiPacket> notes =
      testsupport::MidiAt({100, 333, 700, 1800, 5000, 5001, 13000, 20000}, 0x90, 60, 100);
  const std::vector<std::vector<float>> sliced = other->Render({}, 24000, 512, notes);
  // 24000 samples at 1000 per clock must hold 24 clocks, which keeps two silent renders from
  // passing the comparison as equal.
  ASSERT_EQ(RisingEdges(plain[0]).size(), 24u);
  EXPECT_EQ(sliced, plain);
}

// 200 samples in blocks of 100 stop while the first clock is still high, so the last frame holds
// the clock byte at 255 and the run byte at 128.
TEST_F(SyncHost, TheDisplayBlockShowsTheLastExpanderFrame) {
  host_->SetParameter("DINsync Type", 1);
  host_->SetParameter("QV Hardware Mode", kHardwareKavlan);
  host_->SetParameter("Clock Output", 1);  // byte 0
  host_->SetParameter("Run Output", 6);    // the fifth byte, split across both words
  host_->SetParameter("Run High", 0.5);    // 128
  host_->Render({}, 200, 100);             // the first clock is high for 500 samples
  const ModuleDisplayBlock& display = *Module().GetDisplayBlock();
  const uint8_t expected[6] = {255, 0, 0, 0, 128, 0};
  // The frame's six bytes are read from offset 40 of the display block, one byte per index.
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(display.LoadU8(40 + k), expected[k]) << k;
}

}  // namespace
