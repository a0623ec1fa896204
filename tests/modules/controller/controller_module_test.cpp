// The Kavlan and Vintor controllers as the host sees them: parameter tables, value texts and
// option names, the default patch, the "Don't Panic" property, voices on several streams and the
// held notes' note-offs when the transport stops, read back from the rendered words.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/module_base.h"
#include "modules/expander/word_decoder.h"
#include "support/module_host.h"

namespace {

using Names = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Copies the bytes in order into the packet's data, sets its length to their count and stamps it
// with a sample time inside the render.
host::TimedMidiPacket Packet(int64_t time, std::initializer_list<uint8_t> bytes) {
  host::TimedMidiPacket p;
  p.sampleTime = time;
  p.packet.length = static_cast<uint32_t>(bytes.size());
  uint32_t i = 0;
  for (uint8_t b : bytes) p.packet.data[i++] = b;
  return p;
}

// Holds the frames decoded from one render together with the rate they were rendered at, so that
// any gate bit can be read back as a serial line.
struct Rendered {
  decoder::Frames frames;
  double rate = 48000;
  // Takes bit `gate` of every frame as a one-bit line and reads it as a serial MIDI receiver would
  // at `rate`, keeping only the received bytes.
  std::vector<uint8_t> Line(int gate) const {
    return decoder::ReadUart(decoder::GateLine(frames, gate), rate).bytes;
  }
};

// Renders `frames` samples in blocks of the host's largest block size with the given packets and
// inputs, then decodes the two outputs into frames.
Rendered Render(host::HostInstance& h, int64_t frames, std::vector<host::TimedMidiPacket> midi = {},
                std::vector<std::vector<float>> inputs = {}) {
  const std::vector<std::vector<float>> out = h.Render(inputs, frames, h.MaxBlockSize(), midi);
  // The Vintor frame layout is picked from the effect id, so one helper serves both fixtures.
  const bool vintor = h.Effect().id.find("vintor") != std::string::npos;
  return {decoder::ReadFrames(out[0], out[1], decoder::kCatA, vintor), h.SampleRate()};
}

// Each fixture loads its module at 48000 Hz with blocks of 256 samples.
class KavlanHost : public testsupport::ModuleHostTest {
 protected:
  KavlanHost() : ModuleHostTest("kavlancontroller", 48000, 256) {}
};

class VintorHost : public testsupport::ModuleHostTest {
 protected:
  VintorHost() : ModuleHostTest("vintorcontroller", 48000, 256) {}
};

// One expected parameter: the module's index, its name, its range and its default.
struct Row {
  uint32_t index;
  const char* name;
  float min;
  float max;
  float defaultValue;
};

void ExpectRows(const std::vector<host::HostParameter>& parameters,
                std::initializer_list<Row> rows) {
  for (const Row& r : rows) {
    // The host's list holds one entry more than the module has (134 against the 133 indices
    // checked below), so module index i sits at host position i + 1.
    const host::HostParameter& p = parameters.at(r.index + 1);
    EXPECT_EQ(p.info.name, r.name) << r.index;
    EXPECT_EQ(p.info.minValue, r.min) << r.name;
    EXPECT_EQ(p.info.maxValue, r.max) << r.name;
    EXPECT_EQ(p.info.defaultValue, r.defaultValue) << r.name;
  }
}

TEST_F(KavlanHost, ParameterTableTextsAndNames) {
  const std::vector<host::HostParameter> parameters = host_->Parameters();
  ASSERT_EQ(parameters.size(), 134u);
  ExpectRows(parameters, {{0, "Output 1", 0, 255, 0},
                          {5, "OSC Port Offset", 0, 100, 0},
                          {6, "Test Signal", 0, 5, 0},
                          {7, "Ch 1 MIDI Channel", 0, 16, 1},
                          {10, "Ch 1 Gate Output", 0, 45, 3},
                          {14, "Ch 2 MIDI Channel", 0, 16, 0},
                          {17, "Ch 2 Gate Output", 0, 45, 4},
                          {20, "Ch 2 Retrigger Mode", 0, 1, 0},
                          {29, "Gates 5 MIDI Channel", 0, 16, 0},
                          {30, "Gates 5 Base Note", 0, 127, 48},
                          {31, "Byte 1", 0, 255, 248},
                          {34, "Bytes", 1, 3, 1},
                          {41, "Unused0", 0, 3, 0},
                          {43, "Unused2", 0, 100, 50},
                          {45, "Input Thru", 0, 4, 1},
                          {55, "Input Mode 5", 0, 1, 0},
                          {56, "MIDI Clock Offset", -100, 100, 0},
                          {57, "Unused4", -100, 100, 0},
                          {58, "Trigger 1/1 Length", 0, 100, 0},
                          {97, "Trigger 5/8 Length", 0, 100, 0},
                          {98, "MIDI Out Channelise", 0, 16, 0},
                          {100, "Accent 1/4", 0, 1, 0},
                          {118, "Accent 5/8", 0, 1, 0},
                          {126, "Input 8 To Gate", 0, 40, 0},
                          {127, "Interface Category", 0, 1, 0},
                          {132, "Delay Stop Slice", 0, 1, 0}});
  // Module indices whose flags must say their values have strings. Indices 58 to 97 are the forty
  // trigger lengths, from "Trigger 1/1 Length" to "Trigger 5/8 Length". Every other index from 0
  // to 132 must have no flags.
  std::vector<uint32_t> withTexts = {5, 6, 7, 14, 21, 23, 25, 27, 29};
  for (uint32_t i = 58; i <= 97; ++i) withTexts.push_back(i);
  for (uint32_t i = 0; i < 133; ++i) {
    const bool listed = std::find(withTexts.begin(), withTexts.end(), i) != withTexts.end();
    EXPECT_EQ(Module().GetParameterFlags(i), listed ? kParameterFlagValuesHaveStrings : 0u) << i;
  }
  // Host position 11 is module index 10, "Ch 1 Gate Output". Its range of 0 to 45 gives 46 texts,
  // and texts 6 and 45 name gate outputs.
  EXPECT_EQ(parameters[11].info.valueStrings.size(), 46u);
  EXPECT_EQ(parameters[11].info.valueStrings[6], "Gates 1/1");
  EXPECT_EQ(parameters[11].info.valueStrings[45], "Gates 5/8");
  // Host position 13, module index 12, has one text for each note priority.
  EXPECT_EQ(parameters[13].info.valueStrings, (Names{"Newest", "Lowest", "Highest"}));
  EXPECT_EQ(parameters[37].info.valueStrings.back(), "Omni");
  EXPECT_EQ(parameters[38].info.valueStrings.size(), 40u);
  EXPECT_EQ(parameters[129].info.valueStrings, (Names{"Off", "2", "3", "4", "5", "6", "7", "8"}));
  // Value 0 reads "Off" for both a channel and a trigger length.
  EXPECT_EQ(Text("Ch 1 MIDI Channel", 0), "Off");
  EXPECT_EQ(Text("Trigger 2/3 Length", 0), "Off");
  EXPECT_EQ(Module().GetModuleName(), std::string("Mirelock Kavlan Controller"));
  EXPECT_EQ(Module().GetGUIScriptName(), std::string("gui_kavlancontroller.lua"));
}

TEST_F(VintorHost, ParameterTableTextsAndNames) {
  const std::vector<host::HostParameter> parameters = host_->Parameters();
  ASSERT_EQ(parameters.size(), 120u);
  ExpectRows(parameters, {{5, "Output 6", 0, 255, 0},
                          {6, "OSC Port Offset", 0, 100, 0},
                          {7, "Test Signal", 0, 4, 0},
                          {18, "Gates 6 MIDI Channel", 0, 16, 0},
                          {19, "Gates 6 Base Note", 0, 127, 48},
                          {20, "Byte 1", 0, 255, 248},
                          {26, "MIDI Out Output", 0, 47, 0},
                          {30, "Input Thru", 0, 4, 1},
                          {31, "MIDI Clock Offset", -100, 100, 0},
                          {79, "Trigger 6/8 Length", 0, 100, 0},
                          {81, "Accent 1/2", 0, 1, 0},
                          {104, "Accent 6/8", 0, 1, 0},
                          {112, "Input 8 To Gate", 0, 40, 0},
                          {113, "Interface Category", 0, 1, 0},
                          {118, "Delay Stop Slice", 0, 1, 0}});
  // The same flag check for the Vintor's 119 indices. Indices 32 to 79 are its trigger lengths,
  // which end at "Trigger 6/8 Length".
  std::vector<uint32_t> withTexts = {6, 7, 8, 10, 12, 14, 16, 18};
  for (uint32_t i = 32; i <= 79; ++i) withTexts.push_back(i);
  for (uint32_t i = 0; i < 119; ++i) {
    const bool listed = std::find(withTexts.begin(), withTexts.end(), i) != withTexts.end();
    EXPECT_EQ(Module().GetParameterFlags(i), listed ? kParameterFlagValuesHaveStrings : 0u) << i;
  }
  // Host position 27 is "MIDI Out Output" (index 26). Its range of 0 to 47 gives 48 texts, the
  // last of them "Gates 6/8".
  EXPECT_EQ(parameters[27].info.valueStrings.size(), 48u);
  EXPECT_EQ(parameters[27].info.valueStrings.back(), "Gates 6/8");
  EXPECT_EQ(parameters[106].info.valueStrings.back(), "Gates 5/8");
  EXPECT_EQ(Module().GetModuleName(), std::string("Mirelock Vintor Controller"));
  EXPECT_EQ(Module().GetGUIScriptName(), std::string("gui_vintorcontroller.lua"));
}

// The thru input carries the word 0x000300 as a float scaled by 2^23. Its 3 shows up in the second
// decoded byte of every frame, both before and after the note.
TEST_F(KavlanHost, DefaultsPlayChannelOneOnOutputsOneAndThreeWithTheMainPairThru) {
  // Thru: the main pair's words are ORed in (bits of byte 4 here).
  const float thru = static_cast<float>(0x000300) / 8388608.0f;
  const Rendered r = Render(*host_, 512, {Packet(100, {0x90, 60, 100})},
                            {std::vector<float>(512, thru), std::vector<float>(512, 0.0f)});
  // Before any note the channel's pitch is note 0, 48 below its range: (-48 & 63) * 4.
  EXPECT_EQ(r.frames.bytes[99], (decoder::Bytes{64, 3, 0, 0, 0, 0}));
  // From the packet's sample 100 on, the frame's first byte becomes 48 and its third byte 255,
  // while the thru byte stays at 3.
  EXPECT_EQ(r.frames.bytes[100], (decoder::Bytes{48, 3, 255, 0, 0, 0}));
  QvrlMirelockBase& m = Module();
  // Display bytes 40 to 45 mirror the six bytes of the last rendered frame.
  for (uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(m.GetDisplayBlock()->LoadU8(40 + k), r.frames.bytes.back()[k]) << k;
  }
}

TEST_F(KavlanHost, DontPanicSendsAllSoundOffOnEveryChannelAndClosesTheGates) {
  host_->SetParameter("MIDI Out MIDI Channel", 17);
  Render(*host_, 256, {Packet(0, {0x90, 60, 100})});
  // A second render with no events shows that the note played in the first render still holds the
  // gate open.
  EXPECT_TRUE(decoder::Gate(Render(*host_, 256).frames.bytes.back(), 16));  // byte 3 all on
  const uint8_t one = 1;
  // A return of 0 means the property was taken; the test stops here otherwise.
  ASSERT_EQ(Module().SetPropertyAndNotify(kPropertyPanic, &one, 1), 0);
  // 2048 samples leave room for all 48 bytes to go out on the line.
  const Rendered after = Render(*host_, 2048);
  // The third frame byte, where the note's gate sat, drops to 0.
  EXPECT_EQ(after.frames.bytes.back()[2], 0);
  Bytes expected;
  // The expected line is Control Change 120 with value 0, once on each of the 16 channels in
  // channel order.
  for (uint8_t ch = 0; ch < 16; ++ch) {
    for (uint8_t b : {static_cast<uint8_t>(0xB0 | ch), uint8_t{120}, uint8_t{0}}) {
      expected.push_back(b);
    }
  }
  EXPECT_EQ(after.Line(0), expected);
}

TEST_F(VintorHost, FourVoicesOnFourStreamsAndHeldNotesEndWhenTheTransportStops) {
  host_->SetParameter("MIDI Out MIDI Channel", 1);
  host_->SetParameter("MIDI Out Output", 44);
  host_->SetParameter("MIDI Out Polyphony", 3);  // "4"
  // Four note-ons arrive at samples 0, 10, 20 and 30, one more than the single stream can hold
  // alone.
  const Rendered voiced = Render(*host_, 2048,
                                 {Packet(0, {0x90, 60, 90}), Packet(10, {0x90, 64, 91}),
                                  Packet(20, {0x90, 67, 92}), Packet(30, {0x90, 71, 93})});
  EXPECT_EQ(voiced.Line(44), (Bytes{0x90, 60, 90}));
  EXPECT_EQ(voiced.Line(45), (Bytes{0x90, 64, 91}));
  EXPECT_EQ(voiced.Line(46), (Bytes{0x90, 67, 92}));
  EXPECT_EQ(voiced.Line(47), (Bytes{0x90, 71, 93}));

  // Voiced notes never enter the held-note table; plain ones do.
  host_->SetParameter("MIDI Out Polyphony", 0);
  // With Match Note Offs on, plain notes are entered in the held-note table.
  host_->SetParameter("Match Note Offs", 1);
  const Rendered plain =
      Render(*host_, 2048, {Packet(0, {0x90, 50, 80}), Packet(10, {0x90, 52, 80})});
  // Back to one stream: the voices above it end; voice 1's note ends through stream 0 later.
  EXPECT_EQ(plain.Line(44), (Bytes{0x90, 50, 80, 0x90, 52, 80}));
  // Voices 2 and 4 end with note-offs of velocity 127 on their own lines.
  EXPECT_EQ(plain.Line(45), (Bytes{0x80, 64, 127}));
  EXPECT_EQ(plain.Line(47), (Bytes{0x80, 71, 127}));
  // Stopping the transport is what sends note-offs for the held notes.
  host::TransportState stopped = host_->Transport();
  stopped.playing = false;
  host_->SetTransport(stopped);
  const Rendered stop = Render(*host_, 2048);
  // Both held plain notes end on stream 0 with velocity 64, in the order they started.
  EXPECT_EQ(stop.Line(44), (Bytes{0x80, 50, 64, 0x80, 52, 64}));
  EXPECT_TRUE(stop.Line(45).empty());
}

}  // namespace
