// Several Voice Controllers in one process playing as one polyphonic instrument: a Master takes
// the MIDI and its first output is fed, block by block, into the input of every Voice.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "modules/voicecontroller/voice_poly.h"
#include "support/module_host.h"
#include "voice_host.h"

namespace {

using QvrlMirelockVoiceController::MarkerRecord;
using QvrlMirelockVoiceController::MarkerSample;
using voicetest::kOutputs;

constexpr int32_t kMaxBlock = 512;

// One instance with buffers of its own.
struct Player {
  std::unique_ptr<host::HostInstance> host;
  std::vector<float> in;
  std::array<std::vector<float>, kOutputs> out;
  std::array<std::vector<float>, kOutputs> recorded;

  Player(std::unique_ptr<host::HostInstance> h, int32_t maxBlock)
      : host(std::move(h)), in(static_cast<size_t>(maxBlock), 0.0f) {
    for (auto& o : out) o.assign(static_cast<size_t>(maxBlock), 0.0f);
  }
  QvrlMirelockVoiceController::QvrlMirelock& Module() {
    return dynamic_cast<QvrlMirelockVoiceController::QvrlMirelock&>(host->Instance());
  }
  void Render(int32_t frames, std::span<const hostapi::MidiPacket> midi) {
    std::array<float*, kOutputs> outputs;
    for (size_t n = 0; n < kOutputs; ++n) outputs[n] = out[n].data();
    float* inputs[] = {in.data()};
    host->RenderBlock(inputs, outputs.data(), frames, midi);
    for (size_t n = 0; n < kOutputs; ++n) {
      recorded[n].insert(recorded[n].end(), out[n].begin(), out[n].begin() + frames);
    }
  }
};

// A Master with `voices` voices and Voice instances numbered 1..count.
class Band {
 public:
  Band(uint32_t polyphony, std::vector<uint32_t> voiceNumbers, int32_t maxBlock = kMaxBlock)
      : first_("voicecontroller", 48000, maxBlock) {
    master_ = std::make_unique<Player>(first_.NewInstance(48000, maxBlock), maxBlock);
    Setup(*master_, 1, static_cast<double>(polyphony));
    for (uint32_t number : voiceNumbers) {
      voices_.push_back(std::make_unique<Player>(first_.NewInstance(48000, maxBlock), maxBlock));
      Setup(*voices_.back(), 2, static_cast<double>(number));
    }
  }

  Player& Master() { return *master_; }
  Player& Voice(size_t i) { return *voices_.at(i); }
  size_t VoiceCount() const { return voices_.size(); }

  // Renders `frames` in blocks of `block`, MIDI to the Master at absolute sample times.
  void Run(int64_t frames, int32_t block, const std::vector<host::TimedMidiPacket>& midi) {
    for (int64_t start = 0; start < frames; start += block) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, frames - start));
      std::vector<hostapi::MidiPacket> packets;
      for (const host::TimedMidiPacket& p : midi) {
        if (p.sampleTime >= start && p.sampleTime < start + n) {
          hostapi::MidiPacket packet = p.packet;
          packet.timestamp = static_cast<uint32_t>(p.sampleTime - start);
          packets.push_back(packet);
        }
      }
      master_->Render(n, packets);
      for (auto& voice : voices_) {
        std::copy_n(master_->out[0].begin(), n, voice->in.begin());
        voice->Render(n, {});
      }
    }
  }

 private:
  static void Setup(Player& player, double mode, double number) {
    player.host->SetParameter("Poly Mode", mode);
    player.host->SetParameter("Polyphony/Voice", number);
    // A table whose values differ from note to note.
    const uint8_t one = 1;
    ASSERT_EQ(player.Module().SetPropertyAndNotify(kPropertyCreatePellowCalibration, &one, 1), 0);
  }

  testsupport::ModuleInstance first_;
  std::unique_ptr<Player> master_;
  std::vector<std::unique_ptr<Player>> voices_;
};

// The first sample from which the output holds `value` to the end of [from, to), or -1.
int64_t FirstFrom(const std::vector<float>& signal, float value, int64_t from, int64_t to) {
  int64_t start = -1;
  for (int64_t i = from; i < to; ++i) {
    if (signal[static_cast<size_t>(i)] == value) {
      if (start < 0) start = i;
    } else {
      start = -1;
    }
  }
  return start;
}

