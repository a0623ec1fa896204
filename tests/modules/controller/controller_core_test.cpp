// The controller core: note channels and gate groups, MIDI out with voices and the held-note
// table, MIDI clock with swing and song position, and block-size independence. Every MIDI byte is
// read back from the word outputs by the test decoder, as the hardware would read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "controller_rig.h"
#include "modules/controller/note_channels.h"
#include "support/swung_clock.h"

namespace {

using controller::NoteChannel;
using controllertest::Midi;
using controllertest::Rig;
using controllertest::SysEx;
using Bytes = std::vector<uint8_t>;

// ---- note channels and gate groups ----

TEST(NoteChannel, PriorityPicksTheNoteAndFallsBackOnRelease) {
  struct Step {
    bool press;
    int note;
    float expected;  // the channel's note afterwards
    bool gate;
  };
  struct Case {
    int32_t priority;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {controller::kPriorityLowest,
       {{true, 60, 60, true}, {true, 55, 55, true}, {true, 67, 55, true}, {false, 55, 60, true}}},
      {controller::kPriorityNewest,
       {{true, 60, 60, true},
        {true, 64, 64, true},
        {true, 62, 62, true},
        {false, 62, 64, true},
        {false, 64, 60, true},
        {false, 60, 60, false}}},
      // Stamps after a release: 67 arrives with 64's stamp, and 64 is the one left.
      {controller::kPriorityNewest,
       {{true, 60, 60, true},
        {true, 64, 64, true},
        {false, 60, 64, true},
        {true, 67, 67, true},
        {false, 67, 64, true}}},
      // Two held notes that once had the same place in the held count: the newer one wins.
      {controller::kPriorityNewest,
       {{true, 70, 70, true},
        {true, 60, 60, true},
        {false, 70, 60, true},
        {true, 65, 65, true},
        {true, 80, 80, true},
        {false, 80, 65, true},
        {false, 65, 60, true}}},
      {controller::kPriorityHighest,
       {{true, 60, 60, true}, {true, 72, 72, true}, {true, 65, 72, true}, {false, 72, 65, true}}},
      // A note off for a note that is not held changes nothing.
      {controller::kPriorityNewest, {{true, 60, 60, true}, {false, 61, 60, true}}},
  };
  for (const Case& c : cases) {
    NoteChannel channel;
    int i = 0;
    for (const Step& s : c.steps) {
      if (s.press) {
        channel.NoteOn(s.note, 0.5f, c.priority);
      } else {
        channel.NoteOff(s.note, c.priority);
      }
      EXPECT_EQ(channel.Note(), s.expected) << "priority " << c.priority << " step " << i;
      EXPECT_EQ(channel.Gate(), s.gate) << "priority " << c.priority << " step " << i;
      ++i;
    }
  }
}

TEST(NoteChannel, VelocityFollowsTheLatestNoteEvenWhenAnotherIsChosen) {
  NoteChannel channel;
  channel.NoteOn(60, 0.25f, controller::kPriorityLowest);
  channel.NoteOn(67, 1.0f, controller::kPriorityLowest);
  EXPECT_EQ(channel.Note(), 60.0f);
  EXPECT_EQ(channel.Velocity(), 1.0f);
}

// The frame bytes at the end of a short render with `events` (times in the first block).
decoder::Bytes FrameAfter(Rig& rig, std::vector<controllertest::TimedEvent> events) {
  rig.events = std::move(events);
  rig.Run(64, 64);
  return rig.Frames().bytes.back();
}

TEST(ControllerCore, NoteChannelPitchVelocityAndGateOutputs) {
  struct Case {
    int note;
    int32_t output1;
    int32_t gateOutput;
    int32_t velocityOutput;
    decoder::Bytes expected;
  };
  const Case cases[] = {
      {48, 0, 3, 0, {0, 0, 255, 0, 0, 0}},     // pitch part 0, gate on the whole of byte 3
      {111, 0, 3, 0, {252, 0, 255, 0, 0, 0}},  // 63 steps of 4
      {112, 0, 3, 0, {0, 0, 255, 0, 0, 0}},    // wraps
      {73, 200, 0, 0, {255, 0, 0, 0, 0, 0}},   // 200 + 100 limited
      {48, 0, 6, 0, {1, 0, 0, 0, 0, 0}},       // "Gates 1/1"
      {48, 0, 45, 0, {0, 0, 0, 0, 0x80, 0}},   // "Gates 5/8"
      {48, 0, 0, 2, {0, 255, 0, 0, 0, 0}},     // velocity 1.0 on byte 2
  };
  for (const Case& c : cases) {
    Rig rig;
    auto& ch = rig.host.settings.noteChannels[0];
    ch.midiChannel = 1;
    ch.rangeMin = 48;
    ch.rangeMax = 127;
    ch.gateOutput = c.gateOutput;
    ch.velocityOutput = c.velocityOutput;
    rig.host.settings.outputs[0] = c.output1;
    EXPECT_EQ(FrameAfter(rig, {Midi(0, 0x90, static_cast<uint8_t>(c.note), 127)}), c.expected)
        << "note " << c.note;
  }
}

TEST(ControllerCore, NotesOutsideTheRangeOrOnOtherChannelsDoNotReachTheChannel) {
  Rig rig;
  auto& ch = rig.host.settings.noteChannels[0];
  ch.midiChannel = 2;
  ch.rangeMin = 48;
  ch.rangeMax = 60;
  ch.gateOutput = 1;
  FrameAfter(rig, {Midi(0, 0x91, 61, 100), Midi(1, 0x90, 50, 100), Midi(2, 0x91, 47, 100)});
  EXPECT_FALSE(rig.core.Channel(0).Gate());
}

TEST(ControllerCore, GateGroupTriggersAccentsAndNoteOffs) {
  Rig rig;
  auto& group = rig.host.settings.groups[1];
  group.midiChannel = 3;
  group.baseNote = 36;
  group.length.fill(controller::kHoldUntilNoteOff);
  group.length[2] = 48;    // 1 ms at 48 kHz
  group.accent[1] = true;  // gate 4 is the accent of gate 3
  group.accent[0] = true;
  rig.events = {Midi(100, 0x92, 38, 64),   // gate 3 for 48 samples, its accent held
                Midi(300, 0x92, 36, 63),   // gate 1, no accent below 64
                Midi(400, 0x82, 36, 0),    // off
                Midi(500, 0x92, 38, 127),  // again, then the note off closes the accent
                Midi(520, 0x82, 38, 0)};
  rig.Run(700, 64);
  const decoder::Frames f = rig.Frames();
  const auto on = [&](size_t i, int bit) { return decoder::Gate(f.bytes[i], 8 + bit); };
  for (size_t i = 0; i < 700; ++i) {
    EXPECT_EQ(on(i, 2), (i >= 100 && i < 148) || (i >= 500 && i < 520)) << i;
    EXPECT_EQ(on(i, 3), i >= 100 && i < 520) << i;  // the accent holds till 38 ends
    EXPECT_EQ(on(i, 0), i >= 300 && i < 400) << i;
    EXPECT_FALSE(on(i, 1)) << i;
  }
}

TEST(ControllerCore, AllSoundOffAndAChangedChannelClearNotesAndGates) {
  Rig rig;
  auto& ch = rig.host.settings.noteChannels[0];
  ch = {1, 48, 108, 1, 0, 0};
  rig.host.settings.groups[0] = {1, 60, {-1, -1, -1, -1, -1, -1, -1, -1}, {}};
  rig.events = {Midi(0, 0x90, 72, 100), Midi(1, 0x90, 61, 100), Midi(10, 0xB0, 120, 0)};
  rig.Run(64, 64);
  EXPECT_FALSE(rig.core.Channel(0).Gate());
  EXPECT_EQ(rig.core.Channel(0).Note(), 0.0f);
  EXPECT_EQ(rig.core.Group(0).Bits(), 0);

  rig.events = {Midi(64, 0x90, 72, 100), Midi(65, 0x90, 61, 100)};
  rig.Run(128, 64);
  EXPECT_TRUE(rig.core.Channel(0).Gate());
  EXPECT_EQ(rig.core.Group(0).Bits(), 2);
  rig.host.settings.noteChannels[0].midiChannel = 2;
  rig.host.settings.groups[0].midiChannel = 2;
  rig.Run(192, 64);
  EXPECT_FALSE(rig.core.Channel(0).Gate());
  EXPECT_EQ(rig.core.Channel(0).Held(), 0);
  EXPECT_EQ(rig.core.Group(0).Bits(), 0);
}

TEST(ControllerCore, CvInputsGateInputsAndThruFillTheFrame) {
  Rig rig;
  auto& s = rig.host.settings;
  s.outputs = {10, 20, 30, 40, 50, 0};
  s.cvInput[1] = 3;  // byte 2 from host input 4, unipolar
  s.cvInput[3] = 5;  // byte 4 from host input 6, bipolar; byte 3 keeps its base below it
  s.cvBipolar[3] = true;
  s.gateInputs[7] = 40;  // host input 8 sets "Gates 5/8"
  s.thruPair = 0;
  rig.extraInputs.assign(8, std::vector<float>(64, 0.0f));
  rig.extraInputs[0].assign(64, static_cast<float>(0x000040) / 8388608.0f);  // thru: left bit 6
  rig.extraInputs[3].assign(64, 0.5f);
  rig.extraInputs[5].assign(64, -1.0f);
  rig.extraInputs[7].assign(64, 0.25f);
  rig.Run(64, 64);
  // 255 x 0.5 + 0.5 = 128 on 20; 127 x -1 + 128.5 = 1 on 40; bit 7 of byte 5 (its high nibble
  // rides in the left word, where the thru bit 6 joins it).
  EXPECT_EQ(rig.Frames().bytes.back(), (decoder::Bytes{10, 148, 30, 41, 50 | 0x80 | 0x40, 0}));
}

TEST(ControllerCore, TestPatternsReplaceTheFrame) {
  Rig vintor(controller::kVintorKind);
  vintor.host.settings.testSignal = 3;
  vintor.host.settings.midiOut.channel = 1;
  vintor.Run(300, 64);
  const decoder::Frames f = vintor.Frames();
  for (size_t i = 0; i < 300; ++i) {
    ASSERT_EQ(f.left[i], f.right[i]) << i;
    ASSERT_EQ(f.bytes[i][0], static_cast<uint8_t>(i + 1)) << i;
  }
  Rig kavlan;
  kavlan.host.settings.testSignal = 5;
  kavlan.Run(100, 7);
  const decoder::Frames k = kavlan.Frames();
  for (size_t i = 0; i < 100; ++i) {
    ASSERT_EQ(k.left[i], 0u);
    ASSERT_EQ(k.right[i], static_cast<uint32_t>(i + 1) << 4);
  }
}

TEST(ControllerCore, StreamsAboveTheLastGateShareIt) {
  Rig rig(controller::kVintorKind);
  auto& s = rig.host.settings;
  s.midiOut.channel = 1;
  s.midiOut.polyphony = 3;
  s.midiOutOutput = 47;
  rig.events = {Midi(0, 0x90, 60, 90)};  // voice 1 only: the shared line carries it alone
  rig.Run(1000);
  EXPECT_EQ(rig.Bytes(47), (Bytes{0x90, 60, 90}));
}

// ---- MIDI out ----

TEST(ControllerCore, ForwardsByChannelSettingAndRewritesTheChannel) {
  struct Case {
    const char* what;
    int32_t channel;
    int32_t channelise;
    std::vector<controllertest::TimedEvent> events;
    Bytes expected;
  };
  const std::vector<controllertest::TimedEvent> mixed = {
      Midi(0, 0x90, 60, 100),      Midi(40, 0xF8),     SysEx(80, {0x43, 0x10, 0xF7}),
      Midi(120, 0xF2, 0x10, 0x02), Midi(160, 0xC0, 5), Midi(200, 0xF4),
      Midi(240, 0xF3, 7)};
  const Case cases[] = {
      {"off: system and SysEx only",
       0,
       0,
       mixed,
       {0xF8, 0xF0, 0x43, 0x10, 0xF7, 0xF2, 0x10, 0x02, 0xF3, 7}},
      {"channel 1",
       1,
       0,
       mixed,
       {0x90, 60, 100, 0xF8, 0xF0, 0x43, 0x10, 0xF7, 0xF2, 0x10, 0x02, 0xC0, 5, 0xF3, 7}},
      {"another channel", 2, 0, mixed, {0xF8, 0xF0, 0x43, 0x10, 0xF7, 0xF2, 0x10, 0x02, 0xF3, 7}},
      {"omni, channelised to 5",
       controller::kMidiOutOmni,
       5,
       {Midi(0, 0x92, 60, 100)},
       {0x94, 60, 100}},
      {"bend and pressure",
       1,
       0,
       {Midi(0, 0xE0, 0, 64), Midi(30, 0xD0, 9), Midi(60, 0xA0, 60, 3)},
       {0xE0, 0, 64, 0xD0, 9, 0xA0, 60, 3}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.host.settings.midiOut.channel = c.channel;
    rig.host.settings.midiOut.channelise = c.channelise;
    rig.host.settings.midiOutOutput = 9;
    rig.events = c.events;
    rig.Run(4000);
    EXPECT_EQ(rig.Bytes(9), c.expected) << c.what;
    EXPECT_EQ(rig.Line(9).framingErrors, 0) << c.what;
  }
}

TEST(ControllerCore, PolyphonySpreadsNotesOverStreams) {
  Rig rig;
  auto& s = rig.host.settings;
  s.midiOut.channel = 1;
  s.midiOut.polyphony = 1;  // two voices
  s.midiOutOutput = 10;
  rig.events = {Midi(0, 0x90, 60, 100), Midi(100, 0x90, 62, 100), Midi(200, 0x90, 64, 100),
                Midi(300, 0xE0, 0, 70)};
  rig.Run(3000);
  // 64 steals voice 1: its old note ends first; the bend goes to both.
  EXPECT_EQ(rig.Bytes(10), (Bytes{0x90, 60, 100, 0x80, 60, 127, 0x90, 64, 100, 0xE0, 0, 70}));
  EXPECT_EQ(rig.Bytes(11), (Bytes{0x90, 62, 100, 0xE0, 0, 70}));
}

TEST(ControllerCore, SustainHoldsVoicedNoteOffsUntilThePedalLifts) {
  Rig rig;
  auto& s = rig.host.settings;
  s.midiOut.channel = 1;
  s.midiOut.polyphony = 3;
  rig.events = {Midi(0, 0xB0, 64, 127), Midi(50, 0x90, 60, 90), Midi(100, 0x80, 60, 0),
                Midi(150, 0xB0, 64, 0)};
  rig.Run(2000);
  EXPECT_EQ(rig.Bytes(0), (Bytes{0x90, 60, 90, 0x80, 60, 127}));
  EXPECT_TRUE(rig.Bytes(1).empty());
}

TEST(ControllerCore, ASoundingNoteStruckAgainMovesToTheNextVoice) {
  Rig rig;
  auto& s = rig.host.settings;
  s.midiOut.channel = 1;
  s.midiOut.polyphony = 2;
  rig.events = {Midi(0, 0x90, 60, 90), Midi(100, 0x90, 60, 80), Midi(200, 0x80, 60, 0)};
  rig.Run(2000);
  EXPECT_EQ(rig.Bytes(0), (Bytes{0x90, 60, 90, 0x80, 60, 127}));
  EXPECT_EQ(rig.Bytes(1), (Bytes{0x90, 60, 80, 0x80, 60, 0}));
}

TEST(ControllerCore, ALaterReleaseOfAStolenNoteLeavesTheNewNoteSounding) {
  Rig rig;
  auto& s = rig.host.settings;
  s.midiOut.channel = 1;
  s.midiOut.polyphony = 1;
  // 64 steals 60's voice; releasing 60 must not free the voice 64 plays on.
  rig.events = {Midi(0, 0x90, 60, 90), Midi(100, 0x90, 62, 90), Midi(200, 0x90, 64, 90),
                Midi(300, 0x80, 60, 0), Midi(400, 0x90, 65, 90)};
  rig.Run(3000);
  EXPECT_EQ(rig.Bytes(0), (Bytes{0x90, 60, 90, 0x80, 60, 127, 0x90, 64, 90}));
  EXPECT_EQ(rig.Bytes(1), (Bytes{0x90, 62, 90, 0x80, 62, 127, 0x90, 65, 90}));
}

TEST(ControllerCore, LoweringPolyphonyEndsTheVoicesAboveTheNewCount) {
  Rig rig;
  auto& s = rig.host.settings;
  s.midiOut.channel = 1;
  s.midiOut.polyphony = 3;  // four voices
  rig.events = {Midi(0, 0x90, 60, 90), Midi(10, 0x90, 62, 90), Midi(20, 0x90, 64, 90),
                Midi(30, 0x90, 65, 90)};
  rig.Run(512);
  s.midiOut.polyphony = 1;
  rig.events = {Midi(600, 0x90, 67, 90)};
  rig.Run(4000);
  EXPECT_EQ(rig.Bytes(2), (Bytes{0x90, 64, 90, 0x80, 64, 127}));
  EXPECT_EQ(rig.Bytes(3), (Bytes{0x90, 65, 90, 0x80, 65, 127}));
  // The search starts inside the two voices left: 67 steals voice 1.
  EXPECT_EQ(rig.Bytes(0), (Bytes{0x90, 60, 90, 0x80, 60, 127, 0x90, 67, 90}));
  EXPECT_EQ(rig.Bytes(1), (Bytes{0x90, 62, 90}));
  EXPECT_LE(rig.core.Out().Voices().next, 2);
}

TEST(ControllerCore, TransportStopSendsTheHeldNotesNoteOffs) {
  struct Case {
    bool match;
    int32_t channelise;
    Bytes expected;
  };
  const Case cases[] = {
      {true, 0, {0x90, 64, 90, 0x90, 60, 90, 0x91, 50, 90, 0x90, 70, 90,
                 0x80, 70, 0,  0x80, 60, 64, 0x80, 64, 64, 0x81, 50, 64}},
      {true, 3, {0x92, 64, 90, 0x92, 60, 90, 0x92, 50, 90, 0x92, 70, 90,
                 0x82, 70, 0,  0x82, 60, 64, 0x82, 64, 64, 0x82, 50, 64}},
      {false, 0, {0x90, 64, 90, 0x90, 60, 90, 0x91, 50, 90, 0x90, 70, 90, 0x80, 70, 0}},
  };
  for (const Case& c : cases) {
    Rig rig;
    auto& s = rig.host.settings;
    s.midiOut.channel = controller::kMidiOutOmni;
    s.midiOut.channelise = c.channelise;
    s.midiOut.matchNoteOffs = c.match;
    rig.events = {Midi(0, 0x90, 64, 90), Midi(10, 0x90, 60, 90), Midi(20, 0x91, 50, 90),
                  Midi(30, 0x90, 70, 90), Midi(40, 0x80, 70, 0)};
    rig.Run(512);
    rig.transport.playing = false;
    rig.Run(3000);
    EXPECT_EQ(rig.Bytes(0), c.expected) << c.match << " " << c.channelise;
    EXPECT_EQ(rig.core.Out().HeldNotes().Count(0), 0);
  }
}

TEST(ControllerCore, RawBytesGoOutOncePerRisingSend) {
  Rig rig;
  auto& s = rig.host.settings;
  s.rawBytes = {0xB0, 7, 100};
  s.rawByteCount = 3;
  s.send = true;
  rig.Run(1024);
  rig.Run(2048);  // held on: nothing more
  s.send = false;
  rig.Run(2560);
  s.rawByteCount = 1;
  s.rawBytes[0] = 0xFE;
  s.send = true;
  rig.Run(4000);
  EXPECT_EQ(rig.Bytes(0), (Bytes{0xB0, 7, 100, 0xFE}));
}

TEST(ControllerCore, EventsStampedPastTheBlockAreDeliveredAndDoNotBlockTheQueue) {
  Rig rig;
  rig.host.settings.midiOut.channel = 1;
  // A host that stamps an event past its block: it still goes out, and so does what follows.
  rig.events = {Midi(100, 0x90, 60, 90), Midi(600, 0x90, 61, 90)};
  rig.Block(512, 200);
  rig.events = {Midi(700, 0x90, 62, 90)};
  rig.Run(3000);
  EXPECT_EQ(rig.Bytes(0), (Bytes{0x90, 60, 90, 0x90, 61, 90, 0x90, 62, 90}));
}

// ---- MIDI clock ----

// Start bits of clock bytes (0xF8) on stream 0.
std::vector<size_t> ClockStarts(const Rig& rig) {
  const decoder::UartResult r = rig.Line(0);
  std::vector<size_t> starts;
  for (size_t i = 0; i < r.bytes.size(); ++i) {
    if (r.bytes[i] == 0xF8) starts.push_back(r.starts[i]);
  }
  return starts;
}

TEST(MidiClock, OneClockPerThousandSamplesFromTheFirstBlockOfAPlayingHost) {
  Rig rig;
  rig.host.settings.clock.clockOn = true;
  rig.host.settings.clock.useSpp = true;
  rig.Run(10000, 333);
  const decoder::UartResult r = rig.Line(0);
  ASSERT_GE(r.bytes.size(), 3u);
  // Start at once (song position 0), then one clock per 1000 samples, none doubled.
  EXPECT_EQ(r.bytes[0], 0xFA);
  const std::vector<size_t> clocks = ClockStarts(rig);
  ASSERT_EQ(clocks.size(), 10u);
  for (size_t i = 1; i < clocks.size(); ++i) EXPECT_EQ(clocks[i], 1000 * i);
  EXPECT_EQ(r.framingErrors, 0);
}

TEST(MidiClock, StartInsideABarWaitsForTheNextBarLine) {
  struct Case {
    double start;
    bool spp;
    Bytes first;
    size_t firstClockSample;
  };
  const Case cases[] = {
      {1.5, true, {0xF2, 0x10, 0x00, 0xFB, 0xF8}, 60000},
      {1.5, false, {0xFA, 0xF8}, 60000},
      // 320 quarters: sixteenth 1280 needs both 7-bit bytes.
      {318.0, true, {0xF2, 0x00, 0x0A, 0xFB, 0xF8}, 48000},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.startQuarters = c.start;
    rig.host.settings.clock.clockOn = true;
    rig.host.settings.clock.useSpp = c.spp;
    rig.Run(static_cast<int64_t>(c.firstClockSample) + 3000, 512);
    const decoder::UartResult r = rig.Line(0);
    ASSERT_GE(r.bytes.size(), c.first.size());
    EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + static_cast<long>(c.first.size())), c.first)
        << c.start;
    // The transport message goes out where the first clock falls; the clock byte follows it.
    EXPECT_EQ(r.starts[0], c.firstClockSample) << c.start;
  }
}

