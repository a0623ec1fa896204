// The LV2 adapter in process, through lilv, against the reference host's own instance of the same
// module: MIDI at its frames, time:Position on its own port as the transport, runs longer than the
// host's block, unconnected optional ports, state through lilv's state API, and no allocation while
// running.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/au_base.h"
#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "host/core/plugin_library.h"
#include "lv2/port_layout.h"
#include "support/allocation_counter.h"
#include "support/lilv_host.h"
#include "support/module_host.h"
#include "support/temp_folder.h"

namespace {

constexpr double kRate = 48000;
constexpr const char* kStateKey = "urn:com.quorvel.mirelock:state";

// The reference: mirelock-host's instance code on the plug-in file, in this process.
class Reference {
 public:
  Reference() : library_(MIRELOCK_PLUGIN_PATH) { library_.Entry()(&collection_); }
  std::unique_ptr<host::HostInstance> Make(const std::string& moduleID, int32_t maxBlock) {
    const host::HostEffect* effect = collection_.FindEffect("com.quorvel.mirelock." + moduleID);
    if (effect == nullptr) throw std::runtime_error("no module " + moduleID);
    auto instance = std::make_unique<host::HostInstance>(*effect, kRate, maxBlock);
    return instance;
  }

 private:
  host::PluginLibrary library_;
  host::HostCollection collection_;
};

// A test signal per input channel.
float InputSample(size_t channel, int64_t frame) {
  return 0.6f * std::sin(0.013f * static_cast<float>(frame) * static_cast<float>(channel + 1));
}

// Renders `blocks` through the LV2 instance, filling its audio inputs with the test signal;
// `before` may add events for the block starting at its frame. Returns the outputs by channel.
std::vector<std::vector<float>> RenderLv2(
    lilvhost::Instance& lv2, const std::vector<uint32_t>& blocks,
    const std::function<void(lilvhost::Instance&, int64_t)>& before = {},
    bool skipOptional = false) {
  uint32_t largest = 0;
  for (uint32_t b : blocks) largest = std::max(largest, b);
  lv2.ConnectAudio(largest, skipOptional, skipOptional);
  std::vector<lilvhost::Port*> inputs = lv2.AudioPorts(true);
  std::vector<lilvhost::Port*> outputs = lv2.AudioPorts(false);
  std::vector<std::vector<float>> result(outputs.size());
  int64_t at = 0;
  for (uint32_t n : blocks) {
    for (size_t c = 0; c < inputs.size(); ++c) {
      for (uint32_t i = 0; i < n; ++i) inputs[c]->buffer[i] = InputSample(c, at + i);
    }
    if (before) before(lv2, at);
    lv2.Run(n);
    for (size_t c = 0; c < outputs.size(); ++c) {
      result[c].insert(result[c].end(), outputs[c]->buffer.begin(), outputs[c]->buffer.begin() + n);
    }
    at += n;
  }
  return result;
}

std::vector<std::vector<float>> RenderReference(
    host::HostInstance& reference, const std::vector<uint32_t>& blocks,
    const std::function<std::vector<hostapi::MidiPacket>(int64_t)>& midiAt = {},
    int64_t start = 0) {
  const host::ChannelLayout& layout = reference.Layout();
  uint32_t largest = 0;
  for (uint32_t b : blocks) largest = std::max(largest, b);
  std::vector<std::vector<float>> in(static_cast<size_t>(layout.Inputs()),
                                     std::vector<float>(largest));
  std::vector<std::vector<float>> out(static_cast<size_t>(layout.Outputs()),
                                      std::vector<float>(largest));
  std::vector<float*> inputs;
  std::vector<float*> outputs;
  for (auto& c : in) inputs.push_back(c.data());
  for (auto& c : out) outputs.push_back(c.data());
  std::vector<std::vector<float>> result(out.size());
  int64_t at = start;
  for (uint32_t n : blocks) {
    for (size_t c = 0; c < in.size(); ++c) {
      for (uint32_t i = 0; i < n; ++i) in[c][i] = InputSample(c, at + i);
    }
    const std::vector<hostapi::MidiPacket> midi =
        midiAt ? midiAt(at) : std::vector<hostapi::MidiPacket>{};
    reference.RenderBlock(inputs.data(), outputs.data(), static_cast<int32_t>(n), midi);
    for (size_t c = 0; c < out.size(); ++c) {
      result[c].insert(result[c].end(), out[c].begin(), out[c].begin() + n);
    }
    at += n;
  }
  return result;
}

host::TransportState NoTransport() {
  host::TransportState none;
  none.present = false;
  return none;
}

bool AnyNonZero(const std::vector<std::vector<float>>& channels) {
  for (const auto& c : channels) {
    for (float v : c) {
      if (v != 0.0f) return true;
    }
  }
  return false;
}

class Lv2InstanceTest : public ::testing::Test {
 protected:
  lilvhost::World world_{MIRELOCK_LV2_BUNDLE};
  Reference reference_;
};

TEST_F(Lv2InstanceTest, MidiNotesArriveAtTheirFrames) {
  lilvhost::Instance lv2(world_, lilvhost::PluginURI("trigger"), kRate, 512);
  auto ref = reference_.Make("trigger", 512);
  ref->SetTransport(NoTransport());
  // Note on in the first block, off in the third; the Gate output follows them to the frame.
  const auto lv2Events = [](lilvhost::Instance& i, int64_t at) {
    if (at == 0) i.AddMidi(100, {0x90, 60, 100});
    if (at == 1024) i.AddMidi(77, {0x80, 60, 0});
  };
  const auto refMidi = [](int64_t at) {
    std::vector<hostapi::MidiPacket> midi;
    if (at == 0) midi.push_back({100, 3, {0x90, 60, 100, 0}, 0});
    if (at == 1024) midi.push_back({77, 3, {0x80, 60, 0, 0}, 0});
    return midi;
  };
  const std::vector<uint32_t> blocks = {512, 512, 512, 512};
  const auto got = RenderLv2(lv2, blocks, lv2Events);
  const auto want = RenderReference(*ref, blocks, refMidi);
  ASSERT_TRUE(AnyNonZero(want));
  EXPECT_EQ(got, want);
  EXPECT_EQ(got[0][99], 0.0f);
  EXPECT_NE(got[0][100], 0.0f);
}

// A host that runs more frames than it said it would: the run is cut into blocks of its maximum,
// and the MIDI of the run lands in the right one.
TEST_F(Lv2InstanceTest, RunsLongerThanTheMaximumBlockAreCut) {
  lilvhost::Instance lv2(world_, lilvhost::PluginURI("trigger"), kRate, 64);
  auto ref = reference_.Make("trigger", 64);
  ref->SetTransport(NoTransport());
  const auto lv2Events = [](lilvhost::Instance& i, int64_t at) {
    if (at == 0) i.AddMidi(700, {0x90, 60, 100});
  };
  const auto refMidi = [](int64_t at) {
    std::vector<hostapi::MidiPacket> midi;
    if (at == 640) midi.push_back({60, 3, {0x90, 60, 100, 0}, 0});
    return midi;
  };
  const auto got = RenderLv2(lv2, {1000}, lv2Events);
  std::vector<uint32_t> refBlocks(15, 64);
  refBlocks.push_back(40);
  const auto want = RenderReference(*ref, refBlocks, refMidi);
  ASSERT_TRUE(AnyNonZero(want));
  EXPECT_EQ(got, want);
}

// time:Position becomes the transport: an LFO synced to the transport follows the host's bar and
// beat, and a new position inside a run takes effect at its frame.
TEST_F(Lv2InstanceTest, TimePositionDrivesTheTransport) {
  lilvhost::Instance lv2(world_, lilvhost::PluginURI("lfo"), kRate, 512);
  auto ref = reference_.Make("lfo", 512);
  for (const char* symbol : {"sine_l", "saw_r"}) lv2.Set(symbol, 1);
  lv2.Set("sync_l", 2);  // Transport
  lv2.Set("sync_r", 1);  // Tempo
  ref->SetParameter("Sine L", 1);
  ref->SetParameter("Saw R", 1);
  ref->SetParameter("Sync L", 2);
  ref->SetParameter("Sync R", 1);

  const auto lv2Events = [](lilvhost::Instance& i, int64_t at) {
    if (at == 0) i.AddPosition(0, 1, 0.5f, 100, 1);          // bar 1 beat 0.5: quarter 4.5
    if (at == 1024) i.AddPosition(200, 5, 2, 140, 1, 3, 8);  // 3/8, bar 5 beat 2: quarter 8.5
  };
  const auto got = RenderLv2(lv2, {512, 512, 512, 512}, lv2Events);

  host::TransportState state;
  state.tempo = 100;
  ref->SetTransport(state);
  ref->SetPositionQuarters(4.5);
  // The 200 frames before the new position still run on the old transport.
  std::vector<std::vector<float>> want = RenderReference(*ref, {512, 512, 200});
  // Read as quarters a minute whatever the meter's unit, until the host shows otherwise.
  state.tempo = 140;
  state.meterNumerator = 3;
  state.meterDenominator = 8;
  ref->SetTransport(state);
  ref->SetPositionQuarters(8.5);
  const auto rest = RenderReference(*ref, {312, 512}, {}, 1224);
  for (size_t c = 0; c < want.size(); ++c)
    want[c].insert(want[c].end(), rest[c].begin(), rest[c].end());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got, want);
}

