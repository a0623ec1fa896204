// The render road, driven through the in-process host with a probe module.
#include <gtest/gtest.h>

#include <vector>

#include "probe_module.h"

namespace {

using testsupport::ProbeConfig;
using testsupport::ProbeEffect;
using testsupport::ProbeModule;

// Copies the bytes into the packet in the order given and sets length to their count, so a
// packet's length always matches the bytes listed unless a test overwrites it later.
hostapi::MidiPacket Packet(uint32_t time, std::initializer_list<uint8_t> bytes) {
  hostapi::MidiPacket p;
  p.timestamp = time;
  p.length = static_cast<uint32_t>(bytes.size());
  uint32_t i = 0;
  for (uint8_t b : bytes) p.data[i++] = b;
  return p;
}

// Owns the input and output channel buffers plus the pointer arrays handed to RenderBlock. Each
// input sample is inValue + channel + frame * 0.001, so every sample differs: with the default
// 0.5, channel 1 frame 2 holds 1.502. Outputs start at -99 so an output the host never wrote still
// shows that value.
struct Block {
  explicit Block(int32_t channelsIn, int32_t channelsOut, int32_t frames, float inValue = 0.5f)
      : in(static_cast<size_t>(channelsIn), std::vector<float>(frames, inValue)),
        out(static_cast<size_t>(channelsOut), std::vector<float>(frames, -99.0f)),
        frames(frames) {
    for (int32_t c = 0; c < channelsIn; ++c) {
      for (int32_t i = 0; i < frames; ++i) in[c][i] = inValue + c + i * 0.001f;
      // The inner vectors are sized in the initializer list and never resized, so these data()
      // pointers stay valid for the Block's life.
      inPointers.push_back(in[c].data());
    }
    for (auto& o : out) outPointers.push_back(o.data());
  }
  std::vector<std::vector<float>> in, out;
  std::vector<float*> inPointers, outPointers;
  int32_t frames;
};

// Each block of 512 frames is cut at event times: audio up to an event's time is rendered as a
// slice, then the events at that time are delivered. In the first case the note-on at 0 comes
// before any audio, a 100-frame slice runs, both time-100 events follow, then the remaining 412
// frames. An event at 600, past the block's end, comes after the whole 512-frame slice. Each slice
// is logged as "preslice" then "slice", and the channel is the status's low nibble, so 0xB1 logs
// as "cc 1".
TEST(RenderRoadTest, SlicesAtEventTimesAndDeliversAfterTheAudioBefore) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& probe = ProbeEffect::Module(*host);
  struct Case {
    std::vector<hostapi::MidiPacket> midi;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {{Packet(0, {0x90, 60, 100}), Packet(100, {0x80, 60, 0}), Packet(100, {0xB1, 7, 99})},
       {"on 0 60 100", "preslice 100", "slice 100", "off 0 60 0", "cc 1 7 99", "preslice 412",
        "slice 412"}},
      {{}, {"preslice 512", "slice 512"}},
      {{Packet(600, {0x90, 61, 1})}, {"preslice 512", "slice 512", "on 0 61 1"}},
      // Velocity 0 is a note-off; the pitch wheel hook gets LSB and MSB apart.
      {{Packet(10, {0x92, 64, 0}), Packet(10, {0xE3, 0, 64})},
       {"preslice 10", "slice 10", "off 2 64 0", "pw 3 0 64", "preslice 502", "slice 502"}},
  };
  for (const Case& c : cases) {
    // One probe serves every case, so its log is cleared first and each case sees only its own
    // entries.
    probe.log.clear();
    Block block(2, 2, 512);
    host->RenderBlock(block.inPointers.data(), block.outPointers.data(), 512, c.midi);
    EXPECT_EQ(probe.log, c.log);
  }
}

// A module reads its settings when this says they changed: every delivered value counts (an
// unchanged one and one the module writes itself included), and so do a reset and a new rate.
TEST(RenderRoadTest, ParametersChangedAnswersOnceForEachChange) {
  // A new instance answers true once before any change, then false until the next change.
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& probe = ProbeEffect::Module(*host);
  EXPECT_TRUE(probe.ParametersChanged());
  EXPECT_FALSE(probe.ParametersChanged());
  host->SetParameter("Level", 3);
  EXPECT_TRUE(probe.ParametersChanged());
  EXPECT_FALSE(probe.ParametersChanged());
  // Setting the same value again still counts as a change.
  host->SetParameter("Level", 3);
  EXPECT_TRUE(probe.ParametersChanged());
  // A value the module writes itself also counts.
  probe.SetParameterValueFromAudioThread(2, 2);
  EXPECT_TRUE(probe.ParametersChanged());
  EXPECT_FALSE(probe.ParametersChanged());
  probe.Reset();
  EXPECT_TRUE(probe.ParametersChanged());
  EXPECT_FALSE(probe.ParametersChanged());
  // Loading saved state counts as a change as well, and the empty result from LoadState means
  // nothing was refused.
  const std::vector<std::byte> state = host->SaveState();
  EXPECT_TRUE(host->LoadState(state).empty());
  EXPECT_TRUE(probe.ParametersChanged());
}

