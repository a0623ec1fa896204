/*
 * Reads and writes audio through libsndfile. WavReader takes the channel count, rate and length
 * from the header when it opens, then hands out interleaved float frames or splits the whole file
 * into one vector per channel. WavWriter chooses WAV or RF64 once, when it opens, from the
 * expected length. It counts the sample bytes each Write adds, so that a plain WAV stops at its
 * limit. Close finishes the header and reports a failure, which the destructor's own sf_close
 * leaves unchecked.
 */
#include "host/wav_file.h"

#include <sndfile.h>

#include <stdexcept>

namespace host {

WavReader::WavReader(const std::string& path) : path_(path) {
  SF_INFO info{};
  file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (file_ == nullptr) {
    // With no file open, sf_strerror(nullptr) gives the error of the last failed sf_open.
    throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  }
  channels_ = info.channels;
  sampleRate_ = info.samplerate;
  frames_ = info.frames;
}

WavReader::~WavReader() {
  if (file_ != nullptr) sf_close(file_);
}

int64_t WavReader::Read(float* interleaved, int64_t frames) {
  const sf_count_t read = sf_readf_float(file_, interleaved, frames);
  // A short read is an error only when libsndfile records one; fewer frames with no error mean the
  // end of the file.
  if (read < 0 || (read < frames && sf_error(file_) != SF_ERR_NO_ERROR)) {
    throw std::runtime_error("cannot read " + path_ + ": " + sf_strerror(file_));
  }
  return read;
}

std::vector<std::vector<float>> WavReader::ReadAll() {
  // The buffer is sized from the header's frame count; each channel vector then takes only the
  // frames actually read.
  std::vector<float> interleaved(static_cast<size_t>(frames_) * static_cast<size_t>(channels_));
  const int64_t read = Read(interleaved.data(), frames_);
  std::vector<std::vector<float>> channels(static_cast<size_t>(channels_),
                                           std::vector<float>(static_cast<size_t>(read)));
  for (int64_t i = 0; i < read; ++i) {
    for (size_t c = 0; c < channels.size(); ++c) {
      channels[c][static_cast<size_t>(i)] =
          interleaved[static_cast<size_t>(i) * channels.size() + c];
    }
  }
  return channels;
}

namespace {

constexpr int64_t kBytesPerSample = sizeof(float);

}  // namespace

WavWriter::WavWriter(const std::string& path, int32_t channels, int32_t sampleRate,
                     int64_t expectedFrames)
    : path_(path), channels_(channels) {
  // Divided rather than multiplied, so that no frame count overflows.
  rf64_ = channels > 0 && expectedFrames > kLargestWavDataBytes / (channels * kBytesPerSample);
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = (rf64_ ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file_ == nullptr) {
    throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  }
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

WavWriter::~WavWriter() {
  if (file_ != nullptr) sf_close(file_);
}

void WavWriter::Write(const float* interleaved, int64_t frames) {
  const int64_t bytes = frames * channels_ * kBytesPerSample;
  // The check compares against the room still left, so adding to dataBytes_ cannot overflow; an
  // RF64 file is never held to this limit.
  if (!rf64_ && bytes > kLargestWavDataBytes - dataBytes_) {
    throw std::runtime_error("cannot write " + path_ +
                             ": its samples would pass the 4 GiB a WAV file can hold");
  }
  dataBytes_ += bytes;
  if (sf_writef_float(file_, interleaved, frames) != frames) {
    throw std::runtime_error("cannot write " + path_ + ": " + sf_strerror(file_));
  }
}

void WavWriter::Close() {
  if (file_ == nullptr) return;
  // file_ is cleared whatever the result, so the destructor never closes the same file a second
  // time.
  const int result = sf_close(file_);
  file_ = nullptr;
  if (result != 0)
    throw std::runtime_error("cannot finish " + path_ + ": " + sf_error_number(result));
}

}  // namespace host
