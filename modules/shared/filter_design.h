// Recursive low-pass filters from an analogue prototype: Butterworth or Chebyshev type I poles,
// prewarped, moved to the z-plane by the bilinear transform and expanded into direct-form
// coefficients. The design runs in double precision; only the finished coefficients are single
// precision, and the per-sample step runs entirely in single precision.
//
// How to use it (the combiners' fifth-order filter):
//
//   modules::CombinerCoefficients block;                           // shared by every channel
//   modules::IIRDesign::DesignLowpass(-1.0f, 1.0f / 24.0f, block);  // Chebyshev, 1 dB ripple
//   modules::NormaliseFilterCoefficients(block);                   // unit gain at DC
//   block.corner = 1.0f / 24.0f;                                   // the caller's copies
//   block.ripple = -1.0f;
//   modules::LowpassState state;                                   // one per channel
//   state.Attach(&block);                                          // also clears its history
//   float y = modules::CombinerFilterStep(state, x);               // once per sample
//
// A ripple below 0 dB asks for Chebyshev poles with that much pass-band ripple; 0 or above gives
// Butterworth. The corner is a fraction of the sample rate and must lie inside (0, 0.5). Any
// order from 1 to kMaxLowpassOrder works with LowpassCoefficients<N>, LowpassHistory<N> and
// LowpassStep; the fifth order has the names the combiners use.
//
// IIRDesign::BilinearSection and IIRDesign::SetupFilter design the first-order section of a
// phase-locked loop's filter (see FilterSetupRecord).
#pragma once

#include <complex>
#include <cstdint>

namespace modules {

inline constexpr int kMaxLowpassOrder = 10;
inline constexpr int kCombinerFilterOrder = 5;

using Complex = std::complex<double>;

// The coefficients of an order-N low-pass. x[N] weighs the newest input and y[N-1] the last
// output; the step adds the feedback terms, so y holds the negated denominator.
template <int Order>
struct LowpassCoefficients {
  static_assert(Order >= 1 && Order <= kMaxLowpassOrder);
  static constexpr int kOrder = Order;

  float x[Order + 1] = {};  // feed-forward b0..bN
  float y[Order] = {};      // feedback a0..a(N-1)
  float gain = 0.0f;        // gain at DC; 1 once normalised
  float corner = 0.0f;      // the caller's copy of the design corner (fraction of the rate)
  float ripple = 0.0f;      // the caller's copy of the design ripple (dB)
};

using CombinerCoefficients = LowpassCoefficients<kCombinerFilterOrder>;

// One channel's input and output history; index N is the newest sample.
template <int Order>
struct LowpassHistory {
  float x[Order + 1] = {};
  float y[Order + 1] = {};

  void Clear() {
    for (float& v : x) v = 0.0f;
    for (float& v : y) v = 0.0f;
  }
};

// One sample through the filter: y[N] = sum(b_i x[i], i = 0..N) + sum(a_i y[i], i = 0..N-1).
// The gain is not applied here: the block must have been normalised.
template <int Order>
inline float LowpassStep(const LowpassCoefficients<Order>& c, LowpassHistory<Order>& h,
                         float input) {
  for (int i = 0; i < Order; ++i) {
    h.x[i] = h.x[i + 1];
    h.y[i] = h.y[i + 1];
  }
  h.x[Order] = input;
  float sum = c.x[Order] * input;
  for (int i = 0; i < Order; ++i) sum += c.x[i] * h.x[i] + c.y[i] * h.y[i];
  h.y[Order] = sum;
  return sum;
}

// A combiner channel's filter: its history and the block it shares with the other channels.
struct LowpassState : LowpassHistory<kCombinerFilterOrder> {
  const CombinerCoefficients* coefficients = nullptr;  // not owned

  // Points the state at a block and clears the history.
  void Attach(const CombinerCoefficients* block) {
    coefficients = block;
    Clear();
  }
};

// The combiners' fifth-order step; the state must be attached to a normalised block.
inline float CombinerFilterStep(LowpassState& state, float input) {
  return LowpassStep(*state.coefficients, state, input);
}

// What IIRDesign::SetupFilter derives for a phase-locked loop's filter (1 + s tau2) / (s tau1).
struct FilterSetupRecord {
  float sampleRate = 0.0f;
  float frequency = 0.0f;         // Hz
  float loopGainConstant = 0.0f;  // tau1, seconds
  float timeConstant = 0.0f;      // tau2, seconds
  double angularFrequency = 0.0;  // 2 pi frequency
  double samplePeriod = 0.0;      // 1 / sample rate
  double loopGain = 0.0;          // (tau2 / tau1) / g of the section
  double zeroCoefficient = 0.0;   // a of the section
};

namespace IIRDesign {

// Designs an order-n low-pass into x[0..n], y[0..n-1] and gain (not normalised). Returns false,
// writing nothing, for an order outside 1..kMaxLowpassOrder.
bool DesignLowpass(int order, float ripple, float corner, float* x, float* y, float* gain);

// The same into a block (only x, y and gain are written).
template <int Order>
bool DesignLowpass(float ripple, float corner, LowpassCoefficients<Order>& block) {
  return DesignLowpass(Order, ripple, corner, block.x, block.y, &block.gain);
}

// The monic polynomial with the m given roots: coefficients[i] multiplies z^i, i = 0..m.
void ExpandComplexRoots(const Complex* roots, int m, Complex* coefficients);

// The polynomial's value at z = 1: its m + 1 coefficients added from the highest index down.
Complex SumComplexCoefficients(const Complex* coefficients, int m);

// A first-order high-pass section with corner f (fraction of the sample rate): a = -pole (rounded
// through single precision) and g = (1 + pole) / 2, the reciprocal of its gain at Nyquist.
void BilinearSection(double f, double* a, double* g);

// Stores the four arguments and the derived loop values in the record.
void SetupFilter(FilterSetupRecord* record, float sampleRate, float frequency,
                 float loopGainConstant, float timeConstant);

}  // namespace IIRDesign

// Divides the order-n block's x coefficients by its gain and sets the gain to 1.
void NormaliseFilterCoefficients(int order, float* x, float* gain);

template <int Order>
void NormaliseFilterCoefficients(LowpassCoefficients<Order>& block) {
  NormaliseFilterCoefficients(Order, block.x, &block.gain);
}

}  // namespace modules
