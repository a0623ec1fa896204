// Serial MIDI on a gate bit: the per-rate timing, the queue, and the line read back from rendered
// samples by a 31250-baud receiver.
#include "modules/expander/serial_midi.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "modules/expander/controller_frame.h"
#include "modules/expander/word_decoder.h"

namespace {

using expander::FrameLayout;
using expander::MidiSerialStream;
using expander::MidiSerialStreams;
using expander::SerialTimingFor;

// Index i holds the rate whose code is i + 1; code 0 means unsupported.
constexpr double kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// The gate levels of one byte, from the first sample until the stream is idle again.
std::string SendOne(uint8_t value, FrameLayout layout, int rateCode) {
  // Appending a byte makes Phase() nonzero at once, which the loop below relies on to start.
  auto stream = std::make_unique<MidiSerialStream>();
  const uint8_t bytes[] = {value};
  EXPECT_TRUE(stream->Append(bytes));
  std::string levels;
  const expander::SerialTiming* timing = SerialTimingFor(layout, rateCode);
  while (stream->Phase() != 0 && levels.size() < 1000) levels += stream->Step(timing) ? '1' : '0';
  // Once the line is idle again (phase 0), the sent byte must have left the queue. The 1000-sample
  // cap ends the loop if the stream never goes idle.
  EXPECT_EQ(stream->Count(), 0u);
  return levels;
}

TEST(SerialMidi, SampleRateCodesAreExact) {
  // Only these six exact rates get a code; nearby values such as 44100.5 and 47999.99 give 0, as
  // do zero and negative rates.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expander::SampleRateCode(kRates[i]), i + 1);
  for (double other : {0.0, 22050.0, 44100.5, 47999.99, 384000.0, -48000.0}) {
    EXPECT_EQ(expander::SampleRateCode(other), 0) << other;
  }
}

TEST(SerialMidi, ABytesLengthInSamplesAtEachRate) {
  struct Case {
    int rateCode;
    size_t kavlan;
    size_t vintor;
  };
  // The Vintor lengths are whole multiples of the 44100 and 48000 lengths (2× and 4× 15 or 16).
  // The Kavlan lengths at the higher rates are shorter than those multiples.
  const Case cases[] = {{1, 15, 15}, {2, 16, 16}, {3, 29, 30},
                        {4, 31, 32}, {5, 58, 60}, {6, 62, 64}};
  for (const Case& c : cases) {
    EXPECT_EQ(SendOne(0x00, FrameLayout::kKavlan, c.rateCode).size(), c.kavlan) << c.rateCode;
    EXPECT_EQ(SendOne(0x00, FrameLayout::kVintor, c.rateCode).size(), c.vintor) << c.rateCode;
    // The length in the timing table must equal the number of samples SendOne counted until idle.
    EXPECT_EQ(SerialTimingFor(FrameLayout::kKavlan, c.rateCode)->length, c.kavlan);
    EXPECT_EQ(SerialTimingFor(FrameLayout::kVintor, c.rateCode)->length, c.vintor);
  }
  // Codes outside 1..6 have no timing, and the null pointer is what later steps treat as an
  // unsupported rate.
  EXPECT_EQ(SerialTimingFor(FrameLayout::kKavlan, 0), nullptr);
  EXPECT_EQ(SerialTimingFor(FrameLayout::kVintor, 7), nullptr);
}

TEST(SerialMidi, TheLineOfOneByte) {
  // Set = active (0): start, data bits least significant first, stop and idle clear.
  EXPECT_EQ(SendOne(0x90, FrameLayout::kKavlan, 1), "111111100110000");
  EXPECT_EQ(SendOne(0xFF, FrameLayout::kKavlan, 1), "100000000000000");
  // At 48000 the start bit and eight zero bits, about 9 × 1.536 ≈ 13.8 samples, round to 14 set
  // samples before two clear ones.
  EXPECT_EQ(SendOne(0x00, FrameLayout::kKavlan, 2), "1111111111111100");
  // The Vintor doubles the 44100 row at 88200, the idle step included.
  EXPECT_EQ(SendOne(0x90, FrameLayout::kVintor, 3), "111111111111110000111100000000");
}

// A controller slice with streams on gate bits, cut into random slices, read back by a receiver.
struct LineCase {
  FrameLayout layout;
  int rateCode;
  float fullScale;
};

// 2 layouts × 6 rate codes × 2 full scales gives 24 cases.
std::vector<LineCase> AllLineCases() {
  std::vector<LineCase> cases;
  for (FrameLayout layout : {FrameLayout::kKavlan, FrameLayout::kVintor}) {
    for (int code = 1; code <= 6; ++code) {
      for (float scale : {expander::kFullScaleCatA, expander::kFullScaleCatB}) {
        cases.push_back({layout, code, scale});
      }
    }
  }
  return cases;
}

// Queues notes, a controller, a SysEx and short messages on streams 0 and 1; returns what each
// stream must deliver.
std::array<std::vector<uint8_t>, 2> QueueMessages(MidiSerialStreams& streams) {
  std::array<std::vector<uint8_t>, 2> expected;
  // Each short send must succeed, and its bytes are appended to that stream's expected output.
  const auto send3 = [&](int s, uint8_t a, uint8_t b, uint8_t d) {
    EXPECT_TRUE(streams.Send3BytesToStream(s, a, b, d));
    expected[static_cast<size_t>(s)].insert(expected[static_cast<size_t>(s)].end(), {a, b, d});
  };
  send3(0, 0x90, 60, 100);
  send3(1, 0x91, 64, 1);
  send3(0, 0xB0, 0x7F, 0x00);
  std::vector<uint8_t> body;
  // Each data byte is masked to 7 bits so none looks like a status byte, and 0xF7 ends the SysEx.
  for (int i = 0; i < 40; ++i) body.push_back(static_cast<uint8_t>((i * 37) & 0x7F));
  body.push_back(0xF7);
  EXPECT_TRUE(streams.SendSysExToStream(0, body));
  // The expected output starts with 0xF0, which SendSysExToStream puts in front of the body it is
  // given.
  expected[0].push_back(0xF0);
  expected[0].insert(expected[0].end(), body.begin(), body.end());
  EXPECT_TRUE(streams.Send2BytesToStream(1, 0xC1, 0x55));
  EXPECT_TRUE(streams.SendByteToStream(1, 0xF8));
  expected[1].insert(expected[1].end(), {0xC1, 0x55, 0xF8});
  return expected;
}

TEST(SerialMidi, AReceiverReadsEveryByteAtEveryRate) {
  // A fixed seed keeps the slice lengths the same on every run.
  std::mt19937 random(7);
  for (const LineCase& c : AllLineCases()) {
    const int lastGate = expander::GateCount(c.layout) - 1;
    // Two streams at the top of the frame (the Kavlan's split fifth byte) and low in byte 0.
    for (const int firstBit : {lastGate - 1, 5}) {
      SCOPED_TRACE(testing::Message()
                   << "layout " << static_cast<int>(c.layout) << " rate " << kRates[c.rateCode - 1]
                   << " scale " << c.fullScale << " bit " << firstBit);
      auto streams = std::make_unique<MidiSerialStreams>();
      const std::array<std::vector<uint8_t>, 2> expected = QueueMessages(*streams);
      expander::ControllerSlice slice;
      slice.layout = c.layout;
      slice.fullScale = c.fullScale;
      slice.streams = streams.get();
      slice.streamCount = 2;
      slice.firstStreamBit = firstBit;
      slice.timing = SerialTimingFor(c.layout, c.rateCode);
      // Base bytes with set bits let the check below show that stream bits are ORed in and never
      // clear a base bit.
      slice.baseBytes = {0x11, 0x22, 0x04, 0x08, 0x01, 0x02};

      // Slices of random length: a byte in progress carries on in the next slice.
      const size_t total = 64 * 60 + 100;
      std::vector<float> left(total);
      std::vector<float> right(total);
      size_t at = 0;
      while (at < total) {
        // Slice lengths run from 1 to 37 samples, so byte boundaries fall anywhere inside a slice.
        const size_t n = std::min<size_t>(total - at, 1 + random() % 37);
        expander::EncodeControllerFrames(slice, left.data() + at, right.data() + at,
                                         static_cast<uint32_t>(n));
        at += n;
      }
      const double scale =
          c.fullScale == expander::kFullScaleCatA ? decoder::kCatA : decoder::kCatB;
      const decoder::Frames frames =
          decoder::ReadFrames(left, right, scale, c.layout == FrameLayout::kVintor);
      const double rate = kRates[c.rateCode - 1];
      for (int s = 0; s < 2; ++s) {
        // Stream s drives gate bit firstBit + s. Its line is taken from every decoded frame and
        // read at the case's own sample rate.
        const decoder::UartResult line =
            decoder::ReadUart(decoder::GateLine(frames, firstBit + s), rate);
        EXPECT_EQ(line.bytes, expected[static_cast<size_t>(s)]) << "stream " << s;
        EXPECT_EQ(line.framingErrors, 0) << "stream " << s;
      }
      // The stream bits only add to the base bytes.
      for (const decoder::Bytes& b : frames.bytes) {
        for (size_t k = 0; k < static_cast<size_t>(expander::FrameByteCount(c.layout)); ++k) {
          ASSERT_EQ(b[k] & slice.baseBytes[k], slice.baseBytes[k]);
        }
      }
      EXPECT_EQ(streams->Stream(0).Count(), 0u);
      EXPECT_EQ(streams->Stream(1).Count(), 0u);
    }
  }
}

// With four streams starting at lastGate − 1, stream 1 gets lastGate, and streams 2 and 3 have no
// gate of their own and share lastGate.
TEST(SerialMidi, StreamsPastTheLastGateShareIt) {
  for (FrameLayout layout : {FrameLayout::kKavlan, FrameLayout::kVintor}) {
    const int lastGate = expander::GateCount(layout) - 1;
    auto streams = std::make_unique<MidiSerialStreams>();
    ASSERT_TRUE(streams->SendByteToStream(3, 0x00));  // only stream 3 sends
    expander::ControllerSlice slice;
    slice.layout = layout;
    slice.streams = streams.get();
    slice.streamCount = 4;
    slice.firstStreamBit = lastGate - 1;
    slice.timing = SerialTimingFor(layout, 2);
    std::vector<float> left(16);
    std::vector<float> right(16);
    expander::EncodeControllerFrames(slice, left.data(), right.data(), 16);
    const decoder::Frames frames =
        decoder::ReadFrames(left, right, decoder::kCatA, layout == FrameLayout::kVintor);
    // Stream 3's start bit shows up on the shared last gate in the first sample, while stream 0's
    // gate stays clear.
    EXPECT_TRUE(decoder::Gate(frames.bytes[0], lastGate));
    EXPECT_FALSE(decoder::Gate(frames.bytes[0], lastGate - 1));
  }
}

TEST(SerialMidi, AnUnsupportedRateHoldsTheQueueUntilTheRateIsSupported) {
  auto stream = std::make_unique<MidiSerialStream>();
  const uint8_t bytes[] = {0x90, 0x3C, 0x40};
  ASSERT_TRUE(stream->Append(bytes));
  const expander::SerialTiming* timing = SerialTimingFor(FrameLayout::kKavlan, 2);
  // Only the first of the five steps is asserted to be set (the start bit); later samples may be
  // either level.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(stream->Step(timing) || i > 0);
  const int32_t phase = stream->Phase();
  // With no timing, every step leaves the line clear and neither the phase nor the queue moves, so
  // the byte in progress stays counted.
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(stream->Step(nullptr));
  EXPECT_EQ(stream->Phase(), phase);
  EXPECT_EQ(stream->Count(), 3u);
  int samples = 0;
  while (stream->Count() > 0 && samples < 1000) {
    stream->Step(timing);
    ++samples;
  }
  // At rate code 2 a byte takes 16 samples, so three bytes need 48 samples, less the 5 already
  // sent.
  EXPECT_EQ(samples, 3 * 16 - 5);
}

TEST(SerialMidi, AMessageThatDoesNotFitIsDroppedWhole) {
  auto stream = std::make_unique<MidiSerialStream>();
  const uint32_t capacity = MidiSerialStream::kCapacity;
  std::vector<uint8_t> block(capacity - 2, 0x55);
  ASSERT_TRUE(stream->Append(block));
  // Append is all-or-nothing: three bytes do not fit in two free places, and none of them is
  // queued.
  EXPECT_EQ(stream->Room(), 2u);
  const uint8_t three[] = {1, 2, 3};
  EXPECT_FALSE(stream->Append(three));
  EXPECT_EQ(stream->Count(), capacity - 2);
  const uint8_t two[] = {4, 5};
  EXPECT_TRUE(stream->Append(two));
  EXPECT_EQ(stream->Room(), 0u);
  // A SysEx always needs at least one place for its leading 0xF0, so even an empty body fails on a
  // full ring.
  EXPECT_FALSE(stream->AppendSysEx({}));  // even 0xF0 alone has no room
  EXPECT_EQ(stream->Count(), capacity);

  // The longest SysEx a module is handed fits a stream that already carries other messages; a
  // second one does not, and is told.
  MidiSerialStreams streams;
  // The body plus the added 0xF0 makes kLongestSysEx bytes, the 65536 named in the message below.
  std::vector<uint8_t> sysex(MidiSerialStream::kLongestSysEx - 1, 0x7F);
  sysex.back() = 0xF7;
  // A polyphony of 0 reaches stream 0 only, adding the 3 bytes counted below.
  EXPECT_TRUE(streams.Broadcast3Bytes(0, 0x90, 60, 100));
  EXPECT_TRUE(streams.SendSysExToStream(0, sysex));
  EXPECT_EQ(streams.Stream(0).Count(), MidiSerialStream::kLongestSysEx + 3);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(streams.SendSysExToStream(0, sysex));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MIDI serial stream 0: no room for a SysEx of 65536 bytes, dropped\n");
  EXPECT_EQ(streams.Stream(0).Count(), MidiSerialStream::kLongestSysEx + 3);
}

TEST(SerialMidi, TheRingKeepsOrderAcrossItsEnd) {
  // Messages queued while the line sends, so that the ring wraps many times; each byte value
  // leaves in the order it was queued.
  auto stream = std::make_unique<MidiSerialStream>();
  const expander::SerialTiming* timing = SerialTimingFor(FrameLayout::kKavlan, 1);
  uint8_t next = 0;
  uint8_t expect = 0;
  int sent = 0;
  // Each round queues 100 to 156 bytes but sends only 90 (1350 samples at 15 per byte), so the
  // ring fills and later messages are dropped.
  const int rounds = static_cast<int>(3 * MidiSerialStream::kCapacity / 90);
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> message(100 + round % 57);
    for (uint8_t& b : message) b = next++;
    // A dropped message rolls next back, so the sequence of values that were actually queued stays
    // contiguous.
    if (!stream->Append(message)) next = static_cast<uint8_t>(next - message.size());
    for (int i = 0; i < 15 * 90; ++i) {
      // Phase 1 marks the first sample of a byte, when Front() is the byte about to go out.
      if (stream->Count() > 0 && stream->Phase() == 1) {
        ASSERT_EQ(stream->Front(), expect) << "byte " << sent;
        ++expect;
        ++sent;
      }
      stream->Step(timing);
    }
  }
  // More than two capacities sent means the read position has passed the ring's end at least
  // twice.
  EXPECT_GT(sent, static_cast<int>(2 * MidiSerialStream::kCapacity));
}

