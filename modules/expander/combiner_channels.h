// The input side of a Surnel combiner: N channels, each reading one host input (or silence),
// optionally smoothed by the shared fifth-order low-pass, and turned into a 12-bit code with the
// channel's offset. The channels share one coefficient block, designed once at reset.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "modules/expander/surnel.h"
#include "modules/shared/filter_design.h"

namespace expander {

// The combiners' filter: Chebyshev, 1 dB ripple, fifth order, corner as a fraction of the rate.
inline constexpr float kCombinerFilterRipple = -1.0f;

template <int N>
class CombinerChannels {
 public:
  CombinerChannels() = default;
  CombinerChannels(const CombinerChannels&) = delete;
  CombinerChannels& operator=(const CombinerChannels&) = delete;

  // Designs and normalises the block, points every channel at it with a cleared history, and
  // switches every filter off.
  void Reset(float corner) {
    modules::IIRDesign::DesignLowpass(kCombinerFilterRipple, corner, coefficients_);
    modules::NormaliseFilterCoefficients(coefficients_);
    coefficients_.corner = corner;
    coefficients_.ripple = kCombinerFilterRipple;
    for (modules::LowpassState& state : states_) state.Attach(&coefficients_);
    filter_.fill(false);
    offset_.fill(0);
    input_.fill(nullptr);
  }

  // Once per block. A filter that is switched on starts from a cleared history.
  void SetFilters(const std::array<bool, N>& on) {
    for (size_t k = 0; k < N; ++k) {
      if (on[k] && !filter_[k]) states_[k].Clear();
      filter_[k] = on[k];
    }
  }
  // The code offsets ("Offset 1" ..), from SurnelOffset.
  void SetOffsets(const std::array<int32_t, N>& offsets) { offset_ = offsets; }
  // The slice's input of each channel; null reads silence.
  void SetInputs(const std::array<const float*, N>& inputs) { input_ = inputs; }

  // The codes of sample i of the slice; runs the filters that are on, once per call.
  void Codes(uint32_t i, std::array<int32_t, N>& codes) {
    for (size_t k = 0; k < N; ++k) {
      float x = input_[k] != nullptr ? input_[k][i] : 0.0f;
      // A NaN or infinite sample must not stay in a filter's history; beyond ±16 every code is
      // at its limit whatever the offset, so the limit changes no unfiltered code.
      if (!(x == x)) x = 0.0f;
      x = std::clamp(x, -kInputLimit, kInputLimit);
      if (filter_[k]) x = modules::CombinerFilterStep(states_[k], x);
      codes[k] = SurnelCode(x, offset_[k]);
    }
  }

  bool FilterOn(int k) const { return filter_[static_cast<size_t>(k)]; }
  const modules::CombinerCoefficients& Coefficients() const { return coefficients_; }

 private:
  static constexpr float kInputLimit = 16.0f;

  modules::CombinerCoefficients coefficients_;
  std::array<modules::LowpassState, N> states_{};
  std::array<bool, N> filter_{};
  std::array<int32_t, N> offset_{};
  std::array<const float*, N> input_{};
};

}  // namespace expander
