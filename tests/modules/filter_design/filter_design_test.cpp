#include "modules/shared/filter_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

using modules::Complex;
using modules::LowpassCoefficients;
using modules::LowpassHistory;
using modules::LowpassStep;
namespace IIRDesign = modules::IIRDesign;

constexpr double kPi = std::numbers::pi;
constexpr double kFloatEpsilon = 1.0 / (1 << 24);  // relative rounding of one f32 coefficient

// A designed block of any order, evaluated in double precision.
struct Designed {
  int order = 0;
  std::vector<float> x;
  std::vector<float> y;
  float gain = 0.0f;

  Designed(int n, float ripple, float corner, bool normalise = true)
      : order(n), x(static_cast<size_t>(n) + 1), y(static_cast<size_t>(n)) {
    EXPECT_TRUE(IIRDesign::DesignLowpass(n, ripple, corner, x.data(), y.data(), &gain));
    if (normalise) modules::NormaliseFilterCoefficients(n, x.data(), &gain);
  }

  // Numerator and denominator at z; the step adds the feedback terms, so A = z^n - sum a_i z^i.
  Complex Numerator(Complex z) const {
    Complex sum = 0.0;
    for (int i = 0; i <= order; ++i) sum += static_cast<double>(x[i]) * std::pow(z, i);
    return sum;
  }
  Complex Denominator(Complex z) const {
    Complex sum = std::pow(z, order);
    for (int i = 0; i < order; ++i) sum -= static_cast<double>(y[i]) * std::pow(z, i);
    return sum;
  }
  double Magnitude(double f) const {
    const Complex z = std::polar(1.0, 2.0 * kPi * f);
    return std::abs(Numerator(z) / Denominator(z));
  }

  // The first-order bound on the relative change of |H(z)| that rounding every coefficient to
  // single precision can cause: each x is rounded twice (design, normalisation), each y once.
  double RoundingBound(double f) const {
    const Complex z = std::polar(1.0, 2.0 * kPi * f);
    double sx = 0.0;
    double sy = 0.0;
    for (float v : x) sx += std::abs(v);
    for (float v : y) sy += std::abs(v);
    return kFloatEpsilon * (2.0 * sx / std::abs(Numerator(z)) + sy / std::abs(Denominator(z)));
  }
};

double ChebyshevPolynomial(int n, double v) {
  if (std::abs(v) <= 1.0) return std::cos(n * std::acos(v));
  const double t = std::cosh(n * std::acosh(std::abs(v)));
  return (v < 0.0 && n % 2 == 1) ? -t : t;
}

// The analytic magnitude of the bilinear-transformed prototype at f, both fractions of the sample
// rate, normalised to 1 at DC. A ripple below 0 is Chebyshev type I with that ripple in dB.
double AnalyticMagnitude(int n, float ripple, float corner, double f) {
  const double w = std::tan(kPi * f) / std::tan(kPi * static_cast<double>(corner));
  if (ripple >= 0.0f) return 1.0 / std::sqrt(1.0 + std::pow(w, 2 * n));
  const double e2 = std::pow(10.0, -0.1 * static_cast<double>(ripple)) - 1.0;
  const double t0 = ChebyshevPolynomial(n, 0.0);
  const double tw = ChebyshevPolynomial(n, w);
  return std::sqrt((1.0 + e2 * t0 * t0) / (1.0 + e2 * tw * tw));
}

// Frequencies as multiples of the corner: pass band, corner, transition band.
constexpr double kFrequencyRatios[] = {0.0, 0.25, 0.5, 0.75, 0.9, 1.0, 1.1, 1.25, 1.5, 2.0};
// Points where the curve has fallen below -60 dB say nothing about the design.
constexpr double kSmallestCheckedMagnitude = 1e-3;

struct FilterCase {
  int order;
  float ripple;
  float corner;
};

// Tolerance 1e-3 of the magnitude (0.009 dB). At these corners rounding the coefficients to single
// precision moves the response by less than 5e-4 for every order and ripple.
TEST(LowpassDesign, MagnitudeFollowsTheAnalyticCurvesForOrdersOneToTen) {
  for (int order = 1; order <= modules::kMaxLowpassOrder; ++order) {
    for (float ripple : {0.0f, -0.5f, -1.0f, -3.0f}) {
      for (float corner : {0.2f, 0.25f, 0.3f}) {
        const Designed d(order, ripple, corner);
        for (double ratio : kFrequencyRatios) {
          const double f = ratio * corner;
          const double expected = AnalyticMagnitude(order, ripple, corner, f);
          if (f >= 0.5 || expected < kSmallestCheckedMagnitude) continue;
          EXPECT_NEAR(d.Magnitude(f) / expected, 1.0, 1e-3)
              << "order " << order << " ripple " << ripple << " corner " << corner << " f " << f;
        }
      }
    }
  }
}

