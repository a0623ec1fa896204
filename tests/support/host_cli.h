// Running mirelock-host on the plug-in under test, and reading what it wrote.
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/wav_file.h"
#include "support/run_process.h"

namespace hostcli {

inline testsupport::ProcessResult Host(std::vector<std::string> args) {
  args.insert(args.begin(), MIRELOCK_HOST_PATH);
  args.push_back("--plugin");
  args.push_back(MIRELOCK_PLUGIN_PATH);
  return testsupport::RunProcess(args);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool OneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

// A WAV file of `channels` channels of a constant.
inline void WriteWav(const std::string& path, int32_t channels, int32_t rate, int64_t frames,
                     float value = 0.25f) {
  host::WavWriter writer(path, channels, rate);
  const std::vector<float> samples(static_cast<size_t>(frames * channels), value);
  writer.Write(samples.data(), frames);
  writer.Close();
}

}  // namespace hostcli
