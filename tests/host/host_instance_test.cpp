// The in-process host driven with a probe instrument that records what it is handed.
#include "host/core/host_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/hostapi/instrument.h"

namespace {

using hostapi::Result;

// RenderAudio copies exactly this many input pointers from record.inputs, so every record the host
// hands over must carry at least four; the layout test also expects the host's buffer count to
// match it.
constexpr int32_t kProbeInputs = 4;   // stereo, then two side-chains
constexpr int32_t kProbeOutputs = 4;  // stereo, then the stereo aux stem
// The id of the probe's own chunk, reported at index 1; its text form "prob" is what the state
// tests find in restored and in the load warnings.
constexpr hostapi::FourCC kProbeChunkID = hostapi::MakeFourCC("prob");

// What the probe saw in one block.
struct SeenBlock {
  std::vector<float* const*> inputArrays;
  std::vector<float*> inputs;
  std::vector<float*> outputs;
  std::vector<int32_t> sideChainFields;  // -1 for a null field
  int32_t frames = -1;
  std::vector<hostapi::MidiPacket> midi;
  Result transportResult = 0;
  bool playing = false;
  // sample and ticks keep -1 whenever the transport reported an error, because RenderAudio reads
  // them only after IsTransportPlaying returns 0.
  int64_t sample = -1;
  int64_t ticks = -1;
};

// Each override records what it was handed and then, where there is one, forwards to the base
// class, so the host sees a normal instrument while the tests read the recordings.
class ProbeInstrument : public hostapi::InstrumentParameters {
 public:
  // Static, so the entry written by the destructor can still be read after the host and its
  // instance are gone; it is shared by all instances, so a test clears it before use.
  static inline std::vector<std::string> lifecycle;

  ProbeInstrument() { lifecycle.push_back("created"); }
  ~ProbeInstrument() override { lifecycle.push_back("deleted"); }

  // One entry per RenderAudio call, appended in call order, so blocks[i] is the i-th block the
  // host cut.
  std::vector<SeenBlock> blocks;
  struct Update {
    std::string id;
    double value;
    // Lets a test tell the calling thread apart from any other that delivered an update.
    std::thread::id thread;
  };
  std::vector<Update> updates;
  // The payload of the probe chunk: GetChunk copies it out, and SetChunk replaces it only when the
  // chunk is accepted.
  std::string extra = "probe state";
  std::vector<std::string> restored;  // chunk ids in the order SetChunk got them

  Result Uninitialize() override {
    lifecycle.push_back("uninitialize");
    return EffectParameters::Uninitialize();
  }

  // The update is logged before it is forwarded, so a value equal to the current one is logged
  // too; this is how the tests see repeated requests.
  Result UpdateParameterNormalizedValue(const char* id, double value) override {
    updates.push_back({id, value, std::this_thread::get_id()});
    return EffectParameters::UpdateParameterNormalizedValue(id, value);
  }

  // Output c is input c (c < 2) times two plus c, so the test sees each channel's way through.
  void RenderAudio(hostapi::RenderRecord& record) override {
    SeenBlock seen;
    // The frame count arrives through a pointer, and only this many samples of each output are
    // written below.
    seen.frames = *record.bufferSize;
    seen.inputs.assign(record.inputs, record.inputs + kProbeInputs);
    seen.outputs.assign(record.outputs, record.outputs + kProbeOutputs);
    // A connected field holds an index into the inputs, an unconnected one holds 0, and a null one
    // is logged as -1; the render test expects six entries, of which only the first two are
    // non-null.
    for (int32_t* field : record.sideChainFields) {
      seen.sideChainFields.push_back(field != nullptr ? *field : -1);
    }
    seen.midi.assign(record.inputMidi->packets,
                     record.inputMidi->packets + record.inputMidi->count);
    // Ticks are read at the sample location just fetched, so the two readings always belong to the
    // same moment.
    hostapi::ITransport* transport = Transport();
    seen.transportResult = transport->IsTransportPlaying(&seen.playing);
    if (seen.transportResult == 0) {
      transport->GetCurrentNativeSampleLocation(&seen.sample);
      transport->GetCustomTickPosition(&seen.ticks, seen.sample);
    }
    // Worked values: input 0.25 on channel 0 gives 0.5, channel 3 gives 3.0 whatever the input,
    // and a missing or exhausted input counts as 0, so channel 1 then gives 1.0.
    for (int32_t c = 0; c < kProbeOutputs; ++c) {
      for (int32_t i = 0; i < seen.frames; ++i) {
        record.outputs[c][i] = (c < 2 ? 2 * record.inputs[c][i] : 0.0f) + static_cast<float>(c);
      }
    }
    blocks.push_back(std::move(seen));
  }

