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

class WavWriter {
 public:
  // No PEAK chunk (it holds a time stamp): the same samples always give the same bytes.
  WavWriter(const std::string& path, int32_t channels, int32_t sampleRate);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void Write(const float* interleaved, int64_t frames);
  // Finishes the header; throws when the file could not be completed.
  void Close();

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  int32_t channels_ = 0;
};

}  // namespace host
