// The real plug-in's Trigger rendered through mirelock-host: each output mode starts and ends at
// the samples of its notes, CV triggering acts at the crossing sample, and a state saved before
// the segment types existed plays parabolic.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host/wav_file.h"
#include "platform/hostapi/byte_io.h"
#include "platform/hostapi/types.h"
#include "support/host_cli.h"
#include "support/midi_file_bytes.h"
#include "support/temp_folder.h"

namespace {

using hostcli::Host;

// A note from 0.5 s to 0.75 s: on at sample 24000, off at 36000 (48 kHz).
const std::vector<std::string> kNote = {"--note", "0.5:60:100:0.25"};
constexpr size_t kOn = 24000;
constexpr size_t kOff = 36000;

class TriggerRenderTest : public testing::Test {
 protected:
  // render trigger for one second with the options; the mono output.
  std::vector<float> Render(const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> args = {"render", "trigger", "--seconds",
                                     "1",      "--out",   folder_.File(name)};
    args.insert(args.end(), options.begin(), options.end());
    const testsupport::ProcessResult r = Host(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    if (r.exitCode != 0) return {};
    host::WavReader wav(folder_.File(name));
    EXPECT_EQ(wav.Channels(), 1);
    std::vector<float> out = wav.ReadAll().at(0);
    EXPECT_EQ(out.size(), 48000u);
    return out;
  }

  std::vector<float> RenderWithNote(const std::string& name, std::vector<std::string> options) {
    options.insert(options.end(), kNote.begin(), kNote.end());
    return Render(name, options);
  }

  // Every sample against the expected signal.
  static void ExpectSignal(const std::vector<float>& out, const std::function<float(size_t)>& f,
                           float tolerance = 0.0f) {
    ASSERT_EQ(out.size(), 48000u);
    for (size_t i = 0; i < out.size(); ++i) {
      if (tolerance == 0.0f) {
        ASSERT_EQ(out[i], f(i)) << "sample " << i;
      } else {
        ASSERT_NEAR(out[i], f(i), tolerance) << "sample " << i;
      }
    }
  }

  testsupport::TempFolder folder_;
};

TEST_F(TriggerRenderTest, GateIsOpenFromTheNoteOnToTheNoteOff) {
  const auto gate = [](size_t i) { return i >= kOn && i < kOff ? 1.0f : 0.0f; };
  ExpectSignal(RenderWithNote("gate.wav", {}), gate);
  // Blocks do not matter; nor does the note's channel or another note.
  ExpectSignal(RenderWithNote("blocks.wav", {"--block", "100", "--note", "0.6:61:100:0.1"}), gate);
  // Between other voltages.
  ExpectSignal(RenderWithNote("volts.wav", {"--set", "Min Voltage=-1", "--set", "Max Voltage=0.5"}),
               [](size_t i) { return i >= kOn && i < kOff ? 0.5f : -1.0f; });
}

TEST_F(TriggerRenderTest, TriggerPulsesForItsLength) {
  struct Case {
    const char* length;
    size_t samples;
  };
  for (const Case c : {Case{"1", 48}, Case{"0.2", 9}, Case{"0", 1}, Case{"100", 4800}}) {
    const std::vector<float> out =
        RenderWithNote("trigger.wav", {"--set", "Output Mode=Trigger", "--set",
                                       std::string("Trigger Length=") + c.length, "--block", "64"});
    ExpectSignal(out, [&](size_t i) { return i >= kOn && i < kOn + c.samples ? 1.0f : 0.0f; });
  }
}

TEST_F(TriggerRenderTest, EnvelopeWalksItsSegmentsFromTheNoteOn) {
  // Straight parabolic segments of 480 samples each: A1 to 0.2, A2 to 1, A3 to the sustain 0.5;
  // from the note off R1 to 0.25 and R2 to 0.
  std::vector<std::string> options = {"--set", "Output Mode=Envelope"};
  for (const char* segment : {"A1", "A2", "A3", "R1", "R2"}) {
    for (const std::string& setting : {std::string("Env 1 Type ") + segment + "=Parabolic",
                                       std::string("Env 1 Shape ") + segment + "=1",
                                       std::string("Env 1 Time ") + segment + "=0.01"}) {
      options.insert(options.end(), {"--set", setting});
    }
  }
  options.insert(options.end(), {"--set", "Env 1 Level A1=0.2", "--set", "Env 1 Sustain=0.5",
                                 "--set", "Env 1 Level R1=0.25"});
  const auto ramp = [](size_t i, size_t start, float from, float to) {
    return from + (to - from) * static_cast<float>(i - start + 1) / 480.0f;
  };
  const auto envelope = [&](size_t i) {
    if (i < kOn) return 0.0f;
    if (i < kOn + 480) return ramp(i, kOn, 0.0f, 0.2f);
    if (i < kOn + 960) return ramp(i, kOn + 480, 0.2f, 1.0f);
    if (i < kOn + 1440) return ramp(i, kOn + 960, 1.0f, 0.5f);
    if (i < kOff) return 0.5f;
    if (i < kOff + 480) return ramp(i, kOff, 0.5f, 0.25f);
    if (i < kOff + 960) return ramp(i, kOff + 480, 0.25f, 0.0f);
    return 0.0f;
  };
  ExpectSignal(RenderWithNote("envelope.wav", options), envelope, 1e-6f);
  options.insert(options.end(), {"--block", "37"});
  ExpectSignal(RenderWithNote("envelope37.wav", options), envelope, 1e-6f);
}

TEST_F(TriggerRenderTest, VelocityHoldsFromTheNoteOn) {
  const float v = 100.0f / 127.0f;
  ExpectSignal(
      RenderWithNote("velocity.wav", {"--set", "Output Mode=Velocity", "--set", "Min Voltage=-1"}),
      [&](size_t i) { return i >= kOn ? -1.0f + 2.0f * v : -1.0f; }, 1e-6f);
}

TEST_F(TriggerRenderTest, CVTriggeringStartsAtTheCrossingSample) {
  // Above the threshold 0.25 from 1000 to 2999; exactly at it at 5000 (which counts as below).
  std::vector<float> input(48000, 0.0f);
  for (size_t i = 1000; i < 3000; ++i) input[i] = 0.5f;
  input[5000] = 0.25f;
  {
    host::WavWriter writer(folder_.File("cv.wav"), 1, 48000);
    writer.Write(input.data(), static_cast<int64_t>(input.size()));
    writer.Close();
  }
  const std::vector<std::string> cv = {"--in",  folder_.File("cv.wav"),
                                       "--set", "CV Trigger Enable=1",
                                       "--set", "CV Trigger Threshold=0.25"};
  ExpectSignal(Render("cv.wav.out.wav", cv),
               [](size_t i) { return i >= 1000 && i < 3000 ? 1.0f : 0.0f; });
  // MIDI notes still play while CV triggering is on (in Trigger mode, which the input cannot
  // end early).
  std::vector<std::string> withNote = cv;
  withNote.insert(withNote.end(), {"--set", "Output Mode=Trigger", "--set", "Trigger Length=1"});
  ExpectSignal(RenderWithNote("cvnote.wav", withNote), [](size_t i) {
    return (i >= 1000 && i < 1048) || (i >= kOn && i < kOn + 48) ? 1.0f : 0.0f;
  });
}

// A MIDI file with a note on at 0.1 s and, at 0.5 s, a SysEx of `sysExBytes` (none for 0) and
// `controllers` controller changes followed by the note's note off, all at one time: one block of
// 4096 frames carries the whole burst.
std::string BurstMidiFile(uint32_t controllers, uint32_t sysExBytes) {
  using testsupport::Append;
  using testsupport::ByteList;
  // 480 ticks per quarter at the default 120 BPM: 960 ticks a second.
  ByteList events = testsupport::VariableLength(96);
  Append(events, {0x90, 60, 100});
  Append(events, testsupport::VariableLength(480 - 96));
  if (sysExBytes > 0) {
    Append(events, {0xF0});  // the file's length counts the bytes after the 0xF0
    Append(events, testsupport::VariableLength(sysExBytes - 1));
    events.insert(events.end(), sysExBytes - 2, 0x55);
    Append(events, {0xF7, 0x00});
  }
  Append(events, {0xB0, 0x01, 0x00});  // running status carries the rest of the burst
  for (uint32_t i = 1; i < controllers; ++i) Append(events, {0x00, 0x01, uint8_t(i & 0x7F)});
  Append(events, {0x00, 0x80, 60, 0});
  return testsupport::AsString(
      testsupport::File(testsupport::Header(0, 1, 480), {testsupport::Track(events)}));
}

TEST_F(TriggerRenderTest, NoteOffAfterABusyBurstClosesTheGate) {
  constexpr size_t kBurstOn = 4800;
  constexpr size_t kBurstOff = 24000;
  struct Case {
    uint32_t controllers;
    uint32_t sysExBytes;
    bool overflows;  // more events than the largest block has frames
  };
  for (const Case c : {Case{100, 0, false}, Case{1023, 0, false}, Case{6000, 0, true},
                       Case{100, 40 * 1024, false}}) {
    SCOPED_TRACE(testing::Message() << c.controllers << " controllers, SysEx " << c.sysExBytes);
    const std::string midi = folder_.File("burst.mid");
    hostcli::WriteFile(midi, BurstMidiFile(c.controllers, c.sysExBytes));
    const std::string out = folder_.File("burst.wav");
    const testsupport::ProcessResult r = Host(
        {"render", "trigger", "--seconds", "1", "--out", out, "--midi", midi, "--block", "4096"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // An overflow is told in one line; the note off gets through all the same.
    EXPECT_EQ(hostcli::OneLine(r.err), c.overflows) << r.err;
    if (!c.overflows) {
      EXPECT_EQ(r.err, "");
    }
    ExpectSignal(host::WavReader(out).ReadAll().at(0),
                 [](size_t i) { return i >= kBurstOn && i < kBurstOff ? 1.0f : 0.0f; });
  }
}

// A state file whose controls chunk holds every parameter but the segment types, as a version
// without them saved it.
std::string OldStateFile() {
  const char* const kNames[] = {"OSC Port Offset",
                                "Output Mode",
                                "Trigger Note",
                                "Override Gate",
                                "Gate",
                                "Min Voltage",
                                "Max Voltage",
                                "Env 1 Time A1",
                                "Env 1 Time A2",
                                "Env 1 Time A3",
                                "Env 1 Time R1",
                                "Env 1 Time R2",
                                "Env 1 Shape A1",
                                "Env 1 Shape A2",
                                "Env 1 Shape A3",
                                "Env 1 Shape R1",
                                "Env 1 Shape R2",
                                "Env 1 Level A1",
                                "Env 1 Level A2",
                                "Env 1 Sustain",
                                "Env 1 Level R1",
                                "Env 1 Velocity Depth",
                                "Env 1 Reset To Zero",
                                "Smoothing",
                                "Trigger Length",
                                "CV Trigger Enable",
                                "CV Trigger Threshold",
                                "Env 1 Multiplier"};
  const double kValues[] = {0,   2,   60,  0, 0, 0,   1, 0, 0.1, 0.1, 0.1, 0, 0.5, 0.5,
                            0.5, 0.5, 0.5, 0, 1, 0.5, 0, 0, 0,   0,   0.2, 0, 0,   1};
  hostapi::ByteWriter controls;
  controls.U32(1);  // controls chunk version
  controls.U32(1 + 28);
  controls.Text("");  // "Master Bypass"
  controls.F64(0);
  for (size_t i = 0; i < 28; ++i) {
    controls.Text(kNames[i]);
    controls.F64(kValues[i]);
  }
  const std::vector<std::byte> chunk = controls.Take();

  hostapi::ByteWriter file;
  file.U32(1);  // state file format
  file.Text("com.quorvel.mirelock.trigger");
  file.U32(1);  // one chunk
  file.U32(hostapi::MakeFourCC("elck"));
  file.U32(1);
  file.Text("Complete Controls State");
  file.Text(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
  const std::vector<std::byte> body = file.Take();
  return std::string("MRLKSTAT") +
         std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

TEST_F(TriggerRenderTest, AStateFromBeforeTheSegmentTypesPlaysParabolic) {
  hostcli::WriteFile(folder_.File("old.state"), OldStateFile());
  // The old state holds Output Mode "Envelope"; the saved types would have been Parabolic.
  const std::vector<float> old =
      RenderWithNote("old.wav", {"--load-state", folder_.File("old.state")});
  std::vector<std::string> parabolic = {"--set", "Output Mode=Envelope"};
  for (const char* segment : {"A1", "A2", "A3", "R1", "R2"}) {
    parabolic.insert(parabolic.end(),
                     {"--set", std::string("Env 1 Type ") + segment + "=Parabolic"});
  }
  EXPECT_EQ(old, RenderWithNote("parabolic.wav", parabolic));
  EXPECT_NE(old, RenderWithNote("new.wav", {"--set", "Output Mode=Envelope"}));
  EXPECT_GT(old[kOn + 2000], 0.1f);  // it did play the envelope
}

TEST_F(TriggerRenderTest, ParamsListsTheTable) {
  const testsupport::ProcessResult r = Host({"params", "trigger"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Mirelock Trigger (com.quorvel.mirelock.trigger), 34 parameters\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Output Mode: 0 .. 3, default 0 \"Gate\"; options \"Gate\", "
                       "\"Trigger\", \"Envelope\", \"Velocity\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Env 1 Type R2: 0 .. 1, default 1 \"Exponential\"; options "
                       "\"Parabolic\", \"Exponential\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Smoothing: -500 .. 500 ms, default 0 \"Off\"\n"), std::string::npos)
      << r.out;
}

}  // namespace