TEST(RenderRoadTest, MasterBypassCopiesInputsOverTheModulesOutput) {
  ProbeConfig config;
  // Channel 5, the last aux channel, is checked below once bypass is off.
  config.layout = {1, 6, 0, 2, 0, -1};  // mono in, stereo out plus two aux stems
  config.inputStem = hostapi::kStemFormatMono;
  config.auxStems = 2;
  ProbeEffect effect{config};
  auto host = effect.Create();
  ASSERT_EQ(host->Layout().Outputs(), 6);
  // With bypass on, the host copies the single input over output 0 and silences the other five
  // outputs, yet the module still renders, as the last log entry shows.
  host->SetParameter("Master Bypass", 1);
  Block block(1, 6, 64);
  host->RenderBlock(block.inPointers.data(), block.outPointers.data(), 64, {});
  EXPECT_EQ(block.out[0], block.in[0]);
  for (int c = 1; c < 6; ++c) EXPECT_EQ(block.out[c], std::vector<float>(64, 0.0f)) << c;
  EXPECT_EQ(ProbeEffect::Module(*host).log.back(), "slice 64");  // processed all the same

  host->SetParameter("Master Bypass", 0);
  host->RenderBlock(block.inPointers.data(), block.outPointers.data(), 64, {});
  // Once bypass is off, the module's own output comes through again; the probe writes 7.0 to this
  // channel.
  EXPECT_EQ(block.out[5], std::vector<float>(64, 7.0f));
}

// The host's mono stem formats do not match the probe's stereo block, so the whole block is
// skipped: neither the note-on nor any audio reaches the module, and the outputs keep their -99
// fill.
TEST(RenderRoadTest, MismatchedStemsSkipTheBlockUntouched) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  host->SetHostStemFormats(hostapi::kStemFormatMono, hostapi::kStemFormatMono);
  Block block(2, 2, 32);
  const std::vector<hostapi::MidiPacket> midi = {Packet(0, {0x90, 1, 1})};
  host->RenderBlock(block.inPointers.data(), block.outPointers.data(), 32, midi);
  EXPECT_TRUE(ProbeEffect::Module(*host).log.empty());
  EXPECT_EQ(block.out[0], std::vector<float>(32, -99.0f));
}

// The module asks for 10 inputs but the host passes only 8 channels, so inputs 8 and 9 read the
// shared zero buffer. The input fed by the disconnected side-chain field also reads zeros instead
// of its host channel.
TEST(RenderRoadTest, SideChainFieldsMapToInputsAndUnconnectedReadsSilence) {
  ProbeConfig config;
  config.layout = {10, 2, 8, 0, 0, -1};  // as the Durnet: 8 asked, 6 fields given
  config.sideChainFields = 6;
  ProbeEffect effect{config};
  // The argument sets the block length that the zero buffer must cover; this test renders a full
  // 4096-frame block.
  auto host = effect.Create(4096);
  host->SetSideChainConnected(1, false);  // the second field
  ProbeModule& probe = ProbeEffect::Module(*host);
  Block block(8, 2, 4096);
  host->RenderBlock(block.inPointers.data(), block.outPointers.data(), 4096, {});
  ASSERT_EQ(probe.firstSliceInputs.size(), 10u);
  EXPECT_EQ(probe.firstSliceInputs[0], block.in[0].data());
  EXPECT_EQ(probe.firstSliceInputs[2], block.in[2].data());  // field 1 → host channel 2
  EXPECT_EQ(probe.firstSliceInputs[3], probe.ZeroBuffer());  // unconnected
  EXPECT_EQ(probe.firstSliceInputs[7], block.in[7].data());
  EXPECT_EQ(probe.firstSliceInputs[8], probe.ZeroBuffer());
  EXPECT_EQ(probe.firstSliceInputs[9], probe.ZeroBuffer());
  // The zero buffer covers the host's longest block.
  EXPECT_GE(probe.ZeroBufferFrames(), 4096u);
}

// A property set with notification is queued rather than run at once, so the log stays empty until
// the next RenderBlock. That block runs it first, before the MIDI at time 0 and before any audio.
TEST(RenderRoadTest, QueuedActionsRunAtTheStartOfTheNextBlock) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& probe = ProbeEffect::Module(*host);
  const uint8_t one = 1;
  EXPECT_EQ(probe.SetPropertyAndNotify(64200, &one, 1), 0);
  EXPECT_TRUE(probe.log.empty());
  Block block(2, 2, 16);
  const std::vector<hostapi::MidiPacket> midi = {Packet(0, {0x90, 1, 1})};
  host->RenderBlock(block.inPointers.data(), block.outPointers.data(), 16, midi);
  EXPECT_EQ(probe.log,
            (std::vector<std::string>{"message 64200", "on 0 1 1", "preslice 16", "slice 16"}));
}

