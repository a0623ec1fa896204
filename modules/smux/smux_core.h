// The SMUX's signal processing: four signals multiplexed onto two outputs sample by sample.
// Output L takes inputs 1 and 2 on alternate samples, output R inputs 3 and 4; a flip swaps which
// of a pair comes first. The alternation counts samples since reset, so it runs on unbroken
// across slices and blocks of any length.
#pragma once

#include <cstdint>

namespace QvrlMirelockSMUX {

inline constexpr int kSMUXInputCount = 4;
inline constexpr int kSMUXOutputCount = 2;

struct SMUXParameters {
  bool flipL = false;
  bool flipR = false;
};

class SMUXCore {
 public:
  SMUXCore() = default;
  SMUXCore(const SMUXCore&) = delete;
  SMUXCore& operator=(const SMUXCore&) = delete;

  // Clears the flips and the parity.
  void Reset();

  // Once per block.
  void PreRender(const SMUXParameters& parameters) { parameters_ = parameters; }

  // Inputs 1 to 4 onto outputs L and R; an output may share a buffer with any input.
  void ProcessSlice(const float* const inputs[kSMUXInputCount],
                    float* const outputs[kSMUXOutputCount], uint32_t frames);

  // The parity of the number of samples processed since reset.
  uint32_t Parity() const { return parity_; }

 private:
  SMUXParameters parameters_;
  uint32_t parity_ = 0;
};

}  // namespace QvrlMirelockSMUX