// A host may place its event buffers on any 4-byte boundary (the atom header's own alignment, not
// the 8 of an event's time stamp): MIDI and positions read there sound as they do from an 8-byte
// boundary. The undefined-behaviour sanitizer stops a misaligned read of an event's header.
TEST_F(Lv2InstanceTest, EventsAreReadAtAnyFourByteBoundary) {
  const auto render = [&](const char* module, size_t offset,
                          const std::function<void(lilvhost::Instance&, int64_t)>& events) {
    lilvhost::Instance lv2(world_, lilvhost::PluginURI(module), kRate, 256);
    if (std::string(module) == "lfo") {
      lv2.Set("sine_l", 1);
      lv2.Set("sync_l", 2);  // Transport
    }
    lv2.PlaceEventsAt(offset);
    return RenderLv2(lv2, {256, 256, 256}, events);
  };
  const auto notes = [](lilvhost::Instance& i, int64_t at) {
    if (at == 0) i.AddMidi(30, {0x90, 60, 100});
    if (at == 256) i.AddMidi(3, {0x80, 60, 0});
    if (at == 512) i.AddMidi(200, {0x90, 64, 90});
  };
  const auto positions = [](lilvhost::Instance& i, int64_t at) {
    if (at == 0) i.AddPosition(0, 1, 0.5f, 100, 1);
    if (at == 256) i.AddPosition(100, 5, 2, 140, 1, 3, 8);
  };
  const auto aligned = render("trigger", 0, notes);
  ASSERT_TRUE(AnyNonZero(aligned));
  EXPECT_EQ(render("trigger", 4, notes), aligned);
  const auto moving = render("lfo", 0, positions);
  ASSERT_TRUE(AnyNonZero(moving));
  EXPECT_EQ(render("lfo", 4, positions), moving);
}

