// Driving a combiner's core (modules/expander/combiner_core.h) as its module does: the block's
// settings and the slice's values from one set of parameter values, the inputs from a signal,
// slices of the given lengths; and reading the output back as the hardware does.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "framework/parameters.h"
#include "modules/expander/word_decoder.h"

namespace combinertest {

using Signal = std::function<float(int input, size_t i)>;

struct Output {
  std::vector<float> left;
  std::vector<float> right;
};

// The table's defaults, in table order.
template <size_t N>
std::array<float, N> Defaults(const ParameterDescription (&table)[N]) {
  std::array<float, N> values;
  for (size_t i = 0; i < N; ++i) values[i] = table[i].default_value;
  return values;
}

// Renders `frames` samples of every input of the core, from sample `start` of the signal, in
// slices of the given lengths (repeated).
template <class Core>
Output Render(Core& core, const typename Core::SettingsType& settings,
              const typename Core::SliceValues& slice, const Signal& signal, size_t frames,
              const std::vector<uint32_t>& slices, size_t start = 0) {
  constexpr auto kInputs = static_cast<size_t>(Core::kInputs);
  std::array<std::vector<float>, kInputs> in;
  for (size_t c = 0; c < kInputs; ++c) {
    for (size_t i = 0; i < frames; ++i) in[c].push_back(signal(static_cast<int>(c), start + i));
  }
  Output out{std::vector<float>(frames), std::vector<float>(frames)};
  core.PreRender(settings);
  size_t at = 0;
  for (size_t n = 0; at < frames; ++n) {
    const uint32_t length =
        std::min<uint32_t>(slices[n % slices.size()], static_cast<uint32_t>(frames - at));
    const float* inputs[kInputs];
    for (size_t c = 0; c < kInputs; ++c) inputs[c] = in[c].data() + at;
    float* outputs[2] = {out.left.data() + at, out.right.data() + at};
    core.ProcessSlice(inputs, outputs, length, slice);
    at += length;
  }
  return out;
}

// The output as frames, read with the "Interface Category" and "Target Hardware" values it was
// made with.
inline decoder::Frames Read(const Output& out, float interfaceCategory, float targetHardware) {
  return decoder::ReadFrames(out.left, out.right,
                             interfaceCategory == 0 ? decoder::kCatA : decoder::kCatB,
                             targetHardware != 0);
}

}  // namespace combinertest