  // Index 0 is left to the base class and index 1 is the probe's chunk, so a save holds two
  // chunks.
  Result GetNumberOfChunks(int32_t* count) const override {
    *count = 2;
    return 0;
  }
  Result GetChunkIDFromIndex(int32_t index, hostapi::FourCC* id) const override {
    if (index == 1) {
      *id = kProbeChunkID;
      return 0;
    }
    return EffectParameters::GetChunkIDFromIndex(index, id);
  }
  // The size is the current length of extra, so an emptied extra reports a chunk of zero bytes.
  Result GetChunkSize(hostapi::FourCC id, uint32_t* size) override {
    if (id != kProbeChunkID) return EffectParameters::GetChunkSize(id, size);
    *size = static_cast<uint32_t>(extra.size());
    return 0;
  }
  Result GetChunk(hostapi::FourCC id, hostapi::ChunkRecord* chunk) override {
    // Chunks other than the probe's go to the base class; a null buffer is refused before anything
    // is written.
    if (id != kProbeChunkID) return EffectParameters::GetChunk(id, chunk);
    if (chunk->data == nullptr) return hostapi::kResultNullArgument;
    // Version 7 and the name "Probe Chunk" are exactly what SetChunk demands back; any other pair
    // is refused on load.
    chunk->version = 7;
    std::strcpy(chunk->name, "Probe Chunk");
    chunk->size = static_cast<uint32_t>(extra.size());
    std::memcpy(chunk->data, extra.data(), extra.size());
    return 0;
  }
  // A probe chunk starting with "bad" is refused.
  Result SetChunk(hostapi::FourCC id, const hostapi::ChunkRecord* chunk) override {
    // The id is recorded before any check, so base chunks, refused chunks and null-data calls all
    // show up, in the order the host applied them.
    restored.push_back(hostapi::FourCCToText(id).text);
    if (id != kProbeChunkID) return EffectParameters::SetChunk(id, chunk);
    if (chunk->data == nullptr) return hostapi::kResultNullArgument;
    // The text is built from the size, so no terminator is needed, and a zero-size chunk yields an
    // empty string that is accepted.
    const std::string text(reinterpret_cast<const char*>(chunk->data), chunk->size);
    if (text.rfind("bad", 0) == 0 || chunk->version != 7 ||
        std::string(chunk->name) != "Probe Chunk") {
      return hostapi::kResultInvalidArgument;
    }
    extra = text;
    return 0;
  }

  // The cast relies on "Gain" being the FloatParameter that EffectInit adds; the test results show
  // a plain value, for example 5 after SetParameter("Gain", 5).
  float Gain() const {
    return static_cast<hostapi::FloatParameter*>(Controls().GetParameterByID("Gain"))->GetValue();
  }

