// The real plug-in's Voice Controller through mirelock-host: its parameter list, notes rendered to
// calibrated pitch and gates, a calibration table loaded from a saved state (and a damaged one
// refused), portamento and the expander words of a hardware mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/wav_file.h"
#include "support/host_cli.h"
#include "support/temp_folder.h"

namespace {

using hostcli::Host;

constexpr size_t kFrames = 24000;  // half a second at 48 kHz

// Notes (seconds): 48 from 0.05 to 0.15, 60 from 0.2 to 0.3, 71 from 0.35 to 0.45.
const std::vector<std::string> kNotes = {"--note",         "0.05:48:100:0.1", "--note",
                                         "0.2:60:100:0.1", "--note",          "0.35:71:100:0.1"};
struct NoteSpan {
  int note;
  size_t on;
  size_t off;
};
constexpr NoteSpan kSpans[] = {{48, 2400, 7200}, {60, 9600, 14400}, {71, 16800, 21600}};

// The value a note has in the test's table: note / 200, all within full scale.
float TableValue(int note) {
  return static_cast<float>(note) * 0.005f;
}

class VoiceRenderTest : public testing::Test {
 protected:
  // render voicecontroller for half a second; the six outputs.
  std::vector<std::vector<float>> Render(const std::string& name, std::vector<std::string> options,
                                         std::string* err = nullptr) {
    std::vector<std::string> args = {"render", "voicecontroller", "--seconds",
                                     "0.5",    "--out",           folder_.File(name)};
    args.insert(args.end(), options.begin(), options.end());
    const testsupport::ProcessResult r = Host(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (err != nullptr) {
      *err = r.err;
    } else {
      EXPECT_TRUE(r.err.empty()) << r.err;
    }
    if (r.exitCode != 0) return {};
    host::WavReader wav(folder_.File(name));
    EXPECT_EQ(wav.Channels(), 6);
    std::vector<std::vector<float>> out = wav.ReadAll();
    EXPECT_EQ(out.at(0).size(), kFrames);
    return out;
  }

  // A saved state of a fresh instance whose 'calt' record is rewritten: value k = k / 200 and
  // every point valid, or only a count when `count` is given.
  std::string StateWithTable(const std::string& name, uint32_t count = 129) {
    Render(name + ".wav", {"--save-state", folder_.File(name)});
    std::string bytes = hostcli::ReadFile(folder_.File(name));
    const size_t at = bytes.find("tlac");  // 'calt' as its little-endian u32
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return {};
    const size_t data = at + 8;
    std::memcpy(&bytes[data + 4], &count, 4);
    for (uint32_t k = 0; k < 129; ++k) {
      const float value = TableValue(static_cast<int>(k));
      std::memcpy(&bytes[data + 8 + 4 * k], &value, 4);
      bytes[data + 8 + 4 * 129 + k] = 1;
    }
    hostcli::WriteFile(folder_.File(name), bytes);
    return folder_.File(name);
  }

  testsupport::TempFolder folder_;
};

TEST_F(VoiceRenderTest, ParamsListsTheTableInOrder) {
  const testsupport::ProcessResult r = Host({"params", "voicecontroller"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(lines, line)) rows.push_back(line);
  ASSERT_EQ(rows.size(), 154u);  // the title, "Master Bypass" and the 152
  EXPECT_THAT(rows[0], testing::HasSubstr("Mirelock Voice Controller"));
  EXPECT_THAT(rows[0], testing::HasSubstr("153 parameters"));
  struct Row {
    size_t host;  // the host index; the list has the title line first
    const char* text;
  };
  for (const Row row :
       {Row{0, "Master Bypass"}, Row{1, "Gate Closed Voltage: -1 .. 1, default 0"},
        Row{13, "Env 1 Time A1: 0 .. 5 seconds, default 0"}, Row{41, "Env 3 Time A1"},
        Row{55, "OSC Port Offset: 0 .. 100, default 0 \"Off\""},
        Row{57, "Output 1 Pitch: -1 .. 1, default 1"},
        Row{103, "Output 6 Velocity: -1 .. 1, default 0"},
        Row{109, "Note Priority: 0 .. 2, default 0 \"Newest\""},
        Row{116, "Output 1 Smoothing: -500 .. 500 ms, default 0 \"Off\""},
        Row{122, "Portamento Mode: 0 .. 4, default 0 \"Off\""},
        Row{129, "Hardware Mode: 0 .. 3, default 0 \"None\""},
        Row{135, "Interface Category: 0 .. 1, default 0 \"Cat A\""},
        Row{152, "Env 3 Type R2: 0 .. 1, default 1 \"Exponential\""}}) {
    EXPECT_THAT(rows[row.host + 1], testing::HasSubstr(row.text)) << row.host;
  }
}

TEST_F(VoiceRenderTest, NotesPlayTheTableLoadedFromAState) {
  // Without a table (a reset instance) every note gives 0.
  const std::vector<std::vector<float>> plain = Render("plain.wav", kNotes);
  for (size_t i = 0; i < kFrames; ++i) ASSERT_EQ(plain[0][i], 0.0f) << i;

  std::vector<std::string> options = {"--load-state", StateWithTable("table.state"), "--block",
                                      "100"};
  options.insert(options.end(), kNotes.begin(), kNotes.end());
  const std::vector<std::vector<float>> out = Render("table.wav", options);
  for (const NoteSpan& s : kSpans) {
    for (size_t i = s.on; i < s.off + 1000; ++i) {
      ASSERT_EQ(out[0][i], TableValue(s.note)) << "note " << s.note << " sample " << i;
    }
  }
  EXPECT_EQ(out[0][0], 0.0f);  // note 0 before any note
  // The gate on output 2 on exactly each note's samples.
  for (size_t i = 0; i < kFrames; ++i) {
    bool open = false;
    for (const NoteSpan& s : kSpans) open = open || (i >= s.on && i < s.off);
    ASSERT_EQ(out[1][i], open ? 1.0f : 0.0f) << i;
  }
}

TEST_F(VoiceRenderTest, DamagedTableInAStateIsRefusedWithOneLine) {
  std::vector<std::string> options = {"--load-state", StateWithTable("bad.state", 0x33333334u)};
  options.insert(options.end(), kNotes.begin(), kNotes.end());
  std::string err;
  const std::vector<std::vector<float>> out = Render("bad.wav", options, &err);
  EXPECT_TRUE(hostcli::OneLine(err)) << err;
  EXPECT_THAT(err, testing::HasSubstr("calibration record 'calt' refused"));
  for (size_t i = 0; i < kFrames; ++i) ASSERT_EQ(out[0][i], 0.0f) << i;
}

TEST_F(VoiceRenderTest, PortamentoTimesInBothKinds) {
  const std::string state = StateWithTable("glide.state");
  // From note 48 (0.48) to 60 (0.60) at sample 9600.
  const float from = TableValue(48);
  const float to = TableValue(60);
  {
    const std::vector<std::vector<float>> out =
        Render("ct.wav", {"--load-state", state, "--set", "Portamento Mode=CT Auto", "--set",
                          "Portamento Time=0.05", "--note", "0.05:48:100:0.1", "--note",
                          "0.2:60:100:0.1", "--block", "128"});
    // 2400 samples, straight, reaching the note exactly then.
    EXPECT_NEAR(out[0][9600 + 1200], from + (to - from) * 0.5f, 1e-5f);
    EXPECT_NE(out[0][9600 + 2399], to);
    EXPECT_EQ(out[0][9600 + 2400], to);
  }
  {
    const std::vector<std::vector<float>> out =
        Render("exp.wav", {"--load-state", state, "--set", "Portamento Mode=Auto", "--set",
                           "Portamento Time=0.05", "--note", "0.05:48:100:0.1", "--note",
                           "0.2:60:100:0.1", "--block", "128"});
    // After the set time e^-4 of the step is left; after twice the time e^-8.
    EXPECT_NEAR(out[0][9600 + 2399], to - (to - from) * std::exp(-4.0f), 1e-4f);
    EXPECT_NEAR(out[0][9600 + 4799], to - (to - from) * std::exp(-8.0f), 1e-4f);
  }
}

// "Newest" falls back to the newest note still held: 60 and 65 are held when 80 ends, and 65
// came last, whether or not 70 came and went before it.
TEST_F(VoiceRenderTest, NewestFallsBackToTheNewestHeldNote) {
  const std::string state = StateWithTable("newest.state");
  for (const bool with70 : {true, false}) {
    std::vector<std::string> options = {
        "--load-state", state,          "--note", "0.1:60:100:1",
        "--note",       "0.2:65:100:1", "--note", "0.25:80:100:0.05"};
    if (with70) options.insert(options.end(), {"--note", "0.05:70:100:0.1"});
    const std::vector<std::vector<float>> out = Render("newest.wav", options);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0][13200], TableValue(80)) << with70;  // 0.275 s: 80 plays
    EXPECT_EQ(out[0][19200], TableValue(65)) << with70;  // 0.4 s: 80 has ended
  }
}

TEST_F(VoiceRenderTest, KavlanModeWordsDecodeToThePitchAndGateBytes) {
  const std::vector<std::vector<float>> out =
      Render("kavlan.wav", {"--load-state", StateWithTable("kavlan.state"), "--set",
                            "Hardware Mode=Kavlan", "--note", "0.2:60:100:0.1"});
  const auto word = [](float sample) {
    // Cat A: the sample times 2^23, as signed 24 bits.
    return static_cast<uint32_t>(static_cast<int32_t>(sample * 8388608.0f)) & 0xFFFFFF;
  };
  // Byte 0 from the pitch (0.3 x 255 + 0.5, truncated), byte 1 from the gate, in the left word.
  const uint32_t during = word(out[0][12000]);
  EXPECT_EQ(during >> 16, static_cast<uint32_t>(TableValue(60) * 255.0f + 0.5f));
  EXPECT_EQ((during >> 8) & 0xFF, 255u);
  const uint32_t before = word(out[0][100]);
  EXPECT_EQ(before >> 16, 0u);
  EXPECT_EQ((before >> 8) & 0xFF, 0u);
}

}  // namespace