TEST(MidiClock, APreRollGivesAValidSongPosition) {
  Rig rig;
  rig.startQuarters = -5.5;  // the next bar line is at -4: a negative song position
  rig.host.settings.clock.clockOn = true;
  rig.host.settings.clock.useSpp = true;
  rig.Run(40000, 512);
  const Bytes bytes = rig.Bytes(0);
  ASSERT_GE(bytes.size(), 5u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5), (Bytes{0xF2, 0x00, 0x00, 0xFB, 0xF8}));
  for (size_t i = 1; i < 3; ++i) EXPECT_LT(bytes[i], 0x80);
}

TEST(MidiClock, SwingMovesTheClocksInsideEachPeriodAndKeepsItsEnds) {
  struct Case {
    float swing;
    int32_t type;
    double period;
  };
  for (const Case c : {Case{66, 0, 12}, Case{30, 1, 24}, Case{95, 0, 12}}) {
    Rig rig;
    rig.host.settings.clock.clockOn = true;
    controller::ApplySwing(rig.host.settings.clock, c.swing, c.type);
    rig.Run(30000, 512);
    const std::vector<size_t> clocks = ClockStarts(rig);
    ASSERT_GE(clocks.size(), 25u);
    EXPECT_EQ(rig.Line(0).starts.at(0), 0u);
    // Clock 0 follows the Start byte; every later one goes out at its own time.
    for (size_t n = 1; n < 25; ++n) {
      EXPECT_EQ(clocks[n], static_cast<size_t>(testsupport::SwungSample(static_cast<double>(n),
                                                                        c.period, c.swing * 0.01)))
          << "swing " << c.swing << " clock " << n;
    }
    EXPECT_EQ(clocks[static_cast<size_t>(c.period)], static_cast<size_t>(c.period) * 1000);
  }
}