 protected:
  // The order of these additions fixes the indices 0, 1 and 2 that FindParameter reports; the
  // bypass has an empty id, so it can only be found by its name.
  Result EffectInit() override {
    lifecycle.push_back("initialize");
    Controls().Add(
        std::make_unique<hostapi::BoolParameter>("", "Master Bypass", false, "Off", "On"));
    // Range 0 to 10: plain 5 is normalized to 0.5, 2 to 0.2, and 25 is clamped to 10, which gives
    // 1.0.
    Controls().Add(std::make_unique<hostapi::FloatParameter>("Gain", "Gain", 1, 0, 10, 2));
    // Range -1 to 1: plain -1 is normalized to 0 and 0.5 to 0.75.
    Controls().Add(std::make_unique<hostapi::FloatParameter>("Pan", "Pan", 0, -1, 1, 2));
    return 0;
  }
};

hostapi::IEffectParameters* CreateProbe() {
  return new ProbeInstrument;
}
// A factory that builds nothing; the host constructor turns this into a runtime_error that names
// the module.
hostapi::IEffectParameters* CreateNothing() {
  return nullptr;
}

// Stereo in and out, two side-chain fields, one stereo aux stem.
class ProbeEffect {
 public:
  // DescribeInstrument fills the descriptor from the setup info, and only then is createParameters
  // replaced; effect_ points at descriptor_, so a ProbeEffect must outlive every host built from
  // it, and a default copy would still point at the original's descriptor.
  explicit ProbeEffect(std::string id = "com.test.probe",
                       hostapi::CreateEffectParametersProc create = &CreateProbe) {
    hostapi::InstrumentSetupInfo info;
    info.inputStemFormat = hostapi::kStemFormatStereo;
    info.outputStemFormat = hostapi::kStemFormatStereo;
    // Two side-chain inputs give the two non-null fields the probe records, and they make
    // SetSideChainConnected(2, ...) go out of range.
    info.numSideChainInputs = 2;
    info.numAuxOutputStems = 1;
    info.auxOutputStemNames[0] = "3/4";
    info.auxOutputStemFormats[0] = hostapi::kStemFormatStereo;
    EXPECT_EQ(hostapi::DescribeInstrument(descriptor_, info), 0);
    descriptor_.createParameters = create;
    effect_ = {std::move(id), &descriptor_};
  }
  const host::HostEffect& Effect() const { return effect_; }

 private:
  host::HostEffectDescriptor descriptor_;
  host::HostEffect effect_;
};

// The cast holds only for hosts whose effect uses CreateProbe as its factory.
ProbeInstrument& Probe(host::HostInstance& host) {
  return static_cast<ProbeInstrument&>(host.Instance());
}

// Bytes are written from index 0 and length counts them; the timestamp is left at its default, and
// the host assigns the block-relative time.
hostapi::MidiPacket Bytes(std::initializer_list<uint8_t> bytes) {
  hostapi::MidiPacket packet;
  for (uint8_t b : bytes) packet.data[packet.length++] = b;
  return packet;
}

TEST(HostInstanceTest, CreatesInitialisesAndTearsDownInOrder) {
  ProbeInstrument::lifecycle.clear();
  {
    ProbeEffect effect;
    host::HostInstance host(effect.Effect(), 48000, 256);
    ProbeInstrument& probe = Probe(host);
    // The host itself serves as the controller, the transport and the automation interface of the
    // instance.
    EXPECT_EQ(probe.Controller(), &host);
    EXPECT_EQ(probe.Transport(), &host);
    EXPECT_EQ(probe.Automation(), &host);
  }
  EXPECT_EQ(ProbeInstrument::lifecycle,
            (std::vector<std::string>{"created", "initialize", "uninitialize", "deleted"}));

  ProbeEffect unbuilt("com.test.unbuilt", &CreateNothing);
  try {
    host::HostInstance host(unbuilt.Effect(), 48000, 256);
    ADD_FAILURE() << "created";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "module com.test.unbuilt cannot be created (not built yet)");
  }
}

TEST(HostInstanceTest, ControllerReportsRateStemsAndMaxBlock) {
  ProbeEffect effect;
  host::HostInstance host(effect.Effect(), 44100, 300);
  hostapi::IController& controller = *Probe(host).Controller();
  float rate = 0;
  int32_t maxBlock = 0;
  uint32_t in = 0;
  uint32_t out = 0;
  EXPECT_EQ(controller.GetSampleRate(&rate), 0);
  EXPECT_EQ(controller.GetMaxBlockSize(&maxBlock), 0);
  EXPECT_EQ(controller.GetInputStemFormat(&in), 0);
  EXPECT_EQ(controller.GetOutputStemFormat(&out), 0);
  EXPECT_EQ(rate, 44100.0f);
  EXPECT_EQ(maxBlock, 300);
  EXPECT_EQ(in, hostapi::kStemFormatStereo);
  EXPECT_EQ(out, hostapi::kStemFormatStereo);

  // Only what the controller reports changes; the buffer layout still follows the component's four
  // ins and four outs.
  host.SetHostStemFormats(hostapi::kStemFormatMono, hostapi::kStemFormatMono);
  controller.GetInputStemFormat(&in);
  controller.GetOutputStemFormat(&out);
  EXPECT_EQ(in, hostapi::kStemFormatMono);
  EXPECT_EQ(out, hostapi::kStemFormatMono);
  // The buffers still follow the component.
  EXPECT_EQ(host.Layout().Inputs(), kProbeInputs);
  EXPECT_EQ(host.Layout().Outputs(), kProbeOutputs);
}