TEST(VoiceControllerPolyMarkerTest, OnlyExactPatternsAreMarkers) {
  struct Case {
    float sample;
    int32_t record;  // -1: ordinary audio
  };
  const Case cases[] = {
      {MarkerSample(0), 0},
      {MarkerSample(63), 63},
      {4.0f, 0},
      {4.0f + 17.0f / 32.0f, 17},
      {2.0f, -1},  // what a clamped pass-through at 2.0 would have looked like
      {std::bit_cast<float>(std::bit_cast<uint32_t>(4.0f) + 1), -1},
      {6.0f, 64},
      {MarkerSample(8191), 8191},
      {std::bit_cast<float>(std::bit_cast<uint32_t>(MarkerSample(8191)) + (1u << 16)), -1},
      {std::numeric_limits<float>::infinity(), -1},
      {7.5f + 1.0f / 64.0f, -1},
      {-4.0f, -1},
      {0.0f, -1},
  };
  for (const Case& c : cases) {
    const auto record = MarkerRecord(c.sample);
    EXPECT_EQ(record ? static_cast<int32_t>(*record) : -1, c.record) << c.sample;
  }
  EXPECT_LT(QvrlMirelockVoiceController::MasterPassLimit(), 2.0f);
}

// A chord of four notes reaches four voices, each starting on the sample of the note, the same at
// every block size; each note-off closes its voice's gate on its sample.
TEST(VoiceControllerPolyTest, ChordSpreadsOverFourVoicesAtEveryBlockSize) {
  using voicetest::At;
  const std::vector<host::TimedMidiPacket> midi = {
      At(100, {0x90, 60, 100}), At(100, {0x90, 64, 100}), At(100, {0x90, 67, 100}),
      At(100, {0x90, 71, 100}), At(3000, {0x80, 60, 0}),  At(3001, {0x80, 64, 0}),
      At(3002, {0x90, 67, 0}),  At(3003, {0x80, 71, 0}),
  };
  constexpr int64_t kFrames = 5000;
  std::vector<std::array<std::vector<float>, 4>> pitchBySize, gateBySize;
  for (const int32_t block : {1, 64, 512}) {
    SCOPED_TRACE(block);
    Band band(4, {1, 2, 3, 4});
    band.Run(kFrames, block, midi);
    std::vector<float> notesSeen;
    const std::array<int64_t, 4> offAt = {3000, 3001, 3002, 3003};
    std::array<std::vector<float>, 4> pitch, gate;
    for (size_t v = 0; v < 4; ++v) {
      Player& voice = band.Voice(v);
      const std::vector<float>& g = voice.recorded[1];
      pitch[v] = voice.recorded[0];
      gate[v] = g;
      ASSERT_EQ(g.size(), static_cast<size_t>(kFrames));
      EXPECT_EQ(g[99], 0.0f);
      EXPECT_EQ(g[100], 1.0f);
      const float notePitch = voice.recorded[0][100];
      EXPECT_NE(notePitch, voice.recorded[0][99]);
      EXPECT_EQ(FirstFrom(voice.recorded[0], notePitch, 100, 2999), 100);
      notesSeen.push_back(notePitch);
      // Voice v + 1 took note v of the chord: its gate closes at that note's off.
      EXPECT_EQ(FirstFrom(g, 1.0f, 0, 3000), 100);
      EXPECT_EQ(FirstFrom(g, 0.0f, 100, kFrames), offAt[v]);
      const auto& table = voice.Module().Calibration().Copy();
      const float expected[] = {60, 64, 67, 71};
      EXPECT_EQ(notePitch, table.ValueAt(expected[v]));
    }
    std::sort(notesSeen.begin(), notesSeen.end());
    EXPECT_EQ(std::unique(notesSeen.begin(), notesSeen.end()), notesSeen.end());
    pitchBySize.push_back(pitch);
    gateBySize.push_back(gate);
  }
  for (size_t i = 1; i < pitchBySize.size(); ++i) {
    EXPECT_EQ(pitchBySize[i], pitchBySize[0]);
    EXPECT_EQ(gateBySize[i], gateBySize[0]);
  }
}