// At the modules' own corners the poles crowd towards z = 1 (or -1), where single-precision
// coefficients move the response visibly. Tolerance: 1e-5 plus the first-order bound of what the
// rounding can cause; the bound is printed with each failure and stays below 1.5 % for the
// combiners and the CV Input's default corner.
TEST(LowpassDesign, MagnitudeAtTheModulesCornersIsWithinWhatSinglePrecisionAllows) {
  const FilterCase cases[] = {
      {5, -1.0f, 1.0f / 24.0f},  // Durnet
      {5, -1.0f, 1.0f / 22.4f},  // Pellow
      {10, 0.0f, 0.068f},        // CV Input, lowest
      {10, 0.0f, 0.117f},        // CV Input, default
      {10, 0.0f, 0.2f},          // CV Input, mid range
      {10, 0.0f, 0.4f},          // CV Input, highest
  };
  for (const FilterCase& c : cases) {
    const Designed d(c.order, c.ripple, c.corner);
    double worstBound = 0.0;
    for (double ratio : kFrequencyRatios) {
      const double f = ratio * c.corner;
      const double expected = AnalyticMagnitude(c.order, c.ripple, c.corner, f);
      if (f >= 0.5 || expected < kSmallestCheckedMagnitude) continue;
      const double bound = d.RoundingBound(f);
      worstBound = std::max(worstBound, bound);
      EXPECT_NEAR(d.Magnitude(f) / expected, 1.0, 1e-5 + bound)
          << "order " << c.order << " corner " << c.corner << " f " << f;
    }
    if (c.order == 5 || c.corner == 0.117f) {
      EXPECT_LT(worstBound, 0.015) << c.corner;
    }
  }
}

// Sum(b) / (1 - sum(a)) is 1 up to the rounding of the coefficients to single precision.
TEST(LowpassDesign, NormalisedDcGainIsOneWithinCoefficientRounding) {
  std::vector<FilterCase> cases = {{5, -1.0f, 1.0f / 24.0f},
                                   {5, -1.0f, 1.0f / 22.4f},
                                   {10, 0.0f, 0.068f},
                                   {10, 0.0f, 0.117f},
                                   {10, 0.0f, 0.4f}};
  for (int order = 1; order <= modules::kMaxLowpassOrder; ++order) {
    for (float ripple : {0.0f, -1.0f}) cases.push_back({order, ripple, 0.2f});
  }
  for (const FilterCase& c : cases) {
    const Designed d(c.order, c.ripple, c.corner);
    EXPECT_EQ(d.gain, 1.0f);
    double sx = 0.0;
    double sy = 0.0;
    for (float v : d.x) sx += v;
    for (float v : d.y) sy += v;
    EXPECT_NEAR(sx / (1.0 - sy), 1.0, 1e-7 + d.RoundingBound(0.0))
        << "order " << c.order << " ripple " << c.ripple << " corner " << c.corner;
  }
  // Where the poles sit away from z = 1 that is single precision itself.
  const Designed wide(4, 0.0f, 0.25f);
  double sx = 0.0;
  double sy = 0.0;
  for (float v : wide.x) sx += v;
  for (float v : wide.y) sy += v;
  EXPECT_NEAR(sx / (1.0 - sy), 1.0, 1e-6);
}

TEST(LowpassDesign, GainBeforeNormalisationIsTheDcGainAndTheZerosSitAtNyquist) {
  for (int order : {1, 2, 5, 10}) {
    const Designed raw(order, -1.0f, 0.25f, false);
    // The numerator is (z + 1)^n: binomial coefficients, zero at z = -1.
    double binomial = 1.0;
    for (int i = 0; i <= order; ++i) {
      EXPECT_FLOAT_EQ(raw.x[i], static_cast<float>(binomial)) << order << " " << i;
      binomial = binomial * (order - i) / (i + 1);
    }
    EXPECT_NEAR(raw.gain, raw.Magnitude(0.0), 1e-4 * raw.gain) << order;
    EXPECT_NEAR(raw.Magnitude(0.5), 0.0, 1e-6 * raw.gain) << order;
  }
}

TEST(LowpassDesign, ZeroAndPositiveRipplesGiveButterworth) {
  for (int order : {3, 4, 10}) {
    const Designed zero(order, 0.0f, 0.25f);
    const Designed positive(order, 3.0f, 0.25f);
    EXPECT_EQ(zero.x, positive.x);
    EXPECT_EQ(zero.y, positive.y);
    // Butterworth is 3 dB down at the corner.
    EXPECT_NEAR(zero.Magnitude(0.25), std::sqrt(0.5), 1e-5);
  }
}