TEST(HostInstanceTest, RenderRecordCarriesChannelsSideChainFieldsFramesAndMidi) {
  ProbeEffect effect;
  host::HostInstance host(effect.Effect(), 48000, 128);
  host.SetSideChainConnected(1, false);
  std::vector<std::vector<float>> in(kProbeInputs, std::vector<float>(128, 0.25f));
  std::vector<std::vector<float>> out(kProbeOutputs, std::vector<float>(128));
  std::vector<float*> inPointers;
  std::vector<float*> outPointers;
  for (auto& channel : in) inPointers.push_back(channel.data());
  for (auto& channel : out) outPointers.push_back(channel.data());
  const std::vector<hostapi::MidiPacket> midi = {Bytes({0x90, 60, 100})};

  // 100 frames are rendered in buffers of 128, so samples 100 to 127 show whether the probe stayed
  // inside the block.
  host.RenderBlock(inPointers.data(), outPointers.data(), 100, midi);
  ASSERT_EQ(Probe(host).blocks.size(), 1u);
  const SeenBlock& seen = Probe(host).blocks[0];
  EXPECT_EQ(seen.inputs, inPointers);
  EXPECT_EQ(seen.outputs, outPointers);
  // Field 0 names inputs entry 2; field 1 is unconnected; the component has no more fields.
  EXPECT_EQ(seen.sideChainFields, (std::vector<int32_t>{2, 0, -1, -1, -1, -1}));
  EXPECT_EQ(seen.frames, 100);
  ASSERT_EQ(seen.midi.size(), 1u);
  EXPECT_EQ(seen.midi[0].data[1], 60);
  EXPECT_EQ(out[3][99], 3.0f);
  EXPECT_EQ(out[3][100], 0.0f);  // past the block: untouched

  host.SetSideChainConnected(1, true);
  host.RenderBlock(inPointers.data(), outPointers.data(), 0, {});
  EXPECT_EQ(Probe(host).blocks[1].sideChainFields[1], 3);
  // 129 frames are more than the maximum block of 128 given to the constructor.
  EXPECT_THROW(host.RenderBlock(inPointers.data(), outPointers.data(), 129, {}),
               std::invalid_argument);
  // The component has only side chains 0 and 1.
  EXPECT_THROW(host.SetSideChainConnected(2, false), std::out_of_range);
}

// 1000 frames at a maximum of 256 are cut into blocks of 256, 256, 256 and 232, starting at 0,
// 256, 512 and 768; each event's time is reduced by its block's start, so 300 becomes 44 and 999
// becomes 231.
TEST(HostInstanceTest, RenderCutsBlocksAndHandsEachItsMidiRelativeToIt) {
  ProbeEffect effect;
  host::HostInstance host(effect.Effect(), 48000, 256);
  std::vector<host::TimedMidiPacket> midi;
  const auto add = [&](int64_t time, uint8_t tag) {
    midi.push_back({time, Bytes({0xB0, 1, tag})});
  };
  // Deliberately out of order; the two at 300 keep theirs.
  add(999, 1);
  add(300, 2);
  add(0, 3);
  add(256, 4);  // exactly on a block boundary: the later block
  add(300, 5);
  add(255, 6);
  add(1000, 7);  // at the end: not delivered

  // Input 0 is a ramp cut short; input 1 is missing.
  std::vector<float> ramp(900);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  // Input 0 ends at frame 900 and the probe reads zeros after that; input 1 is not given at all,
  // so it reads zeros throughout.
  const std::vector<std::vector<float>> outputs = host.Render({ramp}, 1000, 256, midi);

  const std::vector<SeenBlock>& blocks = Probe(host).blocks;
  ASSERT_EQ(blocks.size(), 4u);
  std::vector<std::vector<std::pair<uint32_t, uint8_t>>> seen;
  for (const SeenBlock& block : blocks) {
    seen.emplace_back();
    for (const hostapi::MidiPacket& p : block.midi)
      seen.back().emplace_back(p.timestamp, p.data[2]);
  }
  using Events = std::vector<std::pair<uint32_t, uint8_t>>;
  EXPECT_EQ(seen[0], (Events{{0, 3}, {255, 6}}));
  EXPECT_EQ(seen[1], (Events{{0, 4}, {44, 2}, {44, 5}}));
  EXPECT_EQ(seen[2], Events{});
  EXPECT_EQ(seen[3], (Events{{231, 1}}));
  // The last block carries only what is left: 1000 - 768 = 232 frames.
  EXPECT_EQ(blocks[3].frames, 1000 - 768);

  ASSERT_EQ(outputs.size(), static_cast<size_t>(kProbeOutputs));
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(outputs[0][i], i < 900 ? 2.0f * static_cast<float>(i) : 0.0f) << i;
    ASSERT_EQ(outputs[1][i], 1.0f) << i;
    ASSERT_EQ(outputs[3][i], 3.0f) << i;
  }
  // A block of 257 exceeds the maximum of 256, and five inputs exceed the probe's four.
  EXPECT_THROW(host.Render({}, 10, 257, {}), std::invalid_argument);
  EXPECT_THROW(host.Render(std::vector<std::vector<float>>(5), 10, 16, {}), std::invalid_argument);
}