// Every frame of a block is a marker: notes on each sample of one block, their offs on each
// sample of the next; every note-off still arrives.
TEST(VoiceControllerPolyTest, NoteOffsArriveWhenEveryFrameIsAMarker) {
  using voicetest::At;
  std::vector<host::TimedMidiPacket> midi;
  for (uint8_t k = 0; k < 4; ++k) midi.push_back(At(k, {0x90, static_cast<uint8_t>(60 + k), 90}));
  for (uint8_t k = 0; k < 4; ++k)
    midi.push_back(At(4 + k, {0x80, static_cast<uint8_t>(60 + k), 0}));
  Band band(4, {1, 2, 3, 4});
  band.Run(64, 4, midi);
  for (int64_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(MarkerRecord(band.Master().recorded[0][static_cast<size_t>(i)])) << i;
  }
  for (size_t v = 0; v < 4; ++v) {
    const std::vector<float>& g = band.Voice(v).recorded[1];
    EXPECT_EQ(g[v], 1.0f) << v;
    EXPECT_EQ(FirstFrom(g, 0.0f, static_cast<int64_t>(v) + 1, 64), static_cast<int64_t>(4 + v))
        << v;
    EXPECT_FALSE(band.Voice(v).Module().Core().Gate());
  }
  EXPECT_EQ(band.Master().Module().Master().HeldCount(), 0);
}

// Floods on one sample, as hosts that stamp a block's live MIDI at its first frame deliver them:
// note-offs among a hundred pitch-wheel values, thirty-five short notes, a sustain release and an
// all-notes-off, each with more items than 64. Every note-off reaches its Voice on its sample, at
// blocks 1, 64 and 4096 alike.
TEST(VoiceControllerPolyTest, NoteOffsInFloodsReachTheVoicesAtEveryBlockSize) {
  using voicetest::At;
  std::vector<host::TimedMidiPacket> midi;
  const auto bends = [&](int64_t at) {
    for (int k = 0; k < 100; ++k) {
      midi.push_back(At(at, {0xE0, static_cast<uint8_t>(k), static_cast<uint8_t>(20 + k % 90)}));
    }
  };
  for (uint8_t k = 0; k < 4; ++k) midi.push_back(At(100, {0x90, static_cast<uint8_t>(60 + k), 90}));
  for (uint8_t k = 0; k < 4; ++k) midi.push_back(At(1000, {0x80, static_cast<uint8_t>(60 + k), 0}));
  bends(1000);
  for (uint8_t k = 0; k < 35; ++k) {
    midi.push_back(At(2000, {0x90, static_cast<uint8_t>(70 + k), 100}));
    midi.push_back(At(2000, {0x80, static_cast<uint8_t>(70 + k), 0}));
  }
  midi.push_back(At(3000, {0xB0, 64, 127}));
  for (uint8_t k = 0; k < 4; ++k)
    midi.push_back(At(3000, {0x90, static_cast<uint8_t>(50 + k), 90}));
  for (uint8_t k = 0; k < 4; ++k) midi.push_back(At(3200, {0x80, static_cast<uint8_t>(50 + k), 0}));
  bends(3500);
  midi.push_back(At(3500, {0xB0, 64, 0}));
  bends(3500);
  for (uint8_t k = 0; k < 4; ++k)
    midi.push_back(At(4000, {0x90, static_cast<uint8_t>(40 + k), 90}));
  bends(4500);
  midi.push_back(At(4500, {0xB0, 123, 0}));
  bends(4500);

  constexpr int64_t kFrames = 5000;
  const std::array<int64_t, 4> offs = {1000, 2000, 3500, 4500};
  std::vector<std::array<std::vector<float>, 4>> bySize;
  for (const int32_t block : {1, 64, 4096}) {
    SCOPED_TRACE(block);
    Band band(4, {1, 2, 3, 4}, 4096);
    band.Run(kFrames, block, midi);
    std::array<std::vector<float>, 4> outputs;
    for (size_t v = 0; v < 4; ++v) {
      const std::vector<float>& g = band.Voice(v).recorded[1];
      ASSERT_EQ(g.size(), static_cast<size_t>(kFrames));
      // Open before each flood, closed from its sample on.
      for (const int64_t at : offs) {
        if (at != 2000) {
          EXPECT_EQ(g[static_cast<size_t>(at - 1)], 1.0f) << v << " " << at;
        }
        EXPECT_EQ(g[static_cast<size_t>(at)], 0.0f) << v << " " << at;
      }
      EXPECT_FALSE(band.Voice(v).Module().Core().Gate()) << v;
      outputs[v] = band.Voice(v).recorded[0];
      outputs[v].insert(outputs[v].end(), g.begin(), g.end());
    }
    EXPECT_EQ(band.Master().Module().Master().HeldCount(), 0);
    bySize.push_back(outputs);
  }
  for (size_t i = 1; i < bySize.size(); ++i) EXPECT_EQ(bySize[i], bySize[0]) << i;
}

