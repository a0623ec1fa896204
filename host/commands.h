// The commands of mirelock-host that drive instances: `params`, `render` and `run`. Each throws
// std::runtime_error (or std::invalid_argument) with a one-line message when the input is bad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace host {

class HostInstance;

inline constexpr int32_t kLargestBlock = 8192;
inline constexpr int32_t kLowestRate = 1000;
inline constexpr int32_t kHighestRate = 768000;

struct RenderOptions {
  std::string moduleID;
  double seconds = 0;
  std::string outPath;
  int32_t rate = 48000;
  int32_t block = 512;  // also the maximum block size the instance is told
  double tempo = 120;
  std::string meter = "4/4";
  bool stopped = false;
  bool noTransport = false;
  double start = 0;               // quarters; the song position of the first sample
  std::string loop;               // START:END in quarters; empty for no loop
  std::vector<std::string> sets;  // "Parameter Name=value", applied in order
  std::string midiPath;
  std::vector<std::string> notes;  // TIME:NOTE:VELOCITY:LENGTH
  std::string inPath;
  std::string saveStatePath;  // written after rendering
  std::string loadStatePath;  // applied before the sets
  // More instances, rendered after the first in this order each block; the WAV holds every
  // instance's outputs in turn. With them a --set may start with "N:" for instance N (no prefix:
  // instance 1), and MIDI goes to instance 1.
  std::vector<std::string> instances;
  std::vector<std::string> routes;  // "A:OUT>B:IN": instance A's output OUT into B's input IN
};

struct RunOptions {
  std::vector<std::string> moduleIDs;  // one instance each, created in this order
  std::vector<int32_t> oscOffsets;     // "OSC Port Offset" of each instance in order; missing: 0
  double seconds = 0;                  // 0: until interrupted
  int32_t rate = 48000;
  int32_t block = 512;
  // "Parameter Name=value", applied to every instance in order; "N:Parameter Name=value" to
  // instance N only.
  std::vector<std::string> sets;
  std::vector<std::string> loadStatePaths;  // a state file for each instance in order, before sets
  std::string inPath;                       // played in a loop into every instance's inputs
  std::vector<std::string> routes;          // "A:OUT>B:IN" within each block, as for render
};

// ---- shared by the commands that run instances ----

// Throw std::invalid_argument naming the option when the value is out of its range.
void CheckRate(int32_t rate);
void CheckBlock(int32_t block);

// A state file's bytes; std::runtime_error when it cannot be read.
std::vector<std::byte> ReadStateFile(const std::string& path);
void WriteStateFile(const std::string& path, const std::vector<std::byte>& bytes);
// Restores a state read from `path` (named in messages); warnings go to stderr.
void RestoreState(HostInstance& instance, const std::vector<std::byte>& bytes,
                  const std::string& path);

// A WAV file read whole, played in a loop into blocks of input channels.
class LoopedInput {
 public:
  LoopedInput() = default;
  // Checks the file against the rate and the modules' inputs (std::runtime_error otherwise).
  LoopedInput(const std::string& path, int32_t rate,
              const std::vector<std::pair<std::string, int32_t>>& moduleInputs);

  bool Empty() const { return channels_.empty(); }
  // The next `frames` frames into `inputs` (channels past the file's are silent); the position
  // stays until Advance.
  void Fill(float* const* inputs, size_t count, int32_t frames) const;
  void Advance(int32_t frames);

 private:
  std::vector<std::vector<float>> channels_;
  size_t position_ = 0;
};

// Prints every host parameter of an instance of the module.
void RunParams(const std::string& pluginPath, const std::string& moduleID);

// Renders the module into a 32-bit float WAV file; warnings go to stderr.
void RunRender(const std::string& pluginPath, const RenderOptions& options);

// Runs the modules live: renders blocks paced to the wall clock, fed from the input file or silent,
// so that their OSC servers (and MIDI and OSC senders) work for real, until the time runs out or
// SIGINT or SIGTERM arrives; then stops every instance cleanly. Status lines go to stderr.
void RunLive(const std::string& pluginPath, const RunOptions& options);

}  // namespace host