TEST(HostInstanceTest, SetRequestsComeBackSynchronouslyInOrderUnchangedIncluded) {
  ProbeEffect effect;
  host::HostInstance host(effect.Effect(), 48000, 64);
  ProbeInstrument& probe = Probe(host);
  probe.updates.clear();

  // Each expected value is the normalized form of the plain value set: 5 of 0 to 10 gives 0.5,
  // bypass 1 gives 1.0, and Pan -1 gives 0.0.
  host.SetParameter("Gain", 5);
  EXPECT_EQ(probe.Gain(), 5.0f);  // delivered before the call returned
  host.SetParameter("Gain", 5);   // unchanged, delivered all the same
  host.SetParameter("Master Bypass", 1);
  host.SetParameter("Pan", -1);
  host.SetParameter("Gain", 25);  // clamped by the parameter
  // The instance's own requests travel the same way.
  probe.Controls().GetParameterByID("Pan")->SetPlainValue(0.5);
  // The last request comes from another thread, so only that update is expected to carry a
  // different thread id.
  std::thread([&] { probe.Controls().GetParameterByID("Gain")->SetPlainValue(2); }).join();

  const std::vector<std::pair<std::string, double>> expected = {
      {"Gain", 0.5}, {"Gain", 0.5}, {"", 1.0},    {"Pan", 0.0},
      {"Gain", 1.0}, {"Pan", 0.75}, {"Gain", 0.2}};
  ASSERT_EQ(probe.updates.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(probe.updates[i].id, expected[i].first) << i;
    EXPECT_DOUBLE_EQ(probe.updates[i].value, expected[i].second) << i;
    // Delivered on the requesting thread.
    EXPECT_EQ(probe.updates[i].thread == std::this_thread::get_id(), i + 1 < expected.size()) << i;
  }
  EXPECT_EQ(probe.Gain(), 2.0f);

  try {
    // The message quotes the unknown name; the catch checks for it.
    host.SetParameter("Volume", 1);
    ADD_FAILURE() << "set an unknown parameter";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'Volume'"), std::string::npos) << e.what();
  }
}

TEST(HostInstanceTest, ParametersAreFoundByName) {
  ProbeEffect effect;
  host::HostInstance host(effect.Effect(), 48000, 64);
  const std::vector<host::HostParameter> parameters = host.Parameters();
  ASSERT_EQ(parameters.size(), 3u);
  EXPECT_EQ(parameters[0].info.name, "Master Bypass");
  // Lookup is by display name, not by id, and it is case-sensitive: "pan" is not found.
  const auto bypass = host.FindParameter("Master Bypass");
  ASSERT_TRUE(bypass.has_value());
  EXPECT_EQ(bypass->index, 0);
  EXPECT_EQ(bypass->id, "");
  const auto pan = host.FindParameter("Pan");
  ASSERT_TRUE(pan.has_value());
  EXPECT_EQ(pan->index, 2);
  EXPECT_EQ(pan->info.minValue, -1);
  EXPECT_FALSE(host.FindParameter("pan").has_value());
}

// Transport readings at a sample location, for a tempo and meter.
struct BarBeatCase {
  double tempo;
  int32_t numerator;
  int32_t denominator;
  int64_t sample;
  int64_t ticks;
  int32_t bars;
  int32_t beats;
  int64_t displayTicks;
};

