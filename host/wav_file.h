// WAV files for the reference host, through libsndfile: reading any WAV as float samples, and
// writing 32-bit float WAV whose bytes depend on the samples alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace host {

class WavReader {
 public:
  // Throws std::runtime_error naming the file when it cannot be read as audio.
  explicit WavReader(const std::string& path);
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  int32_t Channels() const { return channels_; }
  int32_t SampleRate() const { return sampleRate_; }
  int64_t Frames() const { return frames_; }
  // Up to `frames` interleaved frames; fewer (down to 0) at the end of the file.
  int64_t Read(float* interleaved, int64_t frames);
  // The whole file, one vector per channel.
  std::vector<std::vector<float>> ReadAll();

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  int32_t channels_ = 0;
  int32_t sampleRate_ = 0;
  int64_t frames_ = 0;
};

// The most sample bytes a WAV file can hold: its header gives sizes in 32 bits, and the header
// itself needs some room.
inline constexpr int64_t kLargestWavDataBytes = 0xFFFFFFFFll - 1024;

class WavWriter {
 public:
  // No PEAK chunk (it holds a time stamp): the same samples always give the same bytes. A file
  // of `expectedFrames` whose samples would not fit a WAV file is written as RF64, the 64-bit
  // form of WAV; a WAV file refuses frames beyond its limit rather than wrap its sizes.
  WavWriter(const std::string& path, int32_t channels, int32_t sampleRate,
            int64_t expectedFrames = 0);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Throws std::runtime_error when the frames cannot be written or would not fit the file.
  void Write(const float* interleaved, int64_t frames);
  // Finishes the header; throws when the file could not be completed.
  void Close();

  bool IsRF64() const { return rf64_; }

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  int32_t channels_ = 0;
  bool rf64_ = false;
  int64_t dataBytes_ = 0;
};

}  // namespace host
