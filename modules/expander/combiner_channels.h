// The input side of a Surnel combiner: N channels, each reading one host input (or silence),
// optionally smoothed by the shared fifth-order low-pass, and turned into a 12-bit code with the
// channel's offset. The channels share one coefficient block, designed once at reset, and step
// together.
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

  // Designs and normalises the block, clears every channel's history, and switches every filter
  // off.
  void Reset(float corner) {
    modules::IIRDesign::DesignLowpass(kCombinerFilterRipple, corner, coefficients_);
    modules::NormaliseFilterCoefficients(coefficients_);
    coefficients_.corner = corner;
    coefficients_.ripple = kCombinerFilterRipple;
    for (size_t k = 0; k < N; ++k) ClearHistory(k);
    position_ = 0;
    filter_.fill(0);
    anyFilter_ = false;
    offset_.fill(0);
    input_.fill(nullptr);
  }

  // Once per block. A filter that is switched on starts from a cleared history.
  void SetFilters(const std::array<bool, N>& on) {
    anyFilter_ = false;
    for (size_t k = 0; k < N; ++k) {
      if (on[k] && filter_[k] == 0) ClearHistory(k);
      filter_[k] = on[k] ? 1 : 0;
      anyFilter_ = anyFilter_ || on[k];
    }
  }
  // The code offsets ("Offset 1" ..), from SurnelOffset.
  void SetOffsets(const std::array<int32_t, N>& offsets) { offset_ = offsets; }
  // The slice's input of each channel; null reads silence.
  void SetInputs(const std::array<const float*, N>& inputs) { input_ = inputs; }

  // The codes of sample i of the slice; runs the filters that are on, once per call. Each step
  // works on every channel at once: the filters share their coefficients, so the channels go
  // side by side through the same sums, each in the order LowpassStep adds them.
  void Codes(uint32_t i, std::array<int32_t, N>& codes) {
    Step(i);
    Codes(codes);
  }
  // Sample i of the slice through the filters that are on, without making codes of it.
  void Step(uint32_t i) {
    std::array<float, N>& x = x_;
    for (size_t k = 0; k < N; ++k) x[k] = input_[k] != nullptr ? input_[k][i] : 0.0f;
    for (size_t k = 0; k < N; ++k) {
      // A NaN or infinite sample must not stay in a filter's history; beyond ±16 every code is
      // at its limit whatever the offset, so the limit changes no unfiltered code.
      const float v = x[k] == x[k] ? x[k] : 0.0f;
      x[k] = std::clamp(v, -kInputLimit, kInputLimit);
    }
    if (anyFilter_) Filter(x);
  }
  // The codes of the last sample stepped.
  void Codes(std::array<int32_t, N>& codes) const {
    for (size_t k = 0; k < N; ++k) codes[k] = SurnelCode(x_[k], offset_[k]);
  }

  bool FilterOn(int k) const { return filter_[static_cast<size_t>(k)] != 0; }
  const modules::CombinerCoefficients& Coefficients() const { return coefficients_; }

 private:
  static constexpr float kInputLimit = 16.0f;
  static constexpr int kOrder = modules::kCombinerFilterOrder;

  // Every channel's filter steps, whether on or off (an off channel's history is cleared when it
  // comes on), and the channels that are on read its output.
  void Filter(std::array<float, N>& x) {
    const modules::CombinerCoefficients& c = coefficients_;
    // Rows p .. p + kOrder - 1 hold the last kOrder samples, oldest first.
    const int p = position_;
    std::array<float, N> y;
    for (size_t k = 0; k < N; ++k) {
      float sum = c.x[kOrder] * x[k];
      for (int j = 0; j < kOrder; ++j)
        sum += c.x[j] * inputs_[p + j][k] + c.y[j] * outputs_[p + j][k];
      y[k] = sum;
    }
    for (size_t k = 0; k < N; ++k) {
      inputs_[p][k] = x[k];
      inputs_[p + kOrder][k] = x[k];
      outputs_[p][k] = y[k];
      outputs_[p + kOrder][k] = y[k];
      x[k] = filter_[k] != 0 ? y[k] : x[k];
    }
    position_ = p + 1 == kOrder ? 0 : p + 1;
  }

  void ClearHistory(size_t k) {
    for (auto& row : inputs_) row[k] = 0.0f;
    for (auto& row : outputs_) row[k] = 0.0f;
  }

  modules::CombinerCoefficients coefficients_;
  // The filters' histories, a row per sample and a column per channel, each sample kept twice
  // (rows r and r + kOrder) so that the last kOrder samples are always adjacent rows: a ring
  // without a shift or a wrap inside the sums.
  std::array<std::array<float, N>, 2 * kOrder> inputs_{};
  std::array<std::array<float, N>, 2 * kOrder> outputs_{};
  int position_ = 0;
  std::array<int32_t, N> filter_{};  // 1 on, 0 off: as wide as a sample, for the choice above
  bool anyFilter_ = false;
  std::array<int32_t, N> offset_{};
  std::array<const float*, N> input_{};
  std::array<float, N> x_{};  // the last sample stepped, filtered where on
};

}  // namespace expander