TEST(HostInstanceTest, TicksAndBarBeatFollowTempoAndMeter) {
  // At 48000 Hz and 120 BPM a quarter is 24000 samples and 960000 ticks, so 36000 samples are 1.5
  // quarters, 1440000 ticks: bar 1, beat 2, and half a beat, 480000 ticks, into it.
  const BarBeatCase cases[] = {
      {120, 4, 4, 0, 0, 1, 1, 0},
      {120, 4, 4, 36000, 1440000, 1, 2, 480000},     // quarter 1.5
      {120, 4, 4, 96000, 3840000, 2, 1, 0},          // quarter 4: bar 2
      {120, 4, 4, 95999, 3839960, 1, 4, 959960},     // one sample before it
      {90, 4, 4, 48000, 1440000, 1, 2, 480000},      // 1.5 quarters at 90 BPM
      {120, 3, 8, 60000, 2400000, 2, 3, 0},          // quarter 2.5 in 3/8: bar 2, eighth 3
      {120, 6, 8, 66000, 2640000, 1, 6, 240000},     // a quarter eighth into the sixth
      {120, 7, 4, 24000 * 15, 14400000, 3, 2, 0},    // quarter 15 in 7/4
      {60, 2, 2, 48000 * 5, 4800000, 2, 1, 960000},  // quarter 5 in 2/2: bar 2, half 1
  };
  ProbeEffect effect;
  host::HostInstance host(effect.Effect(), 48000, 64);
  for (const BarBeatCase& c : cases) {
    host::TransportState state;
    state.tempo = c.tempo;
    state.meterNumerator = c.numerator;
    state.meterDenominator = c.denominator;
    host.SetTransport(state);
    int64_t ticks = 0;
    int32_t bars = 0;
    int32_t beats = 0;
    int64_t displayTicks = 0;
    EXPECT_EQ(host.GetCustomTickPosition(&ticks, c.sample), 0);
    EXPECT_EQ(host.GetBarBeatPosition(&bars, &beats, &displayTicks, c.sample), 0);
    EXPECT_EQ(ticks, c.ticks) << c.sample;
    EXPECT_EQ(bars, c.bars) << c.sample;
    EXPECT_EQ(beats, c.beats) << c.sample;
    EXPECT_EQ(displayTicks, c.displayTicks) << c.sample;
  }
}

TEST(HostInstanceTest, PositionAdvancesWhilePlayingAndWrapsAtTheLoopEnd) {
  ProbeEffect effect;
  host::HostInstance host(effect.Effect(), 48000, 10000);
  host::TransportState state;
  state.looping = true;
  // At 120 BPM quarter 1 is sample 24000 and quarter 2 is sample 48000.
  state.loopStart = 1;  // samples 24000 to 48000 at 120 BPM
  state.loopEnd = 2;
  host.SetTransport(state);
  // Blocks of 10000 start at 0, 10000, 20000, 30000 and 40000; the block from 40000 overshoots
  // 48000 by 2000 and so resumes at 24000 + 2000 = 26000; the block from 56000 resumes at 24000 +
  // 8000 = 32000.
  host.Render({}, 90000, 10000);

  std::vector<int64_t> samples;
  std::vector<int64_t> ticks;
  for (const SeenBlock& block : Probe(host).blocks) {
    EXPECT_EQ(block.transportResult, 0);
    EXPECT_TRUE(block.playing);
    samples.push_back(block.sample);
    ticks.push_back(block.ticks);
  }
  // The block that reaches the end carries its overshoot past the start.
  EXPECT_EQ(samples,
            (std::vector<int64_t>{0, 10000, 20000, 30000, 40000, 26000, 36000, 46000, 32000}));
  // 960000 ticks per 24000 samples is 40 ticks per sample.
  EXPECT_EQ(ticks[5], 26000 * 40);
  bool looping = false;
  int64_t start = 0;
  int64_t end = 0;
  // Loop bounds are reported in ticks: quarters 1 and 2 give 960000 and 1920000.
  EXPECT_EQ(host.GetCurrentLoopPosition(&looping, &start, &end), 0);
  EXPECT_TRUE(looping);
  EXPECT_EQ(start, 960000);
  EXPECT_EQ(end, 1920000);

  // Stopped: the position stays where it was set.
  state.looping = false;
  state.playing = false;
  host.SetTransport(state);
  // 3.5 quarters are 84000 samples and 3360000 ticks; while stopped, each block reads this same
  // position.
  host.SetPositionQuarters(3.5);
  Probe(host).blocks.clear();
  host.Render({}, 30000, 10000);
  for (const SeenBlock& block : Probe(host).blocks) {
    EXPECT_FALSE(block.playing);
    EXPECT_EQ(block.sample, 84000);
    EXPECT_EQ(block.ticks, 3360000);
  }
}

