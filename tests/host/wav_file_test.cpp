// The reference host's WAV files: a file too large for WAV's 32-bit sizes is written as RF64,
// and a WAV file refuses samples past its limit rather than wrap the sizes in its header.
#include "host/wav_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WavFileTest, FilesTooLargeForWavAreWrittenAsRF64AndReadBack) {
  struct Case {
    int32_t channels;
    int64_t expectedFrames;
    bool rf64;
  };
  // expectedFrames fixes the format before anything is written. kLargestWavDataBytes divided by
  // the bytes per frame (8 for stereo floats, 4 for mono, 24 for six channels) is the last count
  // that fits in WAV; one frame more switches to RF64.
  const Case cases[] = {
      {2, 0, false},
      {2, 48000, false},
      {2, host::kLargestWavDataBytes / 8, false},
      {2, host::kLargestWavDataBytes / 8 + 1, true},
      {1, host::kLargestWavDataBytes / 4 + 1, true},
      {6, host::kLargestWavDataBytes / 24 + 1, true},
      {2, int64_t{86400} * 768000, true},  // a day at the highest rate
      {2, std::numeric_limits<int64_t>::max(), true},
  };
  testsupport::TempFolder folder;
  constexpr int64_t kFrames = 1000;
  // Only 1000 frames are written whatever the expectation, so the header must describe what was
  // written; reader.Frames() checks this.
  for (const Case& c : cases) {
    std::vector<float> samples(static_cast<size_t>(kFrames * c.channels));
    // i/8192 is exact in float for these indices, so the exact comparison after reading back
    // holds.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 8192.0f;
    const std::string path = folder.File("out.wav");
    // Two files are written with the same arguments so their bytes can be compared.
    for (const char* name : {"out.wav", "again.wav"}) {
      host::WavWriter writer(folder.File(name), c.channels, 44100, c.expectedFrames);
      EXPECT_EQ(writer.IsRF64(), c.rf64);
      writer.Write(samples.data(), kFrames);
      writer.Close();
    }
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(0, 4), c.rf64 ? "RF64" : "RIFF") << c.expectedFrames;
    EXPECT_EQ(bytes, ReadFile(folder.File("again.wav"))) << "the same bytes each time";

    host::WavReader reader(path);
    EXPECT_EQ(reader.Channels(), c.channels);
    EXPECT_EQ(reader.SampleRate(), 44100);
    ASSERT_EQ(reader.Frames(), kFrames);
    std::vector<float> read(samples.size());
    EXPECT_EQ(reader.Read(read.data(), kFrames), kFrames);
    EXPECT_EQ(read, samples);
  }
}

// Really writes past 4 GiB, to /dev/null: no disk space, no time to speak of.
TEST(WavFileTest, AWavFileRefusesSamplesPastItsLimit) {
  constexpr int32_t kChannels = 2;
  constexpr int64_t kBlockFrames = 1 << 20;
  const std::vector<float> block(static_cast<size_t>(kBlockFrames * kChannels));
  constexpr int64_t kBlockBytes = kBlockFrames * kChannels * sizeof(float);
  // No expected frame count is given, so the writer starts as plain WAV and must refuse data
  // rather than switch to RF64.
  host::WavWriter writer("/dev/null", kChannels, 48000);
  ASSERT_FALSE(writer.IsRF64());
  int64_t written = 0;
  bool refused = false;
  // The loop also ends once more than the limit has been taken without a refusal, which the checks
  // below then report.
  while (!refused && written <= host::kLargestWavDataBytes) {
    try {
      writer.Write(block.data(), kBlockFrames);
      written += kBlockBytes;
    } catch (const std::runtime_error& e) {
      refused = true;
      EXPECT_NE(std::string(e.what()).find("4 GiB"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(refused) << written << " bytes taken";
  // Together with the next check, this means the refusal came with the block that would have
  // crossed kLargestWavDataBytes, and that block was not counted as written.
  EXPECT_LE(written, host::kLargestWavDataBytes);
  EXPECT_GT(written, host::kLargestWavDataBytes - kBlockBytes);
}

}  // namespace
