// The Trigger module in an in-process host: notes and controllers at their samples, the panic
// action through the message queue, its properties and value texts, the display fields, and old
// saved states.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/hostapi/byte_io.h"
#include "platform/hostapi/effect_parameters.h"
#include "trigger_host.h"

namespace {

using triggertest::Packet;
using triggertest::TriggerHost;

constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kControl = 0xB0;

// Where the output first differs from `value`, or the block size.
size_t FirstNot(const std::vector<float>& out, float value) {
  size_t i = 0;
  while (i < out.size() && out[i] == value) ++i;
  return i;
}

TEST(TriggerModule, OnlyTheTriggerNoteActsOnAnyChannel) {
  TriggerHost t;
  struct Case {
    std::vector<hostapi::MidiPacket> midi;
    std::vector<std::pair<size_t, float>> expected;  // from sample, value (gate mode, 0..1)
  };
  const Case cases[] = {
      {{Packet(100, {kNoteOn, 60, 90}), Packet(300, {kNoteOff, 60, 0})},
       {{0, 0.0f}, {100, 1.0f}, {300, 0.0f}}},
      // Another channel counts; another note does not.
      {{Packet(10, {kNoteOn | 9, 60, 1}), Packet(20, {kNoteOn, 61, 100}),
        Packet(30, {kNoteOff, 61, 0})},
       {{0, 0.0f}, {10, 1.0f}}},
      // A note on with velocity 0 releases.
      {{Packet(5, {kNoteOn | 3, 60, 0})}, {{0, 1.0f}, {5, 0.0f}}},
  };
  for (const Case& c : cases) {
    const std::vector<float> out = t.Block(512, c.midi);
    for (size_t k = 0; k < c.expected.size(); ++k) {
      const size_t from = c.expected[k].first;
      const size_t to = k + 1 < c.expected.size() ? c.expected[k + 1].first : out.size();
      for (size_t i = from; i < to; ++i) ASSERT_EQ(out[i], c.expected[k].second) << i;
    }
  }
  // A Trigger Note of 64 ignores 60.
  t.Set("Trigger Note", 64);
  EXPECT_EQ(t.Block(64, {Packet(0, {kNoteOn, 60, 100})}), std::vector<float>(64, 0.0f));
  EXPECT_EQ(t.Block(64, {Packet(0, {kNoteOn, 64, 100})}), std::vector<float>(64, 1.0f));
}

TEST(TriggerModule, ANoteAtABlocksFirstSampleGetsTheCurrentPulseLength) {
  TriggerHost t;
  t.Set("Output Mode", 1);
  t.Set("Trigger Length", 1.0);  // 48 samples, set before any slice has read it
  const std::vector<float> out = t.Block(128, {Packet(0, {kNoteOn, 60, 100})});
  EXPECT_EQ(FirstNot(out, 1.0f), 48u);
  for (size_t i = 48; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(TriggerModule, AllSoundOffCutsAtItsSampleAndAllNotesOffReleases) {
  for (uint8_t controller : {120, 123}) {
    TriggerHost t;
    t.Set("Output Mode", 2);
    t.Block(512, {Packet(0, {kNoteOn, 60, 127})});  // 10.7 ms into A2
    const std::vector<float> out = t.Block(512, {Packet(300, {kControl | 5, controller, 0})});
    ASSERT_GT(out[299], 0.05f);
    if (controller == 120) {
      for (size_t i = 300; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
      EXPECT_EQ(t.Module().Core().GetEnvelope().Stage(), modules::kStageIdle);
    } else {
      // The release runs from where A2 was: 0.1 s of R1 down to 0.
      EXPECT_LT(out[300], out[299]);
      EXPECT_GT(out[511], 0.0f);
      EXPECT_EQ(t.Module().Core().GetEnvelope().Stage(), modules::kStageR1);
    }
    EXPECT_FALSE(t.Module().Core().Gate());
  }
}

TEST(TriggerModule, AllNotesOffLeavesAReleaseThatRunsAlone) {
  TriggerHost t;
  t.Set("Output Mode", 2);
  t.Block(512, {Packet(0, {kNoteOn, 60, 127}), Packet(200, {kNoteOff, 60, 0})});
  const uint32_t before = t.Module().Core().GetEnvelope().Segment(modules::kStageR1).remaining;
  t.Block(100, {Packet(0, {kControl, 123, 0})});
  EXPECT_EQ(t.Module().Core().GetEnvelope().Segment(modules::kStageR1).remaining, before - 100);
}

TEST(TriggerModule, PanicWaitsForTheNextBlock) {
  TriggerHost t;
  t.Set("Output Mode", 2);
  t.Block(512, {Packet(0, {kNoteOn, 60, 127})});
  const uint8_t one = 1;
  EXPECT_EQ(t.Module().SetPropertyAndNotify(kPropertyPanic, &one, 1), 0);
  EXPECT_TRUE(t.Module().Core().Gate());  // nothing happens on the setter's thread
  EXPECT_EQ(t.Block(64), std::vector<float>(64, 0.0f));
  EXPECT_FALSE(t.Module().Core().Gate());
  EXPECT_EQ(t.Module().SetProperty(kPropertyPanic, 1, 0, &one, 1), kErrorInvalidProperty);
}

TEST(TriggerModule, MessageItemsActAsTheirMIDIOrAsPanic) {
  TriggerHost t;
  QV::MessageQueue items(QV::QueueWriters::kSingle);
  const auto handle = [&](auto write) {
    write();
    t.Module().HandleMessage(*items.Read());
  };
  handle([&] { items.WriteMIDI(kNoteOn, 2, 60, 100, 0); });
  EXPECT_EQ(t.Block(16), std::vector<float>(16, 1.0f));
  handle([&] { items.WriteMIDI(kControl, 0, 123, 0, 0); });
  EXPECT_EQ(t.Block(16), std::vector<float>(16, 0.0f));

  t.Set("Output Mode", 2);
  handle([&] { items.WriteMIDI(kNoteOn, 0, 60, 127, 0); });
  ASSERT_GT(t.Block(512).back(), 0.0f);
  handle([&] { items.Write(kPropertyRestartOSC); });  // another id: nothing
  EXPECT_TRUE(t.Module().Core().Gate());
  handle([&] { items.Write(kPropertyPanic); });
  EXPECT_FALSE(t.Module().Core().Gate());
  EXPECT_EQ(t.Block(16), std::vector<float>(16, 0.0f));
}

TEST(TriggerModule, OverrideActsInGateModeOnly) {
  TriggerHost t;
  t.Set("Override Gate", 1);
  t.Set("Gate", 0.25);
  t.Set("Min Voltage", -1);
  EXPECT_EQ(t.Block(8), std::vector<float>(8, -0.5f));
  t.Set("Output Mode", 3);  // velocity: 0 before any note
  EXPECT_EQ(t.Block(8), std::vector<float>(8, -1.0f));
}

TEST(TriggerModule, Properties) {
  TriggerHost t;
  QvrlMirelockTrigger::QvrlMirelock& m = t.Module();
  uint32_t layout[4] = {};
  ASSERT_EQ(m.QueryProperty(kPropertyEnvelopeLayout, 0, layout, sizeof layout), 0);
  EXPECT_EQ(layout[0], 7u);
  EXPECT_EQ(layout[1], 14u);
  EXPECT_EQ(layout[2], 28u);
  EXPECT_EQ(layout[3], 5u);
  uint32_t size = 0;
  uint8_t writable = 9;
  ASSERT_EQ(m.GetPropertyInfo(kPropertyEnvelopeLayout, 0, 0, &size, &writable), 0);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(writable, 0);
  ASSERT_EQ(m.GetPropertyInfo(kPropertyPanic, 0, 0, &size, &writable), 0);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(writable, 1);
  uint8_t byte = 0;
  EXPECT_EQ(m.QueryProperty(kPropertyPanic, 0, &byte, 1), kErrorInvalidProperty);
  // The base still answers its own.
  uint32_t count = 0;
  ASSERT_EQ(m.QueryProperty(kPropertyParameterCount, 0, &count, sizeof count), 0);
  EXPECT_EQ(count, 33u);
  const char* script = nullptr;
  ASSERT_EQ(m.QueryProperty(kPropertyGUIScriptName, 0, &script, sizeof script), 0);
  EXPECT_STREQ(script, "gui_trigger.lua");
  EXPECT_STREQ(m.GetModuleName(), "Mirelock Trigger");
  EXPECT_EQ(m.GetModuleIdentifier(), "MRTrigger");
}

TEST(TriggerModule, ValueTextsOfTheHost) {
  TriggerHost t;
  hostapi::IEffectParameters& instance = t.Host().Instance();
  std::string text;
  const std::pair<const char*, std::pair<double, const char*>> cases[] = {
      {"Smoothing", {0.5, "Off"}},         {"Smoothing", {-0.5, "Off"}},
      {"OSC Port Offset", {0, "Off"}},     {"Output Mode", {2, "Envelope"}},
      {"Env 1 Type R1", {0, "Parabolic"}}, {"Env 1 Multiplier", {3, "100"}},
  };
  for (const auto& [id, value] : cases) {
    ASSERT_EQ(instance.GetParameterStringFromValue(id, value.first, &text), 0) << id;
    EXPECT_EQ(text, value.second) << id;
  }
  ASSERT_EQ(instance.GetParameterStringFromValue("Smoothing", 0.51, &text), 0);
  EXPECT_NE(text, "Off");
}

TEST(TriggerModule, DisplayFieldsFollowTheEnvelope) {
  TriggerHost t;
  t.Set("Output Mode", 2);
  const ModuleDisplayBlock& display = *t.Module().GetDisplayBlock();
  t.Block(64);
  EXPECT_EQ(display.LoadF32(16), 0.0f);
  EXPECT_EQ(display.LoadF32(20), 0.0f);
  t.Block(256, {Packet(0, {kNoteOn, 60, 127})});
  const std::vector<float> out = t.Block(64);
  // Written at the slice start: the level the block's first sample grew from. A1 (time 0) took
  // one sample, A2 the other 255 of its 0.1 s, in a drawing 1.3 units long.
  EXPECT_GT(display.LoadF32(20), 0.0f);
  EXPECT_LT(display.LoadF32(20), out[0]);
  EXPECT_NEAR(display.LoadF32(16), 255.0f / 48000.0f / 1.3f, 1e-6);
}

// A controls chunk as the host saved it for every parameter but the segment types, which the
// state of an older version did not have.
std::vector<std::byte> OldControlsChunk(double outputMode) {
  hostapi::ByteWriter out;
  out.U32(1);  // controls chunk version
  out.U32(1 + 28);
  out.Text("");  // "Master Bypass"
  out.F64(0.0);
  for (uint32_t i = 0; i < 28; ++i) {
    const ParameterDescription& d = QvrlMirelockTrigger::kParameterTable[i];
    out.Text(d.name);
    out.F64(i == QvrlMirelockTrigger::kParamOutputMode ? outputMode : d.default_value);
  }
  return out.Take();
}

hostapi::Result SetControls(TriggerHost& t, std::vector<std::byte> bytes) {
  hostapi::ChunkRecord chunk;
  chunk.size = static_cast<uint32_t>(bytes.size());
  chunk.data = bytes.data();
  return t.Host().Instance().SetChunk(hostapi::kControlsChunkID, &chunk);
}

TEST(TriggerModule, AStateFromBeforeTheSegmentTypesLoadsParabolic) {
  TriggerHost fresh;
  for (uint32_t p = 28; p <= 32; ++p) EXPECT_EQ(fresh.Module().GetParameterValue(p), 1.0f);

  TriggerHost old;
  ASSERT_EQ(SetControls(old, OldControlsChunk(2)), 0);
  EXPECT_EQ(old.Module().GetParameterValue(QvrlMirelockTrigger::kParamOutputMode), 2.0f);
  for (uint32_t p = 28; p <= 32; ++p) EXPECT_EQ(old.Module().GetParameterValue(p), 0.0f) << p;

  // It sounds like an instance whose types were set to Parabolic, not like a new one.
  TriggerHost parabolic;
  parabolic.Set("Output Mode", 2);
  for (const char* name :
       {"Env 1 Type A1", "Env 1 Type A2", "Env 1 Type A3", "Env 1 Type R1", "Env 1 Type R2"}) {
    parabolic.Set(name, 0);
  }
  fresh.Set("Output Mode", 2);
  const std::vector<hostapi::MidiPacket> note = {Packet(0, {kNoteOn, 60, 100}),
                                                 Packet(400, {kNoteOff, 60, 0})};
  const std::vector<float> a = old.Block(512, note);
  EXPECT_EQ(a, parabolic.Block(512, note));
  EXPECT_NE(a, fresh.Block(512, note));

  // A state saved now keeps its types through the same restore.
  TriggerHost saved;
  saved.Set("Env 1 Type A2", 0);
  const std::vector<std::byte> state = saved.Host().SaveState();
  TriggerHost restored;
  EXPECT_TRUE(restored.Host().LoadState(state).empty());
  for (uint32_t p = 28; p <= 32; ++p) {
    EXPECT_EQ(restored.Module().GetParameterValue(p), p == 29 ? 0.0f : 1.0f) << p;
  }
}

}  // namespace
