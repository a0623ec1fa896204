// The real plug-in's LFO rendered through mirelock-host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/wav_file.h"
#include "support/host_cli.h"
#include "support/temp_folder.h"

namespace {

using hostcli::Host;

// render lfo for `seconds` into `out` with more options.
testsupport::ProcessResult RenderLfo(const std::string& out, double seconds,
                                     std::vector<std::string> options) {
  // The command line is `render lfo --seconds S --out PATH` followed by the caller's options.
  // std::to_string writes a double with six decimals, so 0.1 becomes "0.100000".
  std::vector<std::string> args = {"render", "lfo", "--seconds", std::to_string(seconds),
                                   "--out",  out};
  args.insert(args.end(), options.begin(), options.end());
  return Host(args);
}

// Sample indices where the signal drops by more than 1: the saw's wraps.
std::vector<size_t> Drops(const std::vector<float>& x) {
  std::vector<size_t> drops;
  // Starting at 1 compares each pair of neighbouring samples, so empty or one-sample input gives
  // no drops. A rising saw steps by tiny amounts but falls by about 2 when it wraps from 1 to -1,
  // so the threshold of 1 catches only wraps. The stored index is the first sample after the wrap.
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] - x[i] > 1.0f) drops.push_back(i);
  }
  return drops;
}

// These are the numeric forms of the left side's settings. The named-options test shows they
// render the same bytes as Sync L=Tempo and Beat Divisor L=1/4; the params listing puts "1/4" at
// index 2.
const std::vector<std::string> kTempoSaw = {"--set", "Sync L=1",         "--set", "Beats L=4",
                                            "--set", "Beat Divisor L=2", "--set", "Saw L=1"};

