// Rendering a module with mirelock-host from WAV files, for the end-to-end module tests: the input
// file written from channels made in the test, the output file read back as channels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/wav_file.h"
#include "support/host_cli.h"

namespace hostcli {

// A WAV file of the given channels, all of the first one's length.
inline void WriteChannels(const std::string& path, int32_t rate,
                          const std::vector<std::vector<float>>& channels) {
  std::vector<float> interleaved;
  const size_t frames = channels.empty() ? 0 : channels[0].size();
  for (size_t i = 0; i < frames; ++i) {
    for (const std::vector<float>& channel : channels) interleaved.push_back(channel[i]);
  }
  host::WavWriter writer(path, static_cast<int32_t>(channels.size()), rate);
  writer.Write(interleaved.data(), static_cast<int64_t>(frames));
  writer.Close();
}

// mirelock-host renders `seconds` of the WAV file `in` through `module` into `out` in blocks of
// `block` frames, with `options` (such as "--load-state", FILE) and one "--set" for each of
// `sets`; the output's channels, or none (and a test failure) when the host fails.
inline std::vector<std::vector<float>> RenderModule(const std::string& module, double seconds,
                                                    const std::string& in, const std::string& out,
                                                    const std::vector<std::string>& sets, int block,
                                                    const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = {
      "render", module, "--seconds", std::to_string(seconds), "--in", in,
      "--out",  out,    "--block",   std::to_string(block)};
  args.insert(args.end(), options.begin(), options.end());
  for (const std::string& s : sets) {
    args.push_back("--set");
    args.push_back(s);
  }
  const testsupport::ProcessResult r = Host(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (r.exitCode != 0) return {};
  return host::WavReader(out).ReadAll();
}

}  // namespace hostcli