TEST(MidiClock, AnOffsetMovesEveryClock) {
  // 10 ms at 120 BPM are 0.48 clocks: a negative offset sends the clock 480 samples later.
  Rig onBar;
  onBar.host.settings.clock.clockOn = true;
  onBar.host.settings.clock.offset = -0.010;
  onBar.Run(6000, 512);
  const std::vector<size_t> late = ClockStarts(onBar);
  ASSERT_GE(late.size(), 3u);
  EXPECT_EQ(onBar.Line(0).starts.at(0), 480u);  // Start, then clock 0
  EXPECT_EQ(late[1], 1480u);
}

TEST(MidiClock, ALoopJumpWindsTheCounterBack) {
  Rig rig;
  rig.host.settings.clock.clockOn = true;
  rig.transport.looping = true;
  rig.transport.loopStart = 0.0;
  rig.transport.loopEnd = 1.0;
  rig.Run(24000, 500);       // one quarter: clocks 0..23
  rig.startQuarters = -1.0;  // the host jumps back to the loop start
  rig.Run(48000, 500);
  const std::vector<size_t> clocks = ClockStarts(rig);
  ASSERT_EQ(clocks.size(), 48u);
  for (size_t i = 1; i < clocks.size(); ++i) EXPECT_EQ(clocks[i], 1000 * i) << i;
}