// The transport comes on a port of its own that takes nothing else, and MIDI on one that takes no
// transport: a host may feed a MIDI port only where MIDI is routed (Ardour leaves it empty on an
// audio track), and every instance needs the transport.
TEST_F(Lv2InstanceTest, TransportAndMidiComeOnPortsOfTheirOwn) {
  LilvWorld* w = world_.Get();
  LilvNode* midiEvent = lilv_new_uri(w, LV2_MIDI__MidiEvent);
  LilvNode* position = lilv_new_uri(w, LV2_TIME__Position);
  LilvNode* atomPort = lilv_new_uri(w, LV2_ATOM__AtomPort);
  int plugins = 0;
  const LilvPlugins* all = lilv_world_get_all_plugins(w);
  LILV_FOREACH(plugins, it, all) {
    const LilvPlugin* plugin = lilv_plugins_get(all, it);
    const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    if (uri.rfind("urn:com.quorvel.mirelock.", 0) != 0) continue;
    SCOPED_TRACE(uri);
    ++plugins;
    int midiPorts = 0;
    int transportPorts = 0;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
      if (!lilv_port_is_a(plugin, port, atomPort)) continue;
      const bool midi = lilv_port_supports_event(plugin, port, midiEvent);
      const bool transport = lilv_port_supports_event(plugin, port, position);
      EXPECT_NE(midi, transport) << "port " << i;
      midiPorts += midi ? 1 : 0;
      transportPorts += transport ? 1 : 0;
      // Added after the controls, so that the ports before it keep their indices; only the
      // free-wheeling switch, added later still, follows it.
      if (transport) {
        EXPECT_EQ(i, lilv_plugin_get_num_ports(plugin) - 2);
      }
    }
    EXPECT_EQ(midiPorts, 1);
    EXPECT_EQ(transportPorts, 1);
  }
  EXPECT_EQ(plugins, 20);
  lilv_node_free(midiEvent);
  lilv_node_free(position);
  lilv_node_free(atomPort);
}

