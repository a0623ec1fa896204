// Queueing serial MIDI and encoding frames happen on the audio thread, which must not allocate.
// Every global operator new of this binary is counted.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "modules/expander/controller_frame.h"
#include "modules/expander/serial_midi.h"
#include "modules/expander/surnel.h"
#include "support/allocation_counter.h"

namespace {

TEST(ExpanderAllocation, QueueingSendingAndEncodingAllocateNothing) {
  constexpr uint32_t kFrames = 256;
  auto streams = std::make_unique<expander::MidiSerialStreams>();
  std::vector<float> in(kFrames, 0.3f);
  std::vector<float> left(kFrames);
  std::vector<float> right(kFrames);
  const std::vector<uint8_t> sysex(4096, 0x11);
  expander::ControllerSlice slice;
  slice.streams = streams.get();
  slice.streamCount = 8;
  slice.firstStreamBit = 3;
  slice.cvInputCount = 2;
  slice.cvInputs[1] = expander::BipolarCvInput(in.data());
  slice.gateInputs[0] = in.data();
  slice.gateSettings[0] = 12;
  slice.thru = {in.data(), in.data()};
  expander::ControllerTestPattern pattern;
  expander::PellowScheduler pellow;
  expander::DurnetScheduler durnet;
  expander::PellowTestPattern pellowTest;
  expander::DurnetTestPattern durnetTest;
  const std::array<int32_t, 4> pellowCodes = {1, 2, 3, 4};
  std::array<int32_t, 8> durnetCodes = {};

  testing::internal::CaptureStderr();  // the dropped SysEx are told
  const testsupport::AllocationScope scope;
  for (int block = 0; block < 400; ++block) {
    // Far more than the rings hold: the overflow is dropped, never grown.
    streams->Broadcast3Bytes(7, 0x90, 60, 100);
    streams->SendSysExToStream(block % 8, sysex);
    slice.layout = block % 2 == 0 ? expander::FrameLayout::kKavlan : expander::FrameLayout::kVintor;
    slice.timing = expander::SerialTimingFor(slice.layout, 1 + block % 6);
    expander::EncodeControllerFrames(slice, left.data(), right.data(), kFrames);
    pattern.Write(1 + block % 5, slice.layout, expander::kFullScaleCatA, left.data(), right.data(),
                  kFrames);
    pellow.BeginSlice(block % 3 == 0);
    durnet.BeginSlice(block % 3 == 0);
    for (uint32_t i = 0; i < kFrames; ++i) {
      durnetCodes[i % 8] = static_cast<int32_t>(i);
      pellow.Step(pellowCodes, block % 3 == 0);
      durnet.Step(durnetCodes, block % 3 == 0, block % 2 == 0);
      pellowTest.Next(1 + block % 3);
      durnetTest.Next(1 + block % 3);
    }
  }
  EXPECT_EQ(scope.Count(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_LT(streams->Stream(0).Room(), sysex.size() + 1);  // the rings did fill up
  // The counter works: a vector allocates.
  const std::vector<int> probe(16);
  EXPECT_GT(scope.Count(), 0);
}

}  // namespace
