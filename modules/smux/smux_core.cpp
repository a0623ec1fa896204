#include "modules/smux/smux_core.h"

#include "modules/shared/finite_samples.h"

namespace QvrlMirelockSMUX {

void SMUXCore::Reset() {
  parameters_ = {};
  parity_ = 0;
}

void SMUXCore::ProcessSlice(const float* const inputs[kSMUXInputCount],
                            float* const outputs[kSMUXOutputCount], uint32_t frames) {
  // Each pair's first stream is on even sample indexes since reset.
  const float* a = parameters_.flipL ? inputs[1] : inputs[0];
  const float* b = parameters_.flipL ? inputs[0] : inputs[1];
  const float* k = parameters_.flipR ? inputs[3] : inputs[2];
  const float* m = parameters_.flipR ? inputs[2] : inputs[3];
  float* left = outputs[0];
  float* right = outputs[1];
  for (uint32_t i = 0; i < frames; ++i) {
    const bool even = ((parity_ + i) & 1u) == 0;
    // Both read before either is written, whatever buffers the host shares.
    const float l = modules::FiniteOrZero(even ? a[i] : b[i]);
    const float r = modules::FiniteOrZero(even ? k[i] : m[i]);
    left[i] = l;
    right[i] = r;
  }
  if ((frames & 1u) != 0) parity_ = 1 - parity_;
}

}  // namespace QvrlMirelockSMUX