// Side-chains, aux outputs and the event port are optional: left unconnected they read as
// silence and unconnected side-chain fields, and nothing is written through them.
TEST_F(Lv2InstanceTest, UnconnectedOptionalPortsAreNeverRead) {
  for (const char* module : {"smux", "steplfo", "soundplane", "durnetcombiner"}) {
    SCOPED_TRACE(module);
    lilvhost::Instance lv2(world_, lilvhost::PluginURI(module), kRate, 256);
    auto ref = reference_.Make(module, 256);
    ref->SetTransport(NoTransport());
    for (int32_t k = 0; k < ref->Layout().sideChains; ++k) ref->SetSideChainConnected(k, false);
    const auto got = RenderLv2(lv2, {256, 100}, {}, true);
    const auto want = RenderReference(*ref, {256, 100});
    // Without touches the Soundplane is silent; the others pass their inputs on.
    if (ref->Layout().sideChains > 0) {
      ASSERT_TRUE(AnyNonZero(want));
    }
    for (size_t c = 0; c < static_cast<size_t>(ref->Layout().mainOutputs); ++c) {
      EXPECT_EQ(got[c], want[c]) << "output " << c;
    }
  }
}

// A state saved through lilv (as Turtle, as a host keeps it in a project) restores into a new
// instance that then sounds like the one it was saved from; with or without the host restoring
// the port values too.
TEST_F(Lv2InstanceTest, StateThroughLilvRestoresTheSameOutput) {
  const auto configure = [](lilvhost::Instance& i) {
    i.Set("speed_l", 7.5f);
    i.Set("sine_l", 0.8f);
    i.Set("square_r", 0.5f);
    i.Set("pulse_width_r", 20);
    i.Set("speed_multiplier_r", 2);
  };
  lilvhost::Instance saved(world_, lilvhost::PluginURI("lfo"), kRate, 512);
  configure(saved);
  RenderLv2(saved, {16});
  const std::string state = saved.SaveState();
  ASSERT_NE(state.find("urn:com.quorvel.mirelock:state"), std::string::npos);

  for (const bool ports : {true, false}) {
    SCOPED_TRACE(ports ? "ports restored" : "ports left at their defaults");
    lilvhost::Instance fresh(world_, lilvhost::PluginURI("lfo"), kRate, 512);
    configure(fresh);
    const auto want = RenderLv2(fresh, {512, 512, 300});
    ASSERT_TRUE(AnyNonZero(want));
    lilvhost::Instance restored(world_, lilvhost::PluginURI("lfo"), kRate, 512);
    restored.RestoreState(state, ports);
    EXPECT_EQ(RenderLv2(restored, {512, 512, 300}), want);
    // A port the host moves after the restore still counts.
    restored.Set("sine_l", 0.1f);
    fresh.Set("sine_l", 0.1f);
    EXPECT_EQ(RenderLv2(restored, {64}), RenderLv2(fresh, {64}));
  }
}

// A control the host sets between a restore and the next run (Ardour sets a track's controls after
// a preset has loaded into the new instance) is applied; the controls it leaves keep their
// restored values.
TEST_F(Lv2InstanceTest, ControlSetAfterARestoreBeforeTheNextRunCounts) {
  lilvhost::Instance saved(world_, lilvhost::PluginURI("lfo"), kRate, 512);
  saved.Set("speed_l", 7.5f);
  saved.Set("sine_l", 0.8f);
  RenderLv2(saved, {16});
  const std::string state = saved.SaveState();

  lilvhost::Instance fresh(world_, lilvhost::PluginURI("lfo"), kRate, 512);
  fresh.Set("speed_l", 3);
  fresh.Set("sine_l", 0.8f);
  const auto want = RenderLv2(fresh, {512, 300});
  ASSERT_TRUE(AnyNonZero(want));
  lilvhost::Instance restored(world_, lilvhost::PluginURI("lfo"), kRate, 512);
  restored.RestoreState(state, false);
  restored.Set("speed_l", 3);
  EXPECT_EQ(RenderLv2(restored, {512, 300}), want);
}

