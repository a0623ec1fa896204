// The Sync module rendered by mirelock-host as a user runs it: the clock on the bar grid after
// the start, swing, loops, the run output, the FSK tone read back by a demodulator written here,
// expander words read back by the word decoder, and output that does not depend on the block
// size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/wav_file.h"
#include "modules/expander/word_decoder.h"
#include "support/host_cli.h"
#include "support/swung_clock.h"
#include "support/temp_folder.h"
#include "sync_fixture.h"

namespace {

using synctest::HighLength;
using synctest::RisingEdges;

constexpr int kRate = 48000;

class SyncRenderTest : public testing::Test {
 protected:
  // render sync for `seconds` with the transport options and "--set" values; both outputs.
  std::vector<std::vector<float>> Render(double seconds, const std::vector<std::string>& options,
                                         const std::vector<std::string>& sets, int block = 512) {
    const std::string out = folder_.File("out" + std::to_string(count_++) + ".wav");
    std::vector<std::string> args = {"render",    "sync",
                                     "--seconds", std::to_string(seconds),
                                     "--out",     out,
                                     "--block",   std::to_string(block),
                                     "--set",     "Interface Category=Cat A"};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& s : sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    const testsupport::ProcessResult r = hostcli::Host(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return {};
    lastFile_ = out;
    std::vector<std::vector<float>> channels = host::WavReader(out).ReadAll();
    EXPECT_EQ(channels.size(), 2u);
    return channels;
  }

  testsupport::TempFolder folder_;
  std::string lastFile_;
  int count_ = 0;
};

std::vector<int64_t> Grid(int64_t first, int64_t step, int64_t end) {
  std::vector<int64_t> out;
  for (int64_t t = first; t < end; t += step) out.push_back(t);
  return out;
}

TEST_F(SyncRenderTest, TwentyFourPerQuarterStartOnTheBarLineAfterTheStart) {
  // The host plays from its first block on, so that block is the start: the settings given
  // with --set already hold there.
  struct Case {
    const char* start;
    const char* meter;
    int64_t first;
  };
  const Case cases[] = {
      {"0", "4/4", 0},        {"1.5", "4/4", 60000},
      {"3.99", "4/4", 240},   {"1.5", "3/4", 36000},  // bars of three quarters
      {"1.0", "6/8", 48000},   // the host counts beats in eighths: the bar line is at 3
      {"2.75", "7/8", 18000},  // 3.5 quarters a bar
  };
  for (const Case& c : cases) {
    const auto out = Render(2.0, {"--start", c.start, "--tempo", "120", "--meter", c.meter},
                            {"DINsync Type=24ppqn"});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(RisingEdges(out[0]), Grid(c.first, 1000, 96000)) << c.start << " " << c.meter;
    // Each clock is high for half its period.
    EXPECT_EQ(HighLength(out[0], c.first), 500) << c.start;
    // "Run": high from the first clock on.
    EXPECT_EQ(RisingEdges(out[1]), std::vector<int64_t>{c.first}) << c.start;
    EXPECT_EQ(HighLength(out[1], c.first), 96000 - c.first) << c.start;
  }
}

TEST_F(SyncRenderTest, SwingMovesThePulsesInsideEachSwingPeriod) {
  struct Case {
    const char* swing;
    const char* type;
    double amount;
    double period;  // clocks
  };
  for (const Case& c :
       {Case{"60", "0", 0.6, 12.0}, Case{"66", "1", 0.66, 24.0}, Case{"35", "0", 0.35, 12.0}}) {
    // "Swing Type" by value: 0 is "16", 1 is "8" (a number given to --set is a plain value).
    const auto out = Render(1.0, {},
                            {"DINsync Type=24ppqn", std::string("Swing=") + c.swing,
                             std::string("Swing Type=") + c.type, "Trigger Length=1"});
    ASSERT_EQ(out.size(), 2u);
    std::vector<int64_t> expected;
    for (int j = 0; j < 48; ++j) {
      expected.push_back(testsupport::SwungSample(j, c.period, c.amount));
    }
    EXPECT_EQ(RisingEdges(out[0]), expected) << c.swing;
  }
}

TEST_F(SyncRenderTest, ALoopKeepsThePulseTrainOnTheLoopsGrid) {
  // The host jumps back at the first block boundary at or past the loop end, carrying the
  // overshoot: the song position of every output sample is worked out the same way here.
  struct Case {
    double loopStart, loopEnd;
    int block;
  };
  for (const Case& c : {Case{0.0, 4.0, 512}, Case{4.0, 6.5, 300}}) {
    const std::string loop = std::to_string(c.loopStart) + ":" + std::to_string(c.loopEnd);
    const auto out = Render(4.0, {"--loop", loop, "--start", std::to_string(c.loopStart)},
                            {"DINsync Type=24ppqn", "Trigger Length=2"}, c.block);
    ASSERT_EQ(out.size(), 2u);
    const int64_t start = std::llround(c.loopStart * 24000);
    const int64_t end = std::llround(c.loopEnd * 24000);
    std::vector<int64_t> songSample;  // per output sample
    int64_t position = start;
    for (size_t at = 0; at < out[0].size(); at += static_cast<size_t>(c.block)) {
      for (int i = 0; i < c.block; ++i) songSample.push_back(position + i);
      const int64_t before = position;
      position += c.block;
      if (before < end && position >= end) position = start + (position - end) % (end - start);
    }
    const std::vector<int64_t> edges = RisingEdges(out[0]);
    int64_t gridPoints = 0;
    for (size_t i = 0; i < out[0].size(); ++i) gridPoints += songSample[i] % 1000 == 0 ? 1 : 0;
    for (int64_t e : edges) {
      EXPECT_EQ(songSample[static_cast<size_t>(e)] % 1000, 0) << loop << " at " << e;
    }
    EXPECT_EQ(static_cast<int64_t>(edges.size()), gridPoints) << loop;
  }
}

TEST_F(SyncRenderTest, TheRunOutputInEachOfItsModes) {
  struct Case {
    const char* type;
    bool playing;
    int64_t high;  // samples high from the first clock (at 60000); 0 none
  };
  const Case cases[] = {
      {"Run", true, 36000}, {"Start", true, 240}, {"Start/Stop", true, 240},
      {"Stop", true, 0},    {"Run", false, 0},    {"Start/Stop", false, 0},
  };
  for (const Case& c : cases) {
    const auto out = Render(2.0, {c.playing ? "--play" : "--stopped", "--start", "1.5"},
                            {"DINsync Type=24ppqn", std::string("Run Signal Type=") + c.type,
                             "Run Trigger Length=5", "Run Low=-0.5", "Run High=0.75"});
    ASSERT_EQ(out.size(), 2u);
    const std::vector<int64_t> edges = RisingEdges(out[1], 0.0f);
    if (c.high == 0) {
      EXPECT_TRUE(edges.empty()) << c.type;
      EXPECT_EQ(out[1][100], -0.5f) << c.type;
    } else {
      EXPECT_EQ(edges, std::vector<int64_t>{60000}) << c.type;
      EXPECT_EQ(HighLength(out[1], 60000, 0.0f), c.high) << c.type;
      EXPECT_EQ(out[1][60000], 0.75f) << c.type;
    }
    if (!c.playing) {
      EXPECT_TRUE(RisingEdges(out[0]).empty()) << c.type;
    }
  }
}

// An FSK demodulator: the intervals between zero crossings of the tone (around its centre) are
// half periods, 20 samples at 1200 Hz and 10 at 2400 Hz at 48 kHz. The clock is read as high where
// an interval is shorter than 15 samples.
struct Crossing {
  double at;  // samples, interpolated
  bool high;  // the half period that ends here was of the high tone
};

std::vector<Crossing> Demodulate(const std::vector<float>& x, float centre) {
  std::vector<Crossing> out;
  double last = -1.0;
  for (size_t i = 1; i < x.size(); ++i) {
    const double a = x[i - 1] - centre;
    const double b = x[i] - centre;
    if ((a < 0.0 && b >= 0.0) || (a >= 0.0 && b < 0.0)) {
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (last >= 0.0) out.push_back({at, at - last < 15.0});
      last = at;
    }
  }
  return out;
}

// The clock's rising edges read back from a tone: where a high half period follows a low one, it
// starts at the crossing before it.
std::vector<double> ToneClockEdges(const std::vector<float>& tone, float centre) {
  const std::vector<Crossing> crossings = Demodulate(tone, centre);
  std::vector<double> edges;
  for (size_t i = 1; i < crossings.size(); ++i) {
    if (crossings[i].high && !crossings[i - 1].high) edges.push_back(crossings[i - 1].at);
  }
  return edges;
}

// The clock starts at the bar line, quarter 4, 12000 samples after the start; every edge is
// found within one period of the low tone.
void ExpectToneClock(const std::vector<double>& edges, const std::string& what) {
  ASSERT_EQ(edges.size(), 36u) << what;
  for (size_t k = 0; k < edges.size(); ++k) {
    EXPECT_NEAR(edges[k], 12000.0 + 1000.0 * static_cast<double>(k), 40.0) << what << " " << k;
  }
}

const std::vector<std::string> kFskClock = {"DINsync Type=Custom", "PPQN=24", "Enable FSK=1",
                                            "Run Output=Off"};

std::vector<std::string> With(std::vector<std::string> sets, const std::vector<std::string>& more) {
  sets.insert(sets.end(), more.begin(), more.end());
  return sets;
}

TEST_F(SyncRenderTest, TheFskToneCarriesTheClockWithoutPhaseJumps) {
  struct Case {
    const char* low;
    const char* high;
    float lowValue, highValue;
  };
  for (const Case& c : {Case{"-1", "1", -1.0f, 1.0f}, Case{"-0.2", "0.6", -0.2f, 0.6f}}) {
    const auto out = Render(
        1.0, {"--start", "3.5"},
        With(kFskClock, {std::string("Clock Low=") + c.low, std::string("Clock High=") + c.high}));
    ASSERT_EQ(out.size(), 2u);
    const float centre = (c.lowValue + c.highValue) * 0.5f;
    const float amplitude = (c.highValue - c.lowValue) * 0.5f;
    // The tone stays inside the clock's range, and no step is larger than the high tone's
    // steepest slope allows.
    const double slope = amplitude * 2.0 * M_PI * 2400.0 / kRate;
    for (size_t i = 1; i < out[0].size(); ++i) {
      ASSERT_LE(std::fabs(out[0][i] - out[0][i - 1]), slope * 1.01 + 1e-6) << i;
      ASSERT_LE(std::fabs(out[0][i] - centre), amplitude * 1.0001f + 1e-6f) << i;
    }
    ExpectToneClock(ToneClockEdges(out[0], centre), c.low);
  }
}

TEST_F(SyncRenderTest, TheFskToneRidesInExpanderBytesAndGates) {
  // Kavlan: the tone as a byte around 127.5 + 127 * centre, or as a gate set for the first half
  // of every cycle; Vintor: on a gate only.
  struct Case {
    const char* what;
    std::vector<std::string> sets;
    bool vintor;
    int gate;  // -1: byte 0
  };
  const std::vector<Case> cases = {
      {"Kavlan byte",
       {"QV Hardware Mode=Kavlan", "Clock Output=Output 1", "Clock Low=-1"},
       false,
       -1},
      {"Kavlan gate", {"QV Hardware Mode=Kavlan", "Clock Output=Gates 1/5"}, false, 4},
      {"Vintor gate", {"QV Hardware Mode=Vintor", "Clock Output=Gates 6/1"}, true, 40},
  };
  for (const Case& c : cases) {
    const auto out = Render(1.0, {"--start", "3.5"}, With(kFskClock, c.sets));
    ASSERT_EQ(out.size(), 2u);
    const decoder::Frames frames = decoder::ReadFrames(out[0], out[1], decoder::kCatA, c.vintor);
    std::vector<float> tone;
    for (const decoder::Bytes& b : frames.bytes) {
      tone.push_back(c.gate >= 0 ? (decoder::Gate(b, c.gate) ? 1.0f : 0.0f) : b[0]);
    }
    if (c.gate < 0) {
      for (float v : tone) ASSERT_TRUE(v >= 0.0f && v <= 254.0f) << v;
    }
    ExpectToneClock(ToneClockEdges(tone, c.gate >= 0 ? 0.5f : 127.5f), c.what);
  }
  // A Vintor byte carries no tone.
  const auto out = Render(0.5, {"--start", "3.5"},
                          With(kFskClock, {"QV Hardware Mode=Vintor", "Clock Output=Output 1"}));
  ASSERT_EQ(out.size(), 2u);
  for (size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], 0.0f) << i;
}

TEST_F(SyncRenderTest, ExpanderWordsCarryTheClockAndRunBitsAndBytes) {
  struct Case {
    const char* what;
    std::vector<std::string> sets;
    bool vintor;
    double fullScale;
    int clockGate;  // -1: the clock is a byte
    int clockByte;  // -1: the clock is a gate bit
    bool inverted;  // the clock's gate reads low while it is high
    int runByte;
    uint8_t runHigh;
  };
  const std::vector<Case> cases = {
      {"Kavlan gate",
       {"QV Hardware Mode=Kavlan", "Clock Output=Gates 2/3", "Run Output=Output 6"},
       false,
       decoder::kCatA,
       10,
       -1,
       false,
       4,
       255},
      {"Kavlan inverted",
       {"QV Hardware Mode=Kavlan", "Clock Output=Gates 2/3", "Clock Low=1", "Clock High=0",
        "Run Output=Output 1", "Run High=0.5"},
       false,
       decoder::kCatA,
       10,
       -1,
       true,
       0,
       128},
      {"Vintor bytes",
       {"QV Hardware Mode=Vintor", "Clock Output=Output 3", "Run Output=Output 6",
        "Interface Category=Cat B"},
       true,
       decoder::kCatB,
       -1,
       2,
       false,
       5,
       255},
      {"Vintor gate",
       {"QV Hardware Mode=Vintor", "Clock Output=Gates 6/8", "Run Output=Output 4"},
       true,
       decoder::kCatA,
       47,
       -1,
       false,
       3,
       255},
  };
  for (const Case& c : cases) {
    std::vector<std::string> sets = {"DINsync Type=24ppqn", "Trigger Length=2"};
    sets.insert(sets.end(), c.sets.begin(), c.sets.end());
    const auto out = Render(1.0, {"--start", "3.5"}, sets);
    ASSERT_EQ(out.size(), 2u);
    const decoder::Frames frames = decoder::ReadFrames(out[0], out[1], c.fullScale, c.vintor);
    std::vector<float> clock;
    for (const decoder::Bytes& b : frames.bytes) {
      const bool on = c.clockGate >= 0 ? decoder::Gate(b, c.clockGate)
                                       : b[static_cast<size_t>(c.clockByte)] == 255;
      clock.push_back(on != c.inverted ? 1.0f : 0.0f);
    }
    // The clock starts at quarter 4, 12000 samples in.
    EXPECT_EQ(RisingEdges(clock), Grid(12000, 1000, 48000)) << c.what;
    EXPECT_EQ(HighLength(clock, 12000), 96) << c.what;
    const std::vector<uint8_t> run = decoder::Slot(frames, c.runByte);
    EXPECT_EQ(run[11999], 0) << c.what;
    EXPECT_EQ(run[12000], c.runHigh) << c.what;
    EXPECT_EQ(run.back(), c.runHigh) << c.what;
    // Nothing else is set.
    for (size_t i = 0; i < frames.bytes.size(); ++i) {
      decoder::Bytes b = frames.bytes[i];
      b[static_cast<size_t>(c.runByte)] = 0;
      if (c.clockByte >= 0) b[static_cast<size_t>(c.clockByte)] = 0;
      if (c.clockGate >= 0) b[static_cast<size_t>(c.clockGate / 8)] &= ~(1u << (c.clockGate % 8));
      ASSERT_EQ(b, decoder::Bytes{}) << c.what << " at " << i;
    }
  }
}

TEST_F(SyncRenderTest, TheOutputDoesNotDependOnTheBlockSize) {
  const std::vector<std::vector<std::string>> configs = {
      {"DINsync Type=24ppqn", "Swing=62", "Offset=7", "Run Signal Type=Start/Stop", "Run Beats=1",
       "Trigger Length=3"},
      {"DINsync Type=Custom", "PPQN=24", "Enable FSK=1", "Clock Low=-1", "1st Delay=1"},
      {"DINsync Type=48ppqn", "QV Hardware Mode=Kavlan", "Clock Output=Output 1", "Enable FSK=1",
       "Run Output=Gates 1/1", "Skip First Clock=1", "Run Signal Type=Start", "Run Beats=2"},
  };
  for (const std::vector<std::string>& sets : configs) {
    std::string reference;
    for (int block : {1, 7, 64, 512, 4096}) {
      const auto out = Render(1.5, {"--tempo", "133", "--start", "3.3"}, sets, block);
      ASSERT_EQ(out.size(), 2u);
      const std::string bytes = hostcli::ReadFile(lastFile_);
      if (reference.empty()) {
        reference = bytes;
        EXPECT_GT(RisingEdges(out[0], 0.0f).size(), 10u) << sets[0];
      } else {
        EXPECT_EQ(bytes, reference) << sets[0] << " block " << block;
      }
    }
  }
}

}  // namespace
