// Running mirelock-host on the plug-in under test, and reading what it wrote.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

// Points the hosts a test starts at user folders below `root` ("config", "data") and back.
inline void UseUserFolders(const std::filesystem::path& root) {
  // In sanitizer builds the host's GL driver leaves allocations whose callers cannot be named,
  // so the leak check cannot tell them from ours; the editor's own leaks are checked in process
  // by the gui tests.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  ::setenv("MIRELOCK_CONFIG_DIR", (root / "config").c_str(), 1);
  ::setenv("MIRELOCK_DATA_DIR", (root / "data").c_str(), 1);
  std::filesystem::create_directories(root / "config");
}
inline void LeaveUserFolders() {
  ::unsetenv("MIRELOCK_CONFIG_DIR");
  ::unsetenv("MIRELOCK_DATA_DIR");
}

// Makes skin `name` in the user folders below `root` the one the host opens editors with; its
// resource folder, made.
inline std::filesystem::path UseSkin(const std::filesystem::path& root, const std::string& name) {
  std::ofstream(root / "config" / "preferences") << "string \"Skin\" \"" << name << "\"\n";
  const std::filesystem::path skin =
      root / "data/Quorvel/Mirelock/Skins" / name / "Contents/Resources";
  std::filesystem::create_directories(skin);
  return skin;
}

}  // namespace hostcli