TEST(LowpassDesign, OrdersOutsideOneToTenWriteNothing) {
  float x[12] = {7.0f};
  float y[11] = {7.0f};
  float gain = 7.0f;
  EXPECT_FALSE(IIRDesign::DesignLowpass(0, 0.0f, 0.1f, x, y, &gain));
  EXPECT_FALSE(IIRDesign::DesignLowpass(11, 0.0f, 0.1f, x, y, &gain));
  EXPECT_EQ(x[0], 7.0f);
  EXPECT_EQ(y[0], 7.0f);
  EXPECT_EQ(gain, 7.0f);
}

TEST(ComplexRoots, ExpandIntoTheMonicPolynomialAndSumToItsValueAtOne) {
  // (z - 1)(z - 2)(z - 3) = z^3 - 6 z^2 + 11 z - 6.
  const Complex real[] = {1.0, 2.0, 3.0};
  Complex c[4];
  IIRDesign::ExpandComplexRoots(real, 3, c);
  const Complex expected[] = {-6.0, 11.0, -6.0, 1.0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], expected[i]) << i;
  EXPECT_EQ(IIRDesign::SumComplexCoefficients(c, 3), Complex(0.0));

  // A conjugate pair gives real coefficients: (z - (1 + 2j))(z - (1 - 2j)) = z^2 - 2 z + 5.
  const Complex pair[] = {{1.0, 2.0}, {1.0, -2.0}};
  IIRDesign::ExpandComplexRoots(pair, 2, c);
  EXPECT_EQ(c[0], Complex(5.0));
  EXPECT_EQ(c[1], Complex(-2.0));
  EXPECT_EQ(c[2], Complex(1.0));
  EXPECT_EQ(IIRDesign::SumComplexCoefficients(c, 2), Complex(4.0));

  // No roots: the polynomial 1.
  IIRDesign::ExpandComplexRoots(nullptr, 0, c);
  EXPECT_EQ(c[0], Complex(1.0));
}

TEST(CombinerFilterStep, RunsTheDifferenceEquationOnASharedBlock) {
  modules::CombinerCoefficients block;
  ASSERT_TRUE(IIRDesign::DesignLowpass(-1.0f, 1.0f / 24.0f, block));
  modules::NormaliseFilterCoefficients(block);
  EXPECT_EQ(block.gain, 1.0f);

  modules::LowpassState a;
  modules::LowpassState b;
  a.Attach(&block);
  b.Attach(&block);
  EXPECT_EQ(modules::CombinerFilterStep(a, 0.0f), 0.0f);
  // The newest input meets b5 first.
  EXPECT_EQ(modules::CombinerFilterStep(b, 1.0f), block.x[5]);
  // Impulse response against the recursion evaluated in double precision; the step's own
  // single-precision rounding stays well below 1e-4 of the response's peak of about 0.1.
  std::vector<double> in(200, 0.0);
  std::vector<double> out(200, 0.0);
  in[0] = 1.0;
  b.Attach(&block);
  for (size_t k = 0; k < in.size(); ++k) {
    double sum = 0.0;
    for (int i = 0; i <= 5; ++i) {
      if (k >= static_cast<size_t>(5 - i)) sum += block.x[i] * in[k - (5 - i)];
    }
    for (int i = 0; i < 5; ++i) {
      if (k >= static_cast<size_t>(5 - i)) sum += block.y[i] * out[k - (5 - i)];
    }
    out[k] = sum;
    ASSERT_NEAR(modules::CombinerFilterStep(b, static_cast<float>(in[k])), out[k],
                1e-5 + 1e-3 * 0.1)
        << k;
  }
  // The other channel kept its own history.
  EXPECT_EQ(a.y[5], 0.0f);
  EXPECT_EQ(a.coefficients, &block);
}

// Runs `level` x sin(2 pi f k) (a constant for f = 0) through the single-precision step and
// returns the settled peak (for a constant: the settled value furthest from the input).
template <int Order>
double SettledOutput(const LowpassCoefficients<Order>& block, double f, float level) {
  LowpassHistory<Order> h;
  double peak = 0.0;
  double furthest = level;
  for (int k = 0; k < 24000; ++k) {
    const double wave = f == 0.0 ? 1.0 : std::sin(2.0 * kPi * f * k);
    const double v = LowpassStep(block, h, level * static_cast<float>(wave));
    if (k < 20000) continue;
    peak = std::max(peak, std::abs(v));
    if (std::abs(v - level) > std::abs(furthest - level)) furthest = v;
  }
  return f == 0.0 ? furthest : peak;
}