// Voice choice: the next voice in turn while all are idle, stealing the voice due next when
// every voice is held, a repeated key moving off its voice, and velocity 0 as a note off.
TEST(VoiceControllerPolyTest, VoiceChoiceFollowsTurnAndActivity) {
  using voicetest::At;
  // Long envelopes, so a released voice stays in release for a while.
  Band band(4, {1, 2, 3, 4});
  std::vector<host::TimedMidiPacket> midi = {
      At(10, {0x90, 60, 100}),
      At(20, {0x90, 62, 100}),
      At(30, {0x90, 64, 100}),
      At(40, {0x90, 65, 100}),
      // All four held: the fifth goes to voice 1 (due next), its old note off first.
      At(50, {0x90, 67, 100}),
      // Voice 3 releases its note; the next note goes there rather than to held voice 2.
      At(60, {0x90, 64, 0}),
      At(70, {0x90, 69, 100}),
      // Repeating a held key (65 on voice 4): every voice is held, so it goes to voice 4, the
      // voice due next, after a note off of its own.
      At(80, {0x90, 65, 100}),
  };
  band.Run(200, 64, midi);
  const auto& master = band.Master().Module().Master();
  EXPECT_EQ(master.VoiceNote(1), 67);
  EXPECT_EQ(master.VoiceNote(3), 69);
  EXPECT_EQ(master.VoiceNote(4), 65);
  EXPECT_EQ(master.VoiceNote(2), 62);  // held voice 2 was passed over for the releasing voice 3
  EXPECT_EQ(master.HeldCount(), 5);
  const auto& table = band.Voice(0).Module().Calibration().Copy();
  EXPECT_EQ(band.Voice(0).recorded[0][49], table.ValueAt(60));
  EXPECT_EQ(band.Voice(0).recorded[0][50], table.ValueAt(67));
  EXPECT_EQ(band.Voice(2).recorded[0][70], table.ValueAt(69));
  EXPECT_EQ(band.Voice(2).recorded[1][69], 0.0f);  // released at 60
  EXPECT_EQ(band.Voice(2).recorded[1][70], 1.0f);
  EXPECT_TRUE(band.Voice(3).Module().Core().Gate());
  EXPECT_EQ(band.Voice(3).Module().Core().HeldCount(), 1);
}

// The Master passes loud input on below every marker; a Voice without a Master ignores markers.
TEST(VoiceControllerPolyTest, LoudInputAndMissingMasterChangeNothing) {
  Band band(4, {1});
  for (size_t i = 0; i < 64; ++i) band.Master().in[i] = i % 2 == 0 ? 2.0f : 4.0f;
  band.Run(64, 64, {});
  for (size_t i = 0; i < 64; ++i) EXPECT_LT(band.Master().recorded[0][i], 2.0f);
  EXPECT_FALSE(band.Voice(0).Module().Core().Gate());

  // Without a Master the same marker samples reach the Voice but play nothing.
  band.Master().host->SetParameter("Poly Mode", 0);
  band.Run(64, 64, {});
  Player& voice = band.Voice(0);
  std::fill_n(voice.in.begin(), 64, MarkerSample(0));
  voice.Render(64, {});
  EXPECT_FALSE(voice.Module().Core().Gate());
  EXPECT_EQ(voice.recorded[1].back(), 0.0f);
}

// The Master and each Voice on audio threads of their own, as a host with several tracks runs
// them; each block of the Voices follows the Master's. The result is the one of a single thread.
TEST(VoiceControllerPolyTest, VoicesOnOtherThreadsPlayTheSame) {
  using voicetest::At;
  const std::vector<host::TimedMidiPacket> midi = {
      At(10, {0x90, 60, 100}), At(10, {0x90, 64, 100}), At(300, {0x90, 67, 100}),
      At(700, {0x80, 60, 0}),  At(900, {0xE0, 0, 90}),  At(1500, {0xB0, 123, 0})};
  constexpr int64_t kFrames = 4096;
  constexpr int32_t kBlock = 128;
  Band single(3, {1, 2, 3});
  single.Run(kFrames, kBlock, midi);

  // Pipelined: the Master renders block b + 1 while the Voices render block b, so the Master
  // writes its ring while the Voices copy from it.
  Band band(3, {1, 2, 3});
  auto packetsOf = [&](int64_t start) {
    std::vector<hostapi::MidiPacket> packets;
    for (const host::TimedMidiPacket& p : midi) {
      if (p.sampleTime >= start && p.sampleTime < start + kBlock) {
        hostapi::MidiPacket packet = p.packet;
        packet.timestamp = static_cast<uint32_t>(p.sampleTime - start);
        packets.push_back(packet);
      }
    }
    return packets;
  };
  std::vector<float> carried(kBlock);
  for (int64_t start = 0; start <= kFrames; start += kBlock) {
    const bool voicesRun = start > 0;
    const bool masterRuns = start < kFrames;
    for (size_t v = 0; voicesRun && v < band.VoiceCount(); ++v) {
      std::copy(carried.begin(), carried.end(), band.Voice(v).in.begin());
    }
    const std::vector<hostapi::MidiPacket> packets = packetsOf(start);
    std::thread master([&] {
      if (masterRuns) band.Master().Render(kBlock, packets);
    });
    std::vector<std::thread> voices;
    for (size_t v = 0; voicesRun && v < band.VoiceCount(); ++v) {
      voices.emplace_back([&, v] { band.Voice(v).Render(kBlock, {}); });
    }
    master.join();
    for (std::thread& t : voices) t.join();
    std::copy_n(band.Master().out[0].begin(), kBlock, carried.begin());
  }
  for (size_t v = 0; v < band.VoiceCount(); ++v) {
    EXPECT_EQ(band.Voice(v).recorded[0], single.Voice(v).recorded[0]) << v;
    EXPECT_EQ(band.Voice(v).recorded[1], single.Voice(v).recorded[1]) << v;
  }
}

