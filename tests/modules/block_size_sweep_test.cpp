// The modules rendered by mirelock-host at blocks 1, 7, 64, 511 and 4096 give the same samples:
// moving inputs, notes, a controller, a SysEx and a pitch wheel inside blocks, the transport
// playing from inside a bar, and settings that reach across block boundaries (tempo sync, note
// resets, Adaptive Mode, triggers, MIDI output, clocks).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "support/host_cli.h"
#include "support/midi_file_bytes.h"
#include "support/module_render_cli.h"
#include "support/temp_folder.h"

namespace {

using testsupport::Append;
using testsupport::ByteList;

struct Module {
  const char* id;
  std::vector<std::string> sets;
};

// 96 ticks per quarter at 120 BPM: a tick is 1/192 s. Notes, a sustain pedal, a pitch wheel and
// a SysEx at ticks that no block size shares.
std::string MidiFile() {
  ByteList events;
  Append(events, {13, 0x90, 60, 100});
  Append(events, {7, 0x90, 64, 90});
  Append(events, {23, 0xE0, 0x11, 0x50});
  Append(events, {5, 0xF0, 0x05, 0x7E, 0x00, 0x09, 0x01, 0xF7});
  Append(events, {11, 0x80, 60, 0});
  Append(events, {3, 0xB0, 64, 127});
  Append(events, {17, 0x90, 67, 80});
  Append(events, {19, 0x80, 64, 0});
  Append(events, {2, 0xB0, 64, 0});
  Append(events, {29, 0x90, 72, 110});
  Append(events, {1, 0xB0, 1, 77});
  Append(events, {31, 0x80, 67, 0});
  Append(events, {9, 0xE0, 0x00, 0x40});
  Append(events, {21, 0x80, 72, 0});
  return testsupport::AsString(
      testsupport::File(testsupport::Header(0, 1, 96), {testsupport::Track(events)}));
}

// Eight inputs: slow and fast sines, a square that crosses trigger thresholds, steps.
std::vector<std::vector<float>> Inputs(size_t frames) {
  std::vector<std::vector<float>> in(8, std::vector<float>(frames));
  for (size_t i = 0; i < frames; ++i) {
    const auto t = static_cast<float>(i);
    in[0][i] = 0.6f * std::sin(0.0007f * t);
    in[1][i] = 0.4f * std::sin(0.013f * t) + 0.1f;
    in[2][i] = (i / 1733) % 2 == 0 ? 0.8f : 0.0f;
    in[3][i] = static_cast<float>((i / 2999) % 5) * 0.2f - 0.4f;
    in[4][i] = 0.9f * std::sin(0.0031f * t);
    in[5][i] = (i / 611) % 3 == 0 ? 0.5f : -0.2f;
    in[6][i] = 0.3f * std::sin(0.05f * t);
    in[7][i] = -0.5f + static_cast<float>(i % 977) / 977.0f;
  }
  return in;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(BlockSizeSweep, EveryModuleGivesTheSameSamplesAtEveryBlockSize) {
  const Module modules[] = {
      {"acencoder", {}},
      {"cvinput", {}},
      {"cvtomidi", {}},
      {"cvtoosc", {}},
      {"dc", {}},
      {"kavlancontroller",
       {"MIDI Out MIDI Channel=Omni", "MIDI Out Polyphony=3", "MIDI Out Clock=1", "Use MIDI SPP=1",
        "MIDI Clock Swing=58", "Gates 1 MIDI Channel=1", "Trigger 1/2 Length=3.3"}},
      {"vintorcontroller",
       {"MIDI Out MIDI Channel=Omni", "MIDI Out Clock=1", "Gates 1 MIDI Channel=1"}},
      {"pellowcombiner", {"Filter 2=1"}},
      {"durnetcombiner", {"Filter 3=1", "Adaptive Mode=1"}},
      {"follower", {}},
      {"Function", {}},
      {"learner", {}},
      {"lfo", {"Sync L=Transport", "Reset By Note L=1", "Sync R=Tempo", "Reset By Note R=1"}},
      {"quantizer", {}},
      {"smux", {}},
      {"soundplane", {}},
      {"steplfo",
       {"Sync L=Transport", "Reset By Note L=Closest", "Sync R=Transport", "Reset By Note R=On",
        "Random Enable R=1", "Randomness R=0.5"}},
      {"sync", {}},
      // Short segments, so that crossings of the input and the trigger note reach the sustain
      // and the idle hold inside blocks; parabolic and exponential ends.
      {"trigger",
       {"Output Mode=Envelope", "CV Trigger Enable=1", "CV Trigger Threshold=0.3",
        "Env 1 Time A2=0.01", "Env 1 Time A3=0.02", "Env 1 Type A3=0", "Env 1 Time R1=0.01",
        "Env 1 Time R2=0.02", "Env 1 Level R1=0.3", "Env 1 Velocity Depth=0.5"}},
      {"voicecontroller", {}},
  };
  // Every module the plug-in describes is in the sweep.
  const testsupport::ProcessResult list = hostcli::Host({"list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::set<std::string> described;
  const std::string prefix = "effect id    com.quorvel.mirelock.";
  for (size_t at = list.out.find(prefix); at != std::string::npos;
       at = list.out.find(prefix, at + 1)) {
    const size_t from = at + prefix.size();
    described.insert(Lower(list.out.substr(from, list.out.find('\n', from) - from)));
  }
  std::set<std::string> swept;
  for (const Module& m : modules) swept.insert(Lower(m.id));
  EXPECT_EQ(swept, described);
  EXPECT_EQ(swept.size(), 20u);

  testsupport::TempFolder folder;
  const std::string midi = folder.File("in.mid");
  hostcli::WriteFile(midi, MidiFile());
  const double seconds = 0.75;
  for (const Module& m : modules) {
    SCOPED_TRACE(m.id);
    std::vector<std::vector<float>> first;
    for (const int block : {4096, 1, 7, 64, 511}) {
      std::vector<std::string> args = {"render",    m.id,
                                       "--seconds", std::to_string(seconds),
                                       "--block",   std::to_string(block),
                                       "--out",     folder.File("out.wav"),
                                       "--midi",    midi,
                                       "--start",   "1.37"};
      const std::string in = folder.File(std::string(m.id) + ".wav");
      if (block == 4096) {
        // The widest input file the module accepts: the first run finds it.
        std::vector<std::vector<float>> channels = Inputs(static_cast<size_t>(seconds * 48000));
        while (true) {
          hostcli::WriteChannels(in, 48000, channels);
          std::vector<std::string> probe = {
              "render", m.id, "--seconds", "0.01", "--out", folder.File("probe.wav"), "--in", in};
          if (hostcli::Host(probe).exitCode == 0 || channels.size() == 1) break;
          channels.pop_back();
        }
      }
      args.insert(args.end(), {"--in", in});
      for (const std::string& s : m.sets) args.insert(args.end(), {"--set", s});
      const testsupport::ProcessResult r = hostcli::Host(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::vector<std::vector<float>> out = host::WavReader(folder.File("out.wav")).ReadAll();
      ASSERT_FALSE(out.empty());
      if (first.empty()) {
        first = out;
        continue;
      }
      ASSERT_EQ(out.size(), first.size());
      for (size_t c = 0; c < out.size(); ++c) {
        size_t differing = 0;
        size_t firstAt = 0;
        for (size_t i = 0; i < out[c].size(); ++i) {
          const bool same =
              out[c][i] == first[c][i] || (std::isnan(out[c][i]) && std::isnan(first[c][i]));
          if (!same && differing++ == 0) firstAt = i;
        }
        EXPECT_EQ(differing, 0u) << "block " << block << " channel " << c << " first at "
                                 << firstAt;
      }
    }
  }
}

}  // namespace