// A host that deactivates an instance and activates it again gets it back as a new one starts:
// phases, held notes, envelopes and filters start over, the settings stay. An instance that runs
// on with the same history sounds otherwise, so the history is there to forget.
TEST_F(Lv2InstanceTest, ActivateAfterDeactivateStartsFromTheResetState) {
  struct Case {
    const char* module;
    std::vector<std::pair<const char*, float>> ports;
    bool heldNote;
  };
  const Case cases[] = {
      {"lfo", {{"speed_l", 7.5f}, {"sine_l", 0.8f}, {"square_r", 0.5f}}, false},
      {"trigger", {}, true},
      {"follower", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const auto configure = [&](lilvhost::Instance& i) {
      for (const auto& [symbol, value] : c.ports) i.Set(symbol, value);
    };
    const auto history = [&](lilvhost::Instance& i, int64_t at) {
      if (c.heldNote && at == 0) i.AddMidi(100, {0x90, 60, 100});
    };
    const std::vector<uint32_t> blocks = {512, 512, 300};
    lilvhost::Instance fresh(world_, lilvhost::PluginURI(c.module), kRate, 512);
    configure(fresh);
    const auto want = RenderLv2(fresh, blocks);

    lilvhost::Instance restarted(world_, lilvhost::PluginURI(c.module), kRate, 512);
    lilvhost::Instance runsOn(world_, lilvhost::PluginURI(c.module), kRate, 512);
    for (lilvhost::Instance* i : {&restarted, &runsOn}) {
      configure(*i);
      RenderLv2(*i, {512, 300, 77}, history);
    }
    lilv_instance_deactivate(restarted.Get());
    lilv_instance_activate(restarted.Get());
    EXPECT_EQ(RenderLv2(restarted, blocks), want);
    EXPECT_NE(RenderLv2(runsOn, blocks), want);
  }
}

// The state is the reference host's own state file: one saved by mirelock-host's instance code
// restores into the LV2 plug-in and sounds the same, and a state of another module is refused.
TEST_F(Lv2InstanceTest, ReferenceHostStateRestoresIntoLv2) {
  auto ref = reference_.Make("Function", 512);
  ref->SetTransport(NoTransport());
  ref->SetParameter("Enable L", 1);
  ref->SetParameter("Function L", 3);
  ref->SetParameter("Input Offset L", -0.25);
  ref->SetParameter("Output Scale R", -1.5);
  const std::vector<std::byte> bytes = ref->SaveState();

  lilvhost::Instance lv2(world_, lilvhost::PluginURI("Function"), kRate, 512);
  ASSERT_EQ(lv2.RestoreStateBytes(kStateKey, bytes), LV2_STATE_SUCCESS);
  const auto want = RenderReference(*ref, {512, 100});
  ASSERT_TRUE(AnyNonZero(want));
  EXPECT_EQ(RenderLv2(lv2, {512, 100}), want);

  // A DC state is not a Function state: refused, and the instance keeps its values.
  auto dc = reference_.Make("dc", 512);
  dc->SetParameter("Output Positive L", 1);
  EXPECT_NE(lv2.RestoreStateBytes(kStateKey, dc->SaveState()), LV2_STATE_SUCCESS);
  const auto again = RenderReference(*ref, {100});
  EXPECT_EQ(RenderLv2(lv2, {100}), again);
}

// A Voice Controller's named calibration through LV2 state: restored into one instance, saved by
// lilv with the port values, restored into a fresh one; that one's own save holds the name and the
// table, read back through their properties.
TEST_F(Lv2InstanceTest, CalibrationNameTravelsThroughLv2State) {
  constexpr char kName[] = "/calibrations/vco 1.txt";
  std::vector<std::byte> named;
  {
    testsupport::ModuleInstance voice("voicecontroller");
    const uint8_t one = 1;
    voice.Module().SetPropertyAndNotify(kPropertyCreatePellowCalibration, &one, 1);
    voice.Module().SetPropertyAndNotify(kPropertyCalibrationName, kName, sizeof kName);
    voice.Host().Render({}, 64, 64);
    named = voice.Host().SaveState();
  }
  lilvhost::Instance first(world_, lilvhost::PluginURI("voicecontroller"), kRate, 512);
  ASSERT_EQ(first.RestoreStateBytes(kStateKey, named), LV2_STATE_SUCCESS);
  lilvhost::Instance second(world_, lilvhost::PluginURI("voicecontroller"), kRate, 512);
  second.RestoreState(first.SaveState());

  testsupport::ModuleInstance back("voicecontroller");
  ASSERT_TRUE(back.Host().LoadState(second.SaveStateBytes(kStateKey)).empty());
  char name[64] = {};
  ASSERT_EQ(back.Module().GetProperty(kPropertyCalibrationName, 0, 0, name, sizeof name), 0);
  EXPECT_STREQ(name, kName);
  uint8_t* valid = nullptr;
  ASSERT_EQ(back.Module().GetProperty(kPropertyCalibrationValid, 0, 0, &valid, sizeof valid), 0);
  EXPECT_EQ(valid[123], 1);  // the Pellow calibration's last note
  EXPECT_EQ(valid[124], 0);
}

// The audio thread allocates nothing and waits on no lock: control changes, MIDI and positions
// included. (A changed control tells the learners under the registry lock when it is free: a
// try that never waits.)
TEST_F(Lv2InstanceTest, RunAllocatesNothing) {
  lilvhost::Instance lv2(world_, lilvhost::PluginURI("lfo"), kRate, 256);
  lv2.Set("sync_l", 2);
  lv2.ConnectAudio(1000);
  lv2.AddPosition(0, 2, 0, 120, 1);
  lv2.Run(256);  // the first run sets every parameter
  ASSERT_TRUE(testsupport::AllocationCounterCounts());
  ASSERT_TRUE(testsupport::LockCounterCounts());
  float& sine = lv2.PortBySymbol("sine_l").value;
  int64_t allocations = 0;
  int64_t locks = 0;
  for (int i = 0; i < 20; ++i) {
    sine = 0.05f * static_cast<float>(i);
    lv2.AddMidi(3, {0x90, 60, 100});
    lv2.AddPosition(100, 2 + i, 0, 120, 1);
    lv2.AddMidi(120, {0xF0, 0x7E, 0x00, 0x09, 0x01, 0xF7});
    const testsupport::AllocationScope scope;
    const testsupport::LockScope lockScope;
    lilv_instance_run(lv2.Get(), 256);
    lilv_instance_run(lv2.Get(), 1000);  // longer than the maximum block
    allocations += scope.Count();
    locks += lockScope.WaitingCount();
    lv2.ClearEvents();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
}

// Whether a UDP socket can take the port on every address now.
bool CanBind(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A port no one uses now, below the range the system hands out to unbound senders (so that
// none of those takes it meanwhile).
uint16_t FreePort() {
  std::random_device random;
  for (;;) {
    const auto port = static_cast<uint16_t>(20000 + random() % 10000);
    if (CanBind(port)) return port;
  }
}

// The instance's threads start with it and stop, joined, in cleanup: its OSC server holds its
// port while the plug-in lives and frees it the moment the host has cleaned up. Other programs on
// the machine may take a free port before the server does; then another port is tried.
TEST_F(Lv2InstanceTest, InstanceThreadsRunFromInstantiateToCleanup) {
  const testsupport::TempFolder config;
  for (int attempt = 1;; ++attempt) {
    const uint16_t port = FreePort();
    std::ofstream(config.File("preferences")) << "dword \"OSC Base Port\" " << (port - 1) << "\n";
    ::setenv("MIRELOCK_CONFIG_DIR", config.Path().c_str(), 1);
    auto lv2 = std::make_unique<lilvhost::Instance>(world_, lilvhost::PluginURI("dc"), kRate, 256);
    ::unsetenv("MIRELOCK_CONFIG_DIR");
    lv2->Set("osc_port_offset", 1);
    lv2->ConnectAudio(256);
    testing::internal::CaptureStdout();  // where the OSC server says why it does not listen
    lv2->Run(256);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CanBind(port) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (CanBind(port) && attempt < 3 && out.find("Address already in use") != std::string::npos) {
      continue;
    }
    ASSERT_FALSE(CanBind(port)) << "the OSC server did not listen on " << port << ": " << out;
    lv2.reset();
    EXPECT_TRUE(CanBind(port));
    break;
  }
}

// Ports say what kind of value they take: switches, indexed options, logarithmic Hertz.
// Free-wheeling, as a host sets it for an export: the instance waits for the Lua lock that a
// busy timer takes, so each of 3,000 notes, one per block, reaches its handler in its own block
// (the offset it sets shows from the next block on), and ten instances give the same output.
TEST_F(Lv2InstanceTest, FreeWheelingDeliversEveryNoteInItsBlockBesideABusyTimer) {
  const testsupport::UserFolders folders;
  const std::filesystem::path scripts =
      std::filesystem::path(folders.Folder().File("data")) / "Quorvel" / "Mirelock LFO" / "Scripts";
  std::filesystem::create_directories(scripts);
  std::filesystem::copy_file(
      std::filesystem::path(MIRELOCK_LUA_FIXTURES) / "notes_beside_busy_timer.lua",
      scripts / "notes_beside_busy_timer.lua");
  constexpr int kNotes = 3000;
  std::vector<float> first;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    lilvhost::Instance lv2(world_, lilvhost::PluginURI("lfo"), kRate, 64);
    lv2.Set(lv2bridge::kFreeWheelingSymbol, 1);
    // Silent inputs: the LFO adds its input to what it makes.
    lv2.ConnectAudio(64);
    const std::vector<float>& out = lv2.AudioPorts(false).at(0)->buffer;
    std::vector<float> x;
    for (int k = 0; k < kNotes; ++k) {
      lv2.AddMidi(32, {0x90, static_cast<uint8_t>(k / 127), static_cast<uint8_t>(k % 127 + 1)});
      lv2.Run(64);
      x.insert(x.end(), out.begin(), out.end());
    }
    if (run == 0) {
      for (size_t i = 0; i < 64; ++i) ASSERT_EQ(x[i], 0.0f);
      for (int k = 0; k + 1 < kNotes; ++k) {
        for (size_t i = 0; i < 64; ++i) {
          ASSERT_NEAR(x[64 * (k + 1) + i], k / 4096.0 - 0.5, 1e-6) << "note " << k;
        }
      }
      first = x;
    } else {
      EXPECT_TRUE(x == first);
    }
  }
}

// The free-wheeling switch: the host's, designated so and kept off generic editors.
TEST_F(Lv2InstanceTest, TheFreeWheelingSwitchIsDesignatedForTheHost) {
  LilvWorld* w = world_.Get();
  const LilvPlugin* lfo = world_.Plugin(lilvhost::PluginURI("lfo"));
  LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
  LilvNode* freeWheeling = lilv_new_uri(w, LV2_CORE__freeWheeling);
  const LilvPort* port = lilv_plugin_get_port_by_designation(lfo, input, freeWheeling);
  lilv_node_free(input);
  lilv_node_free(freeWheeling);
  ASSERT_NE(port, nullptr);
  EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(lfo, port)),
               lv2bridge::kFreeWheelingSymbol);
  for (const char* property : {LV2_CORE__toggled, LV2_CORE__connectionOptional,
                               "http://lv2plug.in/ns/ext/port-props#notOnGUI"}) {
    LilvNode* node = lilv_new_uri(w, property);
    EXPECT_TRUE(lilv_port_has_property(lfo, port, node)) << property;
    lilv_node_free(node);
  }
}

TEST_F(Lv2InstanceTest, ControlPortsCarryTheParameterKinds) {
  LilvWorld* w = world_.Get();
  const LilvPlugin* lfo = world_.Plugin(lilvhost::PluginURI("lfo"));
  struct Case {
    const char* symbol;
    std::vector<const char*> properties;
    const char* unit;
  };
  const std::vector<Case> cases = {
      {"enabled", {LV2_CORE__toggled}, nullptr},
      {"triplet_l", {LV2_CORE__toggled}, nullptr},
      {"sync_l", {LV2_CORE__integer, LV2_CORE__enumeration}, nullptr},
      {"speed_l",
       {"http://lv2plug.in/ns/ext/port-props#logarithmic"},
       "http://lv2plug.in/ns/extensions/units#hz"},
      {"pulse_width_l", {}, "http://lv2plug.in/ns/extensions/units#pc"},
      {"offset_l", {}, nullptr},
  };
  const std::vector<const char*> all = {LV2_CORE__toggled, LV2_CORE__integer, LV2_CORE__enumeration,
                                        "http://lv2plug.in/ns/ext/port-props#logarithmic"};
  LilvNode* unitKey = lilv_new_uri(w, "http://lv2plug.in/ns/extensions/units#unit");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    LilvNode* symbol = lilv_new_string(w, c.symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(lfo, symbol);
    lilv_node_free(symbol);
    ASSERT_NE(port, nullptr);
    for (const char* property : all) {
      LilvNode* node = lilv_new_uri(w, property);
      const bool expected =
          std::find_if(c.properties.begin(), c.properties.end(), [&](const char* p) {
            return std::string(p) == property;
          }) != c.properties.end();
      EXPECT_EQ(lilv_port_has_property(lfo, port, node), expected) << property;
      lilv_node_free(node);
    }
    LilvNodes* units = lilv_port_get_value(lfo, port, unitKey);
    if (c.unit != nullptr) {
      ASSERT_EQ(lilv_nodes_size(units), 1u);
      EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(units)), c.unit);
    } else {
      EXPECT_EQ(lilv_nodes_size(units), 0u);
    }
    lilv_nodes_free(units);
  }
  lilv_node_free(unitKey);
}

