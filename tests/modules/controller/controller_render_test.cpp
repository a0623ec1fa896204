// Both controllers rendered by mirelock-host with --note and --midi input, their output files
// read back by the test decoder as a MIDI receiver on a gate bit would: every forwarded byte at
// each sample rate with a bit timing (none at other rates), MIDI clock with song position and
// swing, and the same output at every block size.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/wav_file.h"
#include "modules/expander/word_decoder.h"
#include "support/host_cli.h"
#include "support/midi_file_bytes.h"
#include "support/swung_clock.h"
#include "support/temp_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::Append;
using testsupport::ByteList;

constexpr int kMidiOutGate = 10;  // "Gates 2/3"

// 96 ticks per quarter at 120 BPM: a tick is 1/192 s. Running status, a note-on of velocity 0,
// a SysEx and system messages in the F7 form; F4 is not a message the line carries.
std::string MidiFile() {
  ByteList events;
  Append(events, {19, 0x90, 0x40, 0x50});
  Append(events, {1, 0x43, 0x60});  // running status
  Append(events, {2, 0x40, 0x00});  // note-on of velocity 0
  Append(events, {2, 0xB0, 0x07, 0x64});
  Append(events, {2, 0xC0, 0x05});
  Append(events, {2, 0xF0, 0x05, 0x7E, 0x00, 0x09, 0x01, 0xF7});
  Append(events, {2, 0xF7, 0x01, 0xF8});
  Append(events, {2, 0xF7, 0x03, 0xF2, 0x10, 0x00});
  Append(events, {2, 0xE0, 0x00, 0x40});
  Append(events, {2, 0xF7, 0x01, 0xF4});
  Append(events, {2, 0x80, 0x43, 0x00});
  return testsupport::AsString(
      testsupport::File(testsupport::Header(0, 1, 96), {testsupport::Track(events)}));
}

const Bytes kForwarded = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00,                    // --note
                          0x90, 0x40, 0x50, 0x90, 0x43, 0x60, 0x90, 0x40, 0x00,  // file
                          0xB0, 0x07, 0x64, 0xC0, 0x05, 0xF0, 0x7E, 0x00, 0x09, 0x01, 0xF7,
                          0xF8, 0xF2, 0x10, 0x00, 0xE0, 0x00, 0x40, 0x80, 0x43, 0x00};

struct Output {
  std::vector<float> left;
  std::vector<float> right;
};

Output Render(testsupport::TempFolder& folder, const std::string& module, int rate, int block,
              double seconds, std::vector<std::string> extra) {
  const std::string midi = folder.File("in.mid");
  hostcli::WriteFile(midi, MidiFile());
  const std::string out = folder.File("out.wav");
  std::vector<std::string> args = {"render",    module,
                                   "--seconds", std::to_string(seconds),
                                   "--rate",    std::to_string(rate),
                                   "--block",   std::to_string(block),
                                   "--out",     out};
  for (std::string& a : extra) args.push_back(std::move(a));
  const testsupport::ProcessResult r = hostcli::Host(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (r.exitCode != 0) return {};
  const std::vector<std::vector<float>> channels = host::WavReader(out).ReadAll();
  return {channels.at(0), channels.at(1)};
}

decoder::UartResult Line(const Output& o, const std::string& module, int rate, int gate) {
  const decoder::Frames frames =
      decoder::ReadFrames(o.left, o.right, decoder::kCatA, module == "vintorcontroller");
  return decoder::ReadUart(decoder::GateLine(frames, gate), rate);
}

TEST(ControllerRender, EveryForwardedByteReadsBackAtEverySupportedRate) {
  for (const std::string module : {"kavlancontroller", "vintorcontroller"}) {
    for (int rate : {44100, 48000, 88200, 96000, 176400, 192000, 32000}) {
      testsupport::TempFolder folder;
      const Output o =
          Render(folder, module, rate, 512, 0.4,
                 {"--note", "0.01:60:100:0.05", "--midi", folder.File("in.mid"), "--set",
                  "MIDI Out MIDI Channel=Omni", "--set", "MIDI Out Output=Gates 2/3"});
      ASSERT_FALSE(o.left.empty()) << module << " " << rate;
      const decoder::UartResult r = Line(o, module, rate, kMidiOutGate);
      // Rates without a bit timing send nothing: the bytes wait.
      EXPECT_EQ(r.bytes, rate == 32000 ? Bytes{} : kForwarded) << module << " " << rate;
      EXPECT_EQ(r.framingErrors, 0) << module << " " << rate;
    }
  }
}

TEST(ControllerRender, ClockWithSongPositionFromAStartInsideABar) {
  testsupport::TempFolder folder;
  const Output o = Render(
      folder, "kavlancontroller", 48000, 512, 1.5,
      {"--start", "1.5", "--tempo", "120", "--set", "MIDI Out Clock=1", "--set", "Use MIDI SPP=1"});
  const decoder::UartResult r = Line(o, "kavlancontroller", 48000, 0);
  ASSERT_EQ(r.bytes.size(), 4u + 12u);
  EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + 4), (Bytes{0xF2, 0x10, 0x00, 0xFB}));
  // Quarter 4.0 is 2.5 quarters, 60000 samples, after the start: clock 96.
  EXPECT_EQ(r.starts[0], 60000u);
  for (size_t k = 1; k < 12; ++k) {
    EXPECT_EQ(r.bytes[4 + k], 0xF8);
    EXPECT_EQ(r.starts[4 + k], 60000u + 1000u * k) << k;
  }
}