TEST(SerialMidi, BroadcastReachesStreamsZeroToThePolyphony) {
  auto streams = std::make_unique<MidiSerialStreams>();
  EXPECT_TRUE(streams->Broadcast3Bytes(2, 0x80, 60, 64));
  EXPECT_TRUE(streams->Broadcast2Bytes(0, 0xC0, 5));
  EXPECT_TRUE(streams->BroadcastByte(99, 0xFC));  // more than eight voices: all eight
  // Broadcast3Bytes(2) reaches streams 0..2, Broadcast2Bytes(0) reaches stream 0 only, and
  // BroadcastByte(99) reaches all eight, giving 3 + 2 + 1 = 6 bytes on stream 0.
  const uint32_t counts[] = {6, 4, 4, 1, 1, 1, 1, 1};
  for (int s = 0; s < MidiSerialStreams::kStreamCount; ++s) {
    EXPECT_EQ(streams->Stream(s).Count(), counts[s]) << s;
  }
  // Stream indices outside 0..7 are refused.
  EXPECT_FALSE(streams->SendByteToStream(8, 0xF8));
  EXPECT_FALSE(streams->SendByteToStream(-1, 0xF8));

  // A full stream drops its copy alone.
  std::vector<uint8_t> fill(streams->Stream(1).Room(), 0);
  ASSERT_TRUE(streams->Stream(1).Append(fill));
  // The broadcast reports failure because stream 1 is full, yet streams 0 and 2 still take their
  // two bytes (6 to 8, 4 to 6).
  EXPECT_FALSE(streams->Broadcast2Bytes(2, 0xE0, 0));
  EXPECT_EQ(streams->Stream(0).Count(), 8u);
  EXPECT_EQ(streams->Stream(2).Count(), 6u);
  // Reset empties every queue and returns every phase to idle.
  streams->Reset();
  for (int s = 0; s < MidiSerialStreams::kStreamCount; ++s) {
    EXPECT_EQ(streams->Stream(s).Count(), 0u);
    EXPECT_EQ(streams->Stream(s).Phase(), 0);
  }
}