// A host that tells no loop (an LV2 host) still jumps: back a quarter, or ahead three. The clock
// follows at once, one clock every 1000 samples, neither silent until the song comes round again
// nor doubled until it catches up.
TEST(MidiClock, AJumpWithoutALoopIsFollowed) {
  for (const double jump : {-1.0, 3.0}) {
    Rig rig;
    rig.host.settings.clock.clockOn = true;
    // Blocks that end between clocks: a clock on a block's end is carried as the next one.
    rig.Run(24000, 333);
    rig.startQuarters = jump;
    rig.Run(48000, 333);
    const std::vector<size_t> clocks = ClockStarts(rig);
    ASSERT_EQ(clocks.size(), 48u) << jump;
    for (size_t i = 1; i < clocks.size(); ++i) EXPECT_EQ(clocks[i], 1000 * i) << jump << " " << i;
  }
}

TEST(MidiClock, StopGoesOutAtTheNextBlockAndDelayHoldsTheLine) {
  for (bool delay : {false, true}) {
    Rig rig;
    rig.host.settings.clock.clockOn = true;
    rig.host.settings.clock.delayStop = delay;
    rig.Run(2048, 512);
    rig.transport.playing = false;
    rig.Run(6000, 512);
    const decoder::UartResult r = rig.Line(0);
    ASSERT_FALSE(r.bytes.empty());
    EXPECT_EQ(r.bytes.back(), 0xFC);
    EXPECT_EQ(r.starts.back(), delay ? 2560u : 2048u) << delay;
  }
}