TEST(ControllerRender, SwungClocksMoveInsideEachPeriod) {
  // A number given to --set is the plain value: type 0 is "16", 1 is "8".
  for (const auto& [type, period] : {std::pair{"0", 12.0}, std::pair{"1", 24.0}}) {
    testsupport::TempFolder folder;
    const Output o = Render(folder, "vintorcontroller", 48000, 333, 1.0,
                            {"--set", "MIDI Out Clock=1", "--set", "MIDI Clock Swing=66", "--set",
                             std::string("MIDI Clock Swing Type=") + type});
    const decoder::UartResult r = Line(o, "vintorcontroller", 48000, 0);
    ASSERT_GE(r.bytes.size(), 40u);
    EXPECT_EQ(r.bytes[0], 0xFA);
    // Clock n (byte n + 1) after the Start byte: from clock 1 each at its swung time.
    for (size_t n = 1; n < 40; ++n) {
      EXPECT_EQ(r.starts[n + 1],
                static_cast<size_t>(testsupport::SwungSample(static_cast<double>(n), period, 0.66)))
          << type << " clock " << n;
    }
  }
}

TEST(ControllerRender, OutputIsTheSameAtEveryBlockSize) {
  for (const std::string module : {"kavlancontroller", "vintorcontroller"}) {
    std::vector<Output> outputs;
    for (int block : {1, 7, 64, 512, 4096}) {
      testsupport::TempFolder folder;
      outputs.push_back(
          Render(folder, module, 48000, block, 1.5, {"--start", "1.5",
                                                     "--note",  "0.01:60:100:0.05",
                                                     "--note",  "0.3:49:100:0.2",
                                                     "--midi",  folder.File("in.mid"),
                                                     "--set",   "MIDI Out MIDI Channel=Omni",
                                                     "--set",   "MIDI Out Polyphony=3",
                                                     "--set",   "MIDI Out Clock=1",
                                                     "--set",   "Use MIDI SPP=1",
                                                     "--set",   "MIDI Clock Swing=58",
                                                     "--set",   "Gates 1 MIDI Channel=1",
                                                     "--set",   "Trigger 1/2 Length=3.3"}));
      ASSERT_EQ(outputs.back().left.size(), 72000u) << module << " " << block;
    }
    for (size_t i = 1; i < outputs.size(); ++i) {
      EXPECT_EQ(outputs[i].left, outputs[0].left) << module << " block set " << i;
      EXPECT_EQ(outputs[i].right, outputs[0].right) << module << " block set " << i;
    }
  }
}

// "Newest" falls back to the newest note still held, through mirelock-host: 60 and 65 are held
// when 80 ends, and 65 came last.
TEST(ControllerRender, NewestFallsBackToTheNewestHeldNote) {
  testsupport::TempFolder folder;
  const std::string out = folder.File("newest.wav");
  for (const bool with70 : {true, false}) {
    std::vector<std::string> args = {
        "render", "kavlancontroller", "--seconds",    "1",      "--out",
        out,      "--note",           "0.2:60:100:5", "--note", "0.4:65:100:5",
        "--note", "0.5:80:100:0.1"};
    if (with70) args.insert(args.end(), {"--note", "0.1:70:100:0.2"});
    const testsupport::ProcessResult r = hostcli::Host(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::vector<float>> c = host::WavReader(out).ReadAll();
    // The frame at 0.8 s (after 80) is the one at 0.45 s: note 65, its gate and velocity.
    const decoder::Frames frames = decoder::ReadFrames(c.at(0), c.at(1), decoder::kCatA, false);
    EXPECT_EQ(frames.bytes.at(38400), frames.bytes.at(21600)) << with70;
    EXPECT_NE(frames.bytes.at(38400), frames.bytes.at(12000)) << with70;  // note 60 alone
  }
}

}  // namespace