TEST(SerialMidi, HeldStreamsNeitherMoveNorSetTheirBit) {
  auto streams = std::make_unique<MidiSerialStreams>();
  ASSERT_TRUE(streams->SendByteToStream(0, 0x00));
  expander::ControllerSlice slice;
  slice.streams = streams.get();
  slice.streamCount = 1;
  slice.firstStreamBit = 0;
  slice.timing = SerialTimingFor(FrameLayout::kKavlan, 2);
  slice.streamsHeld = true;
  std::vector<float> left(64);
  std::vector<float> right(64);
  expander::EncodeControllerFrames(slice, left.data(), right.data(), 64);
  // The base bytes are zero, so any nonzero left sample would mean the held stream had set its
  // bit.
  for (float v : left) ASSERT_EQ(v, 0.0f);
  // A held stream keeps the phase 1 it had after queueing, so its byte has not started.
  EXPECT_EQ(streams->Stream(0).Phase(), 1);
  slice.streamsHeld = false;
  expander::EncodeControllerFrames(slice, left.data(), right.data(), 64);
  // The first released sample carries the start bit, and 64 samples at 16 per byte are enough to
  // send the single byte.
  EXPECT_NE(left[0], 0.0f);
  EXPECT_EQ(streams->Stream(0).Count(), 0u);
}

}  // namespace