TEST(HostInstanceTest, AHostWithoutTransportAnswersEveryCallWithAnError) {
  ProbeEffect effect;
  host::HostInstance host(effect.Effect(), 48000, 64);
  host::TransportState state;
  // Without a transport, every query errors, including the one the probe makes while rendering.
  state.present = false;
  host.SetTransport(state);
  bool flag = false;
  double number = 0;
  int64_t a = 0;
  int64_t b = 0;
  int32_t x = 0;
  int32_t y = 0;
  EXPECT_NE(host.IsTransportPlaying(&flag), 0);
  EXPECT_NE(host.GetCurrentTempo(&number), 0);
  EXPECT_NE(host.GetCurrentNativeSampleLocation(&a), 0);
  EXPECT_NE(host.GetCustomTickPosition(&a, 0), 0);
  EXPECT_NE(host.GetCurrentMeter(&x, &y), 0);
  EXPECT_NE(host.GetCurrentLoopPosition(&flag, &a, &b), 0);
  EXPECT_NE(host.GetBarBeatPosition(&x, &y, &a, 0), 0);
  host.Render({}, 64, 64);
  EXPECT_NE(Probe(host).blocks.at(0).transportResult, 0);
}

TEST(HostInstanceTest, TransportSettingsAreChecked) {
  ProbeEffect effect;
  host::HostInstance host(effect.Effect(), 48000, 64);
  const auto bad = [&](auto change) {
    host::TransportState state;
    change(state);
    EXPECT_THROW(host.SetTransport(state), std::invalid_argument);
  };
  bad([](host::TransportState& s) { s.tempo = 0; });
  bad([](host::TransportState& s) { s.tempo = 0.5; });
  bad([](host::TransportState& s) { s.tempo = 1001; });
  bad([](host::TransportState& s) { s.tempo = std::nan(""); });
  bad([](host::TransportState& s) { s.meterDenominator = 3; });
  bad([](host::TransportState& s) { s.meterNumerator = 0; });
  // A loop must end after it starts; equal bounds are refused.
  bad([](host::TransportState& s) {
    s.looping = true;
    s.loopStart = 2;
    s.loopEnd = 2;
  });
  bad([](host::TransportState& s) {
    s.looping = true;
    s.loopStart = 1;
    // A loop end this far out cannot be reached by the position, and the setting is refused.
    s.loopEnd = 1e300;
  });
  EXPECT_THROW(host.SetPositionQuarters(-1), std::invalid_argument);
  // Near 2^63 samples the position would overflow.
  EXPECT_THROW(host.SetPositionQuarters(9.3e18), std::invalid_argument);
  EXPECT_THROW(host.SetPositionQuarters(host::kLatestQuarter + 1.0), std::invalid_argument);
  EXPECT_THROW(host.SetPositionQuarters(std::nan("")), std::invalid_argument);

  // The far end of the range: positions, ticks and bars still add up.
  host::TransportState state;
  state.tempo = host::kHighestTempo;
  host.SetTransport(state);
  // At the highest tempo the expected sample is quarters times 48000 * 60 / 1000 samples per
  // quarter; ticks and bars are then checked at that sample, to show they still add up without
  // overflow.
  host.SetPositionQuarters(static_cast<double>(host::kLatestQuarter));
  EXPECT_EQ(host.SamplePosition(), host::kLatestQuarter * 48000 * 60 / 1000);
  int64_t ticks = 0;
  int32_t bars = 0;
  int32_t beats = 0;
  int64_t displayTicks = 0;
  EXPECT_EQ(host.GetCustomTickPosition(&ticks, host.SamplePosition()), 0);
  EXPECT_EQ(ticks, host::kLatestQuarter * hostapi::kTicksPerQuarter);
  EXPECT_EQ(host.GetBarBeatPosition(&bars, &beats, &displayTicks, host.SamplePosition()), 0);
  // In the default 4/4 a bar is 4 quarters, counted from 1.
  EXPECT_EQ(bars, host::kLatestQuarter / 4 + 1);
}