// Audio ports come in the groups a host shows: main inputs and outputs as stereo or mono pairs,
// the side-chains of the main inputs, and each aux stem under its name.
TEST_F(Lv2InstanceTest, AudioPortsAreGroupedByStem) {
  LilvWorld* w = world_.Get();
  LilvNode* groupKey = lilv_new_uri(w, "http://lv2plug.in/ns/ext/port-groups#group");
  LilvNode* designationKey = lilv_new_uri(w, LV2_CORE__designation);
  LilvNode* labelKey = lilv_new_uri(w, "http://www.w3.org/2000/01/rdf-schema#label");
  LilvNode* sideChainOfKey = lilv_new_uri(w, "http://lv2plug.in/ns/ext/port-groups#sideChainOf");
  struct Case {
    const char* module;
    const char* symbol;
    const char* label;
    const char* place;  // null: none
    bool sideChain;
  };
  const std::vector<Case> cases = {
      {"soundplane", "in_1", "In", "left", false},
      {"soundplane", "out_2", "Out", "right", false},
      {"soundplane", "out_3", "3/4", "left", false},
      {"soundplane", "out_6", "5/6", "right", false},
      {"trigger", "in_1", "In", "center", false},
      {"voicecontroller", "out_5", "5/6", "left", false},
      {"durnetcombiner", "sidechain_6", "Side-chain", nullptr, true},
      {"smux", "sidechain_1", "Side-chain", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.symbol);
    const LilvPlugin* plugin = world_.Plugin(lilvhost::PluginURI(c.module));
    LilvNode* symbol = lilv_new_string(w, c.symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
    lilv_node_free(symbol);
    ASSERT_NE(port, nullptr);
    LilvNodes* groups = lilv_port_get_value(plugin, port, groupKey);
    ASSERT_EQ(lilv_nodes_size(groups), 1u);
    const LilvNode* group = lilv_nodes_get_first(groups);
    LilvNode* label = lilv_world_get(w, group, labelKey, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(lilv_node_as_string(label), c.label);
    LilvNode* mainInputs = lilv_world_get(w, group, sideChainOfKey, nullptr);
    EXPECT_EQ(mainInputs != nullptr, c.sideChain);
    LilvNodes* places = lilv_port_get_value(plugin, port, designationKey);
    if (c.place != nullptr) {
      ASSERT_EQ(lilv_nodes_size(places), 1u);
      EXPECT_EQ(std::string(lilv_node_as_uri(lilv_nodes_get_first(places))),
                std::string("http://lv2plug.in/ns/ext/port-groups#") + c.place);
    } else {
      EXPECT_EQ(lilv_nodes_size(places), 0u);
    }
    lilv_nodes_free(places);
    lilv_node_free(mainInputs);
    lilv_node_free(label);
    lilv_nodes_free(groups);
  }
  lilv_node_free(groupKey);
  lilv_node_free(designationKey);
  lilv_node_free(labelKey);
  lilv_node_free(sideChainOfKey);
}

}  // namespace