// The pedal holds the Voices' notes (not the Master's own gate) and lets them go when it comes up,
// with voices that never had a note left alone.
TEST(VoiceControllerPolyTest, SustainPedalHoldsVoicesUntilReleased) {
  using voicetest::At;
  Band band(4, {1, 2, 3, 4});
  band.Run(512, 64,
           {At(0, {0xB0, 64, 127}), At(10, {0x90, 60, 100}), At(20, {0x90, 64, 100}),
            At(100, {0x80, 60, 0}), At(110, {0x80, 64, 0}), At(300, {0xB0, 64, 0})});
  for (size_t v = 0; v < 2; ++v) {
    const std::vector<float>& gate = band.Voice(v).recorded[1];
    EXPECT_EQ(gate[299], 1.0f) << v;  // held by the pedal past its note off
    EXPECT_EQ(gate[300], 0.0f) << v;
  }
  EXPECT_EQ(band.Master().recorded[1].size(), 512u);
  EXPECT_FALSE(band.Master().Module().Core().Gate());  // the Master's own gate closed at 110
  for (uint32_t v = 1; v <= 4; ++v) EXPECT_EQ(band.Master().Module().Master().VoiceNote(v), -1);
  EXPECT_EQ(band.Voice(2).recorded[1].back(), 0.0f);
}

}  // namespace

// Control change 120 and "Don't Panic" leave a Master with no note held, no voice reserved and
// the pedal up: later note offs close the Voices' gates at once.
TEST(VoiceControllerPolyTest, AllSoundOffAndPanicLeaveTheMasterClear) {
  using voicetest::At;
  for (const bool panic : {false, true}) {
    SCOPED_TRACE(panic ? "panic" : "control change 120");
    Band band(2, {1, 2});
    band.Run(128, 64, {At(0, {0xB0, 64, 127}), At(10, {0x90, 60, 100}), At(20, {0x90, 64, 100})});
    if (panic) {
      const uint8_t one = 1;
      ASSERT_EQ(band.Master().Module().SetPropertyAndNotify(kPropertyPanic, &one, 1), 0);
      band.Run(64, 64, {});
    } else {
      band.Run(64, 64, {At(0, {0xB0, 120, 0})});
    }
    const QvrlMirelockVoiceController::PolyMaster& master = band.Master().Module().Master();
    EXPECT_EQ(master.HeldCount(), 0);
    for (uint32_t v = 1; v <= 2; ++v) EXPECT_EQ(master.VoiceNote(v), -1) << v;
    for (size_t v = 0; v < 2; ++v) EXPECT_EQ(band.Voice(v).recorded[1].back(), 0.0f) << v;
    // The pedal went up with the rest: a new note's off is not held.
    band.Run(256, 64, {At(10, {0x90, 67, 100}), At(100, {0x80, 67, 0})});
    const std::vector<float>& first = band.Voice(0).recorded[1];
    const std::vector<float>& second = band.Voice(1).recorded[1];
    EXPECT_EQ(std::max(first[192 + 99], second[192 + 99]), 1.0f);
    EXPECT_EQ(std::max(first[192 + 100], second[192 + 100]), 0.0f);
    for (uint32_t v = 1; v <= 2; ++v) EXPECT_EQ(master.VoiceNote(v), -1) << v;
  }
}
