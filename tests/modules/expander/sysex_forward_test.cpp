// A patch dump from a MIDI file through the reference host's delivery and a module's MIDI-event
// queue, forwarded to hardware on a serial MIDI stream and read back from the rendered frames by
// a MIDI receiver. Every global operator new of this binary is counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/message_queue.h"
#include "framework/module_base.h"
#include "host/core/host_instance.h"
#include "host/core/midi_input.h"
#include "modules/expander/controller_frame.h"
#include "modules/expander/serial_midi.h"
#include "modules/expander/word_decoder.h"
#include "modules/shared/event_splitter.h"
#include "support/allocation_counter.h"
#include "support/midi_file_bytes.h"
#include "support/stereo_test_effect.h"

namespace {

// What a module is handed is what a stream holds whole.
static_assert(QV::kMaxMIDISysExBytes + 1 == expander::MidiSerialStream::kLongestSysEx);

constexpr double kRate = 44100;
constexpr int32_t kBlock = 4096;

const ParameterDescription kTable[] = {{"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0}};

// Forwards every SysEx it is handed to serial stream 0 on gate bit 0 of a Kavlan frame, as a
// controller does; counts what its render road allocates.
class SysExForwarder : public QvrlMirelockBase {
 public:
  SysExForwarder()
      : QvrlMirelockBase(ModuleLayout{0, 2, 0, 0, 0, -1}, nullptr, 1, kTable),
        streams_(std::make_unique<expander::MidiSerialStreams>()),
        splitter_(MidiEvents()) {
    Reset();
    slice_.streams = streams_.get();
    slice_.streamCount = 1;
    slice_.timing =
        expander::SerialTimingFor(expander::FrameLayout::kKavlan, expander::SampleRateCode(kRate));
  }

  uint32_t GetParameterFlags(uint32_t) override { return 0; }
  bool GetParameterStringFromValue(ParameterStringFromValue*) override { return false; }
  const char* GetModuleName() const override { return "Mirelock SysEx Forwarder"; }
  const char* GetGUIScriptName() const override { return ""; }

  bool PreRender(uint32_t) override {
    before_ = testsupport::ThreadAllocations();
    return true;
  }
  void PostRender(uint32_t) override { allocations += testsupport::ThreadAllocations() - before_; }

  void Render(const float**, float** outputs, uint32_t frames) override {
    splitter_.Split(
        frames,
        [&](uint32_t offset, uint32_t count) {
          expander::EncodeControllerFrames(slice_, outputs[0] + offset, outputs[1] + offset, count);
        },
        [&](const QV::MessageQueueItem& item, uint32_t, uint32_t) {
          if (item.Type() != QV::kMessageItemSysEx) return;
          ++sysExItems;
          streams_->SendSysExToStream(0, item.Bytes());
        });
  }

  int64_t allocations = 0;
  int sysExItems = 0;

 private:
  std::unique_ptr<expander::MidiSerialStreams> streams_;
  modules::EventSplitter splitter_;
  expander::ControllerSlice slice_;
  int64_t before_ = 0;
};

class SysExForwarding : public testing::Test {
 protected:
  testsupport::StereoTestEffect effect_{
      "com.quorvel.mirelock.sysexforwarder",
      []() -> hostapi::IEffectParameters* { return new SysExForwarder(); }};
};

// A SysEx of `length` bytes (its 0xF0 and 0xF7 included) with a counting body.
testsupport::ByteList Dump(size_t length) {
  testsupport::ByteList dump = {0xF0};
  for (size_t i = 1; i + 1 < length; ++i) dump.push_back(static_cast<uint8_t>((i * 7) & 0x7F));
  dump.push_back(0xF7);
  return dump;
}

// A file that sends `dump` at 0.1 s, the F0 event holding its first `pieces` part and each further
// part following 0.05 s later as an F7 event (so it crosses blocks).
testsupport::ByteList DumpFile(const testsupport::ByteList& dump, size_t pieces) {
  using testsupport::Append;
  using testsupport::VariableLength;
  testsupport::ByteList events;
  const size_t piece = (dump.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < dump.size(); at += piece) {
    const size_t end = std::min(dump.size(), at + piece);
    Append(events, VariableLength(at == 0 ? 96 : 48));  // 960 ticks a second
    events.push_back(at == 0 ? 0xF0 : 0xF7);
    const size_t from = at == 0 ? 1 : at;
    Append(events, VariableLength(static_cast<uint32_t>(end - from)));
    events.insert(events.end(), dump.begin() + static_cast<ptrdiff_t>(from),
                  dump.begin() + static_cast<ptrdiff_t>(end));
  }
  return testsupport::File(testsupport::Header(0, 1, 480), {testsupport::Track(events)});
}

TEST_F(SysExForwarding, APatchDumpReachesTheHardwareWhole) {
  struct Case {
    const char* name;
    size_t length;
    size_t pieces;
    bool forwarded;
    const char* line;
  };
  const Case cases[] = {
      {"40 KiB in one event", 40 * 1024, 1, true, ""},
      {"the longest, in three events across blocks", 65536, 3, true, ""},
      {"one byte more is dropped", 65537, 1, false, "ReadMIDIInput: SysEx too long, dropped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::ByteList dump = Dump(c.length);
    const std::vector<host::TimedMidiPacket> packets =
        host::MidiPacketsAt(host::ReadStandardMidiFile(DumpFile(dump, c.pieces)), kRate);
    host::HostInstance instance(effect_.Effect(), kRate, kBlock);
    auto& module = static_cast<SysExForwarder&>(instance.Instance());
    // 15 samples a byte at 44100 Hz, after the last piece arrived.
    const auto frames = static_cast<int64_t>(0.1 * kRate + 0.05 * kRate * c.pieces + 16 * c.length);

    testing::internal::CaptureStderr();
    const std::vector<std::vector<float>> out = instance.Render({}, frames, kBlock, packets);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(module.allocations, 0);
    EXPECT_EQ(module.sysExItems, c.forwarded ? 1 : 0);

    const decoder::Frames frameBytes = decoder::ReadFrames(out[0], out[1], decoder::kCatA, false);
    const decoder::UartResult line = decoder::ReadUart(decoder::GateLine(frameBytes, 0), kRate);
    EXPECT_EQ(line.framingErrors, 0);
    EXPECT_EQ(line.bytes, c.forwarded ? dump : testsupport::ByteList{});
  }
}

}  // namespace