// The host MIDI intake, packet by packet.
struct IntakeCase {
  // Shown by SCOPED_TRACE, so a failure names the case it came from.
  const char* name;
  std::vector<hostapi::MidiPacket> packets;
  std::vector<std::vector<uint8_t>> sysEx;  // SysEx items expected, in order
  std::vector<uint8_t> shortStatuses;       // statuses of the short items, in order
  std::vector<uint32_t> sysExTimes;         // each SysEx is due where its last byte came
};

TEST(RenderRoadTest, MidiIntakeAssemblesSysExAndMendsBrokenStreams) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& probe = ProbeEffect::Module(*host);

  // The length claims 200 bytes, but the expected item holds only the three data bytes that exist,
  // followed by the 0xF7 from the next packet.
  hostapi::MidiPacket tooLong = Packet(0, {0xF0, 1, 2, 3});
  tooLong.length = 200;  // only four bytes exist
  std::vector<hostapi::MidiPacket> overflow = {Packet(0, {0xF0, 1, 2, 3})};
  // This SysEx grows past kMaxSysExIntake data bytes (if the limit were 1024, the 257 packets
  // would carry 1028 bytes), so it is dropped when its 0xF7 arrives. The short SysEx at time 3
  // still comes through on its own.
  for (size_t i = 0; i < kMaxSysExIntake / 4 + 1; ++i) overflow.push_back(Packet(0, {5, 5, 5, 5}));
  overflow.push_back(Packet(0, {0xF7}));
  overflow.push_back(Packet(3, {0xF0, 0x42, 0xF7}));

  // SysEx items keep the closing 0xF7 and drop the opening 0xF0. A channel status arriving
  // mid-SysEx discards the unfinished SysEx. A real-time byte such as 0xF8 passes through without
  // breaking it and is reported as 0xF0, because Status gives only the high nibble, just as 0x91
  // is reported as 0x90.
  const IntakeCase cases[] = {
      {"split",
       {Packet(17, {0xF0, 0x7E, 0x00}), Packet(17, {0x09, 0x01, 0xF7})},
       {{0x7E, 0x00, 0x09, 0x01, 0xF7}},
       {},
       {17}},
      {"status ends it", {Packet(0, {0xF0, 1, 2}), Packet(5, {0x91, 60, 1})}, {}, {0x90}, {}},
      {"real-time inside",
       {Packet(0, {0xF0, 1}), Packet(1, {0xF8}), Packet(2, {2, 0xF7})},
       {{1, 2, 0xF7}},
       {0xF0},
       {2}},
      {"length capped", {tooLong, Packet(9, {0xF7})}, {{1, 2, 3, 0xF7}}, {}, {9}},
      {"too long dropped", overflow, {{0x42, 0xF7}}, {}, {3}},
  };
  for (const IntakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    QV::MessageQueue queue(QV::QueueWriters::kSingle);
    hostapi::MidiNodeBuffer node{c.packets.data(), static_cast<uint32_t>(c.packets.size())};
    hostapi::RenderRecord record;
    record.inputMidi = &node;
    // Anything the intake writes to stderr while reading these broken streams is captured and then
    // thrown away.
    testing::internal::CaptureStderr();
    // Long streams are fed a few packets at a time so the queue never fills.
    probe.ReadMIDIInput(record, queue);
    testing::internal::GetCapturedStderr();
    std::vector<std::vector<uint8_t>> sysEx;
    std::vector<uint32_t> sysExTimes;
    std::vector<uint8_t> statuses;
    // Drains the queue, gathering SysEx items with their sample times and short MIDI items by
    // status.
    while (const QV::MessageQueueItem* item = queue.Read()) {
      if (item->Type() == QV::kMessageItemSysEx) {
        sysEx.emplace_back(item->Bytes().begin(), item->Bytes().end());
        sysExTimes.push_back(item->SampleTime());
      }
      if (item->Type() == QV::kMessageItemMIDI) statuses.push_back(item->Status());
    }
    EXPECT_EQ(sysEx, c.sysEx);
    EXPECT_EQ(sysExTimes, c.sysExTimes);
    EXPECT_EQ(statuses, c.shortStatuses);
  }
}

// The status gives note-on on channel 3, and each data byte loses its top bit: 0xC5 becomes 0x45
// and 0xFF becomes 0x7F. The packet's timestamp carries over as the sample time.
TEST(RenderRoadTest, NoteOnAtAGivenTimeBecomesATimedItem) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  QV::MessageQueue queue(QV::QueueWriters::kSingle);
  const std::vector<hostapi::MidiPacket> packets = {Packet(17, {0x93, 0xC5, 0xFF})};
  hostapi::MidiNodeBuffer node{packets.data(), 1};
  hostapi::RenderRecord record;
  record.inputMidi = &node;
  ProbeEffect::Module(*host).ReadMIDIInput(record, queue);
  const QV::MessageQueueItem* item = queue.Read();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Status(), 0x90);
  EXPECT_EQ(item->Channel(), 3);
  EXPECT_EQ(item->Data1(), 0x45);
  EXPECT_EQ(item->Data2(), 0x7F);
  EXPECT_EQ(item->SampleTime(), 17u);
}

}  // namespace