// A sine through the step comes out with the analytic amplitude, and a constant settles to
// itself, both within the rounding of the coefficients.
TEST(LowpassStep, SinesAndConstantsComeOutAsDesigned) {
  modules::CombinerCoefficients combiner;
  IIRDesign::DesignLowpass(-1.0f, 1.0f / 24.0f, combiner);
  modules::NormaliseFilterCoefficients(combiner);
  LowpassCoefficients<10> decoder;
  IIRDesign::DesignLowpass(0.0f, 0.117f, decoder);
  modules::NormaliseFilterCoefficients(decoder);
  const Designed combinerView(5, -1.0f, 1.0f / 24.0f);
  const Designed decoderView(10, 0.0f, 0.117f);

  for (double ratio : {0.5, 1.0, 1.5}) {
    const double fc = 1.0 / 24.0 * ratio;
    const double fd = 0.117 * ratio;
    EXPECT_NEAR(SettledOutput(combiner, fc, 0.5f),
                0.5 * AnalyticMagnitude(5, -1.0f, 1.0f / 24.0f, fc),
                0.5 * (2e-3 + combinerView.RoundingBound(fc)))
        << ratio;
    EXPECT_NEAR(SettledOutput(decoder, fd, 0.5f), 0.5 * AnalyticMagnitude(10, 0.0f, 0.117f, fd),
                0.5 * (2e-3 + decoderView.RoundingBound(fd)))
        << ratio;
  }
  for (float level : {1.0f, -0.3f, 0.01f}) {
    EXPECT_NEAR(SettledOutput(combiner, 0.0, level), level,
                std::abs(level) * 2.0 * combinerView.RoundingBound(0.0))
        << level;
    EXPECT_NEAR(SettledOutput(decoder, 0.0, level), level,
                std::abs(level) * 2.0 * decoderView.RoundingBound(0.0))
        << level;
  }
}

TEST(BilinearSection, IsAFirstOrderHighPassNormalisedAtNyquist) {
  for (double f : {1e-6, 0.001, 0.01, 0.1, 0.2}) {
    double a = 0.0;
    double g = 0.0;
    IIRDesign::BilinearSection(f, &a, &g);
    EXPECT_EQ(a, static_cast<double>(static_cast<float>(a))) << f;  // rounded through f32
    const double p = -a;
    // H(z) = (z - 1) / (z - p): g H is 1 at Nyquist and 1/sqrt(2) at the corner. The pole
    // rounded to single precision moves a very low corner, so that is checked from 0.001 on.
    const auto h = [p](double frequency) {
      const Complex z = std::polar(1.0, 2.0 * kPi * frequency);
      return std::abs((z - 1.0) / (z - p));
    };
    EXPECT_NEAR(g * h(0.5), 1.0, 1e-6) << f;
    if (f >= 0.001) {
      EXPECT_NEAR(g * h(f), std::sqrt(0.5), 1e-4) << f;
    }
  }
  double a = 0.0;
  double g = 0.0;
  IIRDesign::BilinearSection(1e-9, &a, &g);
  EXPECT_NEAR(a, -1.0, 1e-7);
  EXPECT_NEAR(g, 1.0, 1e-8);
  IIRDesign::BilinearSection(0.0, &a, &g);
  EXPECT_EQ(a, -1.0);
  EXPECT_EQ(g, 1.0);
}

TEST(SetupFilter, DerivesTheLoopValuesOfTheBilinearLoopFilter) {
  modules::FilterSetupRecord record;
  const float fs = 48000.0f;
  const float tau1 = 100.0f * 1e-7f;
  const float tau2 = 0.1f;
  IIRDesign::SetupFilter(&record, fs, 17000.0f, tau1, tau2);
  EXPECT_EQ(record.sampleRate, fs);
  EXPECT_EQ(record.frequency, 17000.0f);
  EXPECT_EQ(record.loopGainConstant, tau1);
  EXPECT_EQ(record.timeConstant, tau2);
  EXPECT_DOUBLE_EQ(record.angularFrequency, 2.0 * kPi * 17000.0);
  EXPECT_DOUBLE_EQ(record.samplePeriod, 1.0 / 48000.0);
  // With t = tan(1 / (2 tau2 fs)): q = (t - 1) / (t + 1), K = (tau2 / tau1)(1 + t).
  const double t = std::tan(1.0 / (2.0 * static_cast<double>(tau2) * fs));
  EXPECT_NEAR(record.zeroCoefficient, (t - 1.0) / (t + 1.0), 1e-7);
  EXPECT_NEAR(record.loopGain / (static_cast<double>(tau2) / tau1 * (1.0 + t)), 1.0, 1e-12);
}

}  // namespace