// ---- everything at any block size ----

TEST(ControllerCore, OutputIsTheSameAtEveryBlockSize) {
  const auto render = [](uint32_t block) {
    Rig rig(controller::kKavlanKind);
    auto& s = rig.host.settings;
    s.noteChannels[0] = {1, 36, 100, 2, 3, 0};
    s.groups[0] = {2, 48, {48, 96, -1, 7, -1, -1, -1, -1}, {true, false, false, false}};
    s.midiOut.channel = controller::kMidiOutOmni;
    s.midiOut.polyphony = 2;
    s.midiOutOutput = 16;
    s.clock.clockOn = true;
    s.clock.useSpp = true;
    controller::ApplySwing(s.clock, 61.0f, 0);
    rig.startQuarters = 1.25;
    for (int64_t t = 0; t < 20000; t += 733) {
      rig.events.push_back(Midi(t, 0x90, static_cast<uint8_t>(48 + t % 5), 100));
      rig.events.push_back(Midi(t + 301, 0x81, static_cast<uint8_t>(48 + t % 5), 0));
      rig.events.push_back(Midi(t + 400, 0x90, static_cast<uint8_t>(40 + t % 30), 70));
    }
    rig.events.push_back(SysEx(9000, {0x7E, 1, 2, 3, 0xF7}));
    std::sort(rig.events.begin(), rig.events.end(),
              [](const auto& a, const auto& b) { return a.time < b.time; });
    rig.Run(70000, block);
    return std::make_pair(rig.left, rig.right);
  };
  const auto reference = render(512);
  for (uint32_t block : {1u, 7u, 64u, 4096u}) {
    const auto other = render(block);
    EXPECT_EQ(other.first, reference.first) << block;
    EXPECT_EQ(other.second, reference.second) << block;
  }
}

}  // namespace