TEST(HostInstanceTest, StateRoundTripsEveryChunkInIndexOrder) {
  ProbeEffect effect;
  std::vector<std::byte> saved;
  {
    host::HostInstance first(effect.Effect(), 48000, 64);
    first.SetParameter("Gain", 7.5);
    first.SetParameter("Master Bypass", 1);
    Probe(first).extra = "tuned";
    // The state carries the parameter chunk and the probe chunk, so both Gain and extra must come
    // back.
    saved = first.SaveState();
  }
  host::HostInstance second(effect.Effect(), 48000, 64);
  ProbeInstrument& probe = Probe(second);
  EXPECT_TRUE(second.LoadState(saved).empty());
  // Chunks are applied in index order: the base chunk first, then the probe's.
  EXPECT_EQ(probe.restored, (std::vector<std::string>{"elck", "prob"}));
  EXPECT_EQ(probe.Gain(), 7.5f);
  EXPECT_EQ(probe.extra, "tuned");
  double bypass = 0;
  probe.GetParameterNormalizedValue("", &bypass);
  EXPECT_EQ(bypass, 1.0);
  // Saving again gives the same bytes.
  EXPECT_EQ(second.SaveState(), saved);
}

TEST(HostInstanceTest, StateLoadRejectsOtherEffectsAndDamageAndWarnsOfRefusedChunks) {
  ProbeEffect effect;
  ProbeEffect other("com.test.other");
  host::HostInstance source(effect.Effect(), 48000, 64);
  source.SetParameter("Gain", 3);
  const std::vector<std::byte> saved = source.SaveState();

  host::HostInstance target(other.Effect(), 48000, 64);
  try {
    (void)target.LoadState(saved);
    ADD_FAILURE() << "loaded another effect's state";
  } catch (const std::runtime_error& e) {
    // The effect id is checked before any chunk is applied, so the target's probe records nothing.
    EXPECT_STREQ(e.what(), "state file is for com.test.probe");
  }
  EXPECT_TRUE(Probe(target).restored.empty());

  host::HostInstance same(effect.Effect(), 48000, 64);
  // Every truncation is refused before any chunk is applied.
  for (size_t size = 0; size < saved.size(); ++size) {
    // Every prefix of the saved bytes, including the empty one, fails as a whole, so a truncated
    // file never applies part of a state.
    EXPECT_THROW((void)same.LoadState(std::span(saved).first(size)), std::runtime_error) << size;
  }
  std::vector<std::byte> longer = saved;
  longer.push_back(std::byte{0});
  // A trailing byte is refused as well, and so is a changed first byte.
  EXPECT_THROW((void)same.LoadState(longer), std::runtime_error);
  std::vector<std::byte> wrongMagic = saved;
  wrongMagic[0] = std::byte{'X'};
  EXPECT_THROW((void)same.LoadState(wrongMagic), std::runtime_error);
  EXPECT_TRUE(Probe(same).restored.empty());

  // A refused chunk is reported; the others still load.
  Probe(source).extra = "bad data";
  const std::vector<std::string> warnings = same.LoadState(source.SaveState());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("'prob'"), std::string::npos) << warnings[0];
  EXPECT_EQ(Probe(same).Gain(), 3.0f);
  EXPECT_EQ(Probe(same).extra, "probe state");
}

// An empty chunk saves and loads like any other: the instance always gets a buffer.
TEST(HostInstanceTest, EmptyChunksSaveAndLoad) {
  ProbeEffect effect;
  host::HostInstance source(effect.Effect(), 48000, 64);
  // The chunk size becomes zero; SetChunk would refuse null data, and that would show up as a
  // warning, so an empty result also shows the host passed a buffer.
  Probe(source).extra.clear();
  const std::vector<std::byte> saved = source.SaveState();
  host::HostInstance target(effect.Effect(), 48000, 64);
  EXPECT_TRUE(target.LoadState(saved).empty());
  EXPECT_EQ(Probe(target).extra, "");
}

}  // namespace