TEST(LfoRenderTest, TempoSawHasThePeriodOfItsBeats) {
  testsupport::TempFolder folder;
  struct Case {
    std::vector<std::string> options;
    double seconds;
    size_t period;  // samples at 48000 Hz
  };
  // Period = Beats × divisor length at the tempo. At 120 BPM, 4 quarters of 0.5 s each make 2 s,
  // or 96000 samples. Each duration fits exactly two wraps: for example, 5 s is 240000 samples,
  // with wraps at 96000 and 192000 and the next at 288000, past the end. At 90 BPM a quarter lasts
  // 2/3 s, so the period is 128000.
  const Case cases[] = {
      {{}, 5, 96000},                          // 4 quarters at 120 BPM: 0.5 Hz
      {{"--set", "Triplet L=1"}, 3.5, 64000},  // two thirds of the cycle: 0.75 Hz
      {{"--tempo", "90"}, 6, 128000},          // 0.375 Hz
      {{"--block", "100"}, 5, 96000},          // blocks do not matter
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = kTempoSaw;
    options.insert(options.end(), c.options.begin(), c.options.end());
    const testsupport::ProcessResult r = RenderLfo(folder.File("saw.wav"), c.seconds, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    host::WavReader wav(folder.File("saw.wav"));
    EXPECT_EQ(wav.SampleRate(), 48000);
    ASSERT_EQ(wav.Channels(), 2);
    const std::vector<std::vector<float>> channels = wav.ReadAll();
    // The file length must be the requested seconds rounded to whole frames.
    ASSERT_EQ(channels[0].size(), static_cast<size_t>(std::llround(c.seconds * 48000)));
    const std::vector<size_t> drops = Drops(channels[0]);
    // Streaming the period into the message identifies which case failed, since Case has no name.
    ASSERT_EQ(drops.size(), 2u) << c.period;
    // A first wrap one full period in shows the saw starts at phase 0 on sample 0.
    EXPECT_NEAR(static_cast<double>(drops[0]), static_cast<double>(c.period), 1.0);
    EXPECT_NEAR(static_cast<double>(drops[1] - drops[0]), static_cast<double>(c.period), 1.0);
    // A rising saw from -1 to 1, and nothing on R.
    EXPECT_NEAR(channels[0][0], -1.0f, 1e-3);
    // Half a period in, a linear rise from -1 to 1 must pass 0.
    EXPECT_NEAR(channels[0][c.period / 2], 0.0f, 1e-3);
    // Only left-side parameters were set, so the right output must be exactly silent.
    for (float v : channels[1]) ASSERT_EQ(v, 0.0f);
  }
}

TEST(LfoRenderTest, TheSameArgumentsGiveTheSameBytesAndOptionNamesSetTheirValue) {
  testsupport::TempFolder folder;
  const testsupport::ProcessResult a = RenderLfo(folder.File("a.wav"), 1, kTempoSaw);
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(RenderLfo(folder.File("b.wav"), 1, kTempoSaw).exitCode, 0);
  const std::string bytes = hostcli::ReadFile(folder.File("a.wav"));
  // Comparing the whole files, header included, checks that rendering is deterministic.
  EXPECT_EQ(bytes, hostcli::ReadFile(folder.File("b.wav")));

  const testsupport::ProcessResult named =
      RenderLfo(folder.File("named.wav"), 1,
                {"--set", "Sync L=Tempo", "--set", "Beats L=4", "--set", "Beat Divisor L=1/4",
                 "--set", "Saw L=1"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  // Value names must map to the same values as the numbers in kTempoSaw, down to every byte.
  EXPECT_EQ(hostcli::ReadFile(folder.File("named.wav")), bytes);
}

// With quarters of 0.5 s at 120 BPM, the loop from quarter 1 to quarter 3 lasts 1 s (48000
// samples), and rendering starts inside it at quarter 1.
TEST(LfoRenderTest, TransportLockedPhaseFollowsTheStartAndTheLoop) {
  testsupport::TempFolder folder;
  // "Transport" over 4 quarters from quarter 1, looping quarters 1 to 3 (one second).
  const testsupport::ProcessResult r =
      RenderLfo(folder.File("locked.wav"), 3,
                {"--set", "Sync L=2", "--set", "Beats L=4", "--set", "Beat Divisor L=2", "--set",
                 "Saw L=1", "--start", "1", "--loop", "1:3", "--block", "480"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<float> x = host::WavReader(folder.File("locked.wav")).ReadAll().at(0);
  // 3 s at 48000 Hz.
  ASSERT_EQ(x.size(), 144000u);
  EXPECT_NEAR(x[0], -0.5f, 1e-3);     // quarter 1 of 4: phase 0.25
  // 24000 samples is 0.5 s, one quarter later: phase 0.5 gives 0.
  EXPECT_NEAR(x[24000], 0.0f, 1e-3);  // quarter 2
  // i stays below 96000, so i + 48000 stays inside the 144000 samples. The stride of 997 is not a
  // multiple of the 480-frame block, so the checked points land at varying offsets within blocks.
  for (size_t i = 0; i < 96000; i += 997) {
    ASSERT_NEAR(x[i + 48000], x[i], 1e-3) << i;  // the loop repeats every second
  }
}

// Sync 0 runs the left side free at 0.5 Hz, a 2 s cycle, and a note on returns its phase to 0.
TEST(LfoRenderTest, NotesFromOptionsAndFromFilesResetThePhaseAtTheirSample) {
  testsupport::TempFolder folder;
  const std::vector<std::string> reset = {"--set", "Sync L=0", "--set", "Speed L=0.5",
                                          "--set", "Saw L=1",  "--set", "Reset By Note L=1"};
  std::vector<std::string> withNote = reset;
  withNote.insert(withNote.end(), {"--note", "0.5:60:100:0.25"});
  const testsupport::ProcessResult r = RenderLfo(folder.File("note.wav"), 1, withNote);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<float> x = host::WavReader(folder.File("note.wav")).ReadAll().at(0);
  // The last sample before the note is a quarter of the way through the cycle: -1 + 2 × 0.25 =
  // -0.5.
  EXPECT_NEAR(x[23999], -0.5f, 1e-3);  // a quarter of the 2 s cycle
  EXPECT_NEAR(x[24000], -1.0f, 1e-3);  // the note on at 0.5 s

  // The same note in a Standard MIDI File: 96 ticks per quarter at 120 BPM.
  hostcli::WriteFile(folder.File("note.mid"),
                     std::string("MThd\0\0\0\6\0\0\0\1\0\x60"
                                 "MTrk\0\0\0\x0C\x60\x90\x3C\x64\x30\x80\x3C\0\0\xFF\x2F\0",
                                 34));
  // The settings are the same as the --note run, but the note comes from the MIDI file. Identical
  // bytes mean the file's note lands on the same sample, 24000.
  std::vector<std::string> withFile = reset;
  withFile.insert(withFile.end(), {"--midi", folder.File("note.mid")});
  const testsupport::ProcessResult f = RenderLfo(folder.File("file.wav"), 1, withFile);
  ASSERT_EQ(f.exitCode, 0) << f.err;
  EXPECT_EQ(hostcli::ReadFile(folder.File("file.wav")), hostcli::ReadFile(folder.File("note.wav")));
}

// The host's block size must not change a single sample: swing pieces, transport locking and
// note resets all fall on the same samples whether the host renders 1 frame at a time or 4096.
TEST(LfoRenderTest, EveryBlockSizeGivesTheSameSamples) {
  testsupport::TempFolder folder;
  const struct {
    const char* what;
    std::vector<std::string> options;  // besides the sets
    std::vector<std::string> sets;
  } cases[] = {
      {"swing 66 on a tempo saw and a free sine",
       {"--rate", "96000", "--tempo", "173"},
       {"Sync L=Tempo", "Beats L=1", "Beat Divisor L=1/32", "Saw L=1", "Swing L=66", "Speed R=3.7",
        "Sine R=1", "Random R=0.5", "Swing R=66", "Swing Type R=8"}},
      {"notes reset transport-locked sides, with swing",
       {"--tempo", "97", "--note", "0.3:60:100:0.1", "--note", "0.7104:62:100:0.2", "--note",
        "1.2345678:64:100:0.1"},
       {"Sync L=Transport", "Beats L=1", "Saw L=1", "Phase L=90", "Reset By Note L=1", "Swing L=66",
        "Sync R=Transport2", "Beats R=2", "Beat Divisor R=1/8", "Sine R=1", "Phase R=45",
        "Reset By Note R=1", "Smoothing R=-3"}},
      {"notes reset a transport-locked side of a stopped transport, and Start/Stop",
       {"--stopped", "--start", "1.7", "--note", "0.4321:60:100:0.1"},
       {"Sync L=Transport2", "Saw L=1", "Reset By Note L=1", "Sync R=Start/Stop", "Saw R=1",
        "Phase R=200", "Reset By Note R=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<float>> reference;
    // The first size, 4096, supplies the reference; each later size must match it exactly.
    for (const int block : {4096, 1, 7, 64, 511}) {
      SCOPED_TRACE(block);
      std::vector<std::string> options = c.options;
      // Each entry in sets becomes its own "--set" pair, placed ahead of --block.
      for (const std::string& set : c.sets) options.insert(options.end(), {"--set", set});
      options.insert(options.end(), {"--block", std::to_string(block)});
      const std::string out = folder.File("block" + std::to_string(block) + ".wav");
      const testsupport::ProcessResult r = RenderLfo(out, 2, options);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::vector<std::vector<float>> channels = host::WavReader(out).ReadAll();
      ASSERT_EQ(channels.size(), 2u);
      // The reference keeps its first render; only later block sizes are compared against it.
      if (reference.empty()) {
        reference = channels;
        continue;
      }
      for (size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(channels[k].size(), reference[k].size());
        // std::mismatch returns the first pair of differing positions, or the channel's end when
        // every sample matches. The streamed message is only built on failure, so *a is read only
        // when it points at a real sample.
        const auto [a, b] =
            std::mismatch(channels[k].begin(), channels[k].end(), reference[k].begin());
        EXPECT_EQ(a, channels[k].end())
            << "output " << k << " differs first at sample " << (a - channels[k].begin()) << ": "
            << *a << " against " << *b;
      }
    }
  }
}

TEST(LfoRenderTest, StateSavedAfterRenderingRestoresBeforeTheSets) {
  testsupport::TempFolder folder;
  std::vector<std::string> save = kTempoSaw;
  // The state is written after the render, so it holds the values the sets produced.
  save.insert(save.end(), {"--save-state", folder.File("lfo.state")});
  const testsupport::ProcessResult r = RenderLfo(folder.File("a.wav"), 1, save);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const testsupport::ProcessResult loaded =
      RenderLfo(folder.File("b.wav"), 1, {"--load-state", folder.File("lfo.state")});
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
  EXPECT_TRUE(loaded.err.empty()) << loaded.err;
  EXPECT_EQ(hostcli::ReadFile(folder.File("b.wav")), hostcli::ReadFile(folder.File("a.wav")));

  // A set after the loaded state wins: the saw turned upside down.
  const testsupport::ProcessResult flipped = RenderLfo(
      folder.File("c.wav"), 1, {"--load-state", folder.File("lfo.state"), "--set", "Saw L=-1"});
  ASSERT_EQ(flipped.exitCode, 0) << flipped.err;
  const std::vector<float> a = host::WavReader(folder.File("a.wav")).ReadAll().at(0);
  const std::vector<float> c = host::WavReader(folder.File("c.wav")).ReadAll().at(0);
  ASSERT_EQ(a.size(), c.size());
  // Striding 101 samples keeps the loop short. Negating the saw is exact in floating point, hence
  // the tight tolerance.
  for (size_t i = 0; i < a.size(); i += 101) ASSERT_NEAR(c[i], -a[i], 1e-6) << i;

  // The same file said to be another module's.
  std::string other = hostcli::ReadFile(folder.File("lfo.state"));
  // The module id is found in the saved state's raw bytes.
  const size_t at = other.find("com.quorvel.mirelock.lfo");
  ASSERT_NE(at, std::string::npos);
  // 24 is the length of the searched id, and the replacement has the same length, so the rest of
  // the file keeps its layout.
  other.replace(at, 24, "com.quorvel.mirelock.xyz");
  hostcli::WriteFile(folder.File("other.state"), other);
  const testsupport::ProcessResult refused =
      RenderLfo(folder.File("d.wav"), 1, {"--load-state", folder.File("other.state")});
  // Loading a state saved for another module must fail with exit code 1, and the error must name
  // that module.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("state file is for com.quorvel.mirelock.xyz"), std::string::npos)
      << refused.err;
}

TEST(LfoRenderTest, UnknownParametersAndValuesAreNamed) {
  testsupport::TempFolder folder;
  // A plain render must succeed first, so the failures below can only come from the bad --set.
  const testsupport::ProcessResult probe = RenderLfo(folder.File("x.wav"), 0.1, {});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  const testsupport::ProcessResult name =
      RenderLfo(folder.File("x.wav"), 0.1, {"--set", "Volume L=1"});
  EXPECT_EQ(name.exitCode, 1);
  EXPECT_TRUE(hostcli::OneLine(name.err)) << name.err;
  EXPECT_NE(name.err.find("no parameter named 'Volume L'"), std::string::npos) << name.err;
  const testsupport::ProcessResult value =
      RenderLfo(folder.File("x.wav"), 0.1, {"--set", "Beat Divisor L=1/5"});
  EXPECT_EQ(value.exitCode, 1);
  EXPECT_NE(value.err.find("'1/5' is not a number"), std::string::npos) << value.err;
}

TEST(LfoRenderTest, ParamsListsEveryHostParameterWithBypassFirst) {
  const testsupport::ProcessResult r = Host({"params", "lfo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Forty-four host parameters are listed in total, with Master Bypass at index 0.
  EXPECT_NE(r.out.find("Mirelock LFO (com.quorvel.mirelock.lfo), 44 parameters\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n   0  Master Bypass: 0 .. 1, default 0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Speed L: 0.05 .. 20 Hz, default 5 "), std::string::npos) << r.out;
  // The divisor spans indices 0 to 7 over eight option names, and its default of 2 is "1/4".
  EXPECT_NE(r.out.find("  Beat Divisor L: 0 .. 7, default 2 \"1/4\"; options \"1/1\", \"1/2\", "
                       "\"1/4\", \"1/8\", \"1/16\", \"1/32\", \"1/64\", \"1/128\"\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
