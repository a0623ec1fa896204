#include "modules/shared/filter_design.h"

#include <cmath>
#include <numbers>

namespace modules {

namespace {

constexpr double kPi = std::numbers::pi;

}  // namespace

namespace IIRDesign {

bool DesignLowpass(int order, float ripple, float corner, float* x, float* y, float* gain) {
  if (order < 1 || order > kMaxLowpassOrder) return false;
  const int n = order;

  // Prototype poles: the left half of 2n points on the unit circle, in the order of k.
  Complex poles[kMaxLowpassOrder];
  const double h = (n % 2 == 0) ? 0.5 : 0.0;
  int count = 0;
  for (int k = 0; k < 2 * n && count < n; ++k) {
    const double theta = (k + h) * kPi / n;
    const double re = std::cos(theta);
    if (re < 0.0) poles[count++] = Complex(re, std::sin(theta));
  }

  // Chebyshev: squeeze the circle into an ellipse whose ripple is the asked one.
  if (ripple < 0.0f) {
    const double r = -static_cast<double>(ripple);
    const double epsilon = std::sqrt(std::pow(10.0, 0.1 * r) - 1.0);
    const double v = 1.0 / epsilon;
    const double alpha = std::log(v + std::sqrt(v * v + 1.0)) / n;
    const double shrink = std::sinh(alpha);
    const double stretch = std::cosh(alpha);
    for (int i = 0; i < n; ++i) {
      poles[i] = Complex(poles[i].real() * shrink, poles[i].imag() * stretch);
    }
  }

  // Prewarp so that the bilinear transform puts the corner where it was asked for.
  const double w = std::tan(kPi * static_cast<double>(corner)) / kPi * (2.0 * kPi);
  Complex zeros[kMaxLowpassOrder];
  for (int i = 0; i < n; ++i) {
    const Complex s = poles[i] * w;
    poles[i] = (2.0 + s) / (2.0 - s);
    zeros[i] = Complex(-1.0, 0.0);
  }

  Complex top[kMaxLowpassOrder + 1];
  Complex bot[kMaxLowpassOrder + 1];
  ExpandComplexRoots(zeros, n, top);
  ExpandComplexRoots(poles, n, bot);

  *gain =
      static_cast<float>(std::abs(SumComplexCoefficients(top, n) / SumComplexCoefficients(bot, n)));
  // The poles come in conjugate pairs, so the imaginary parts are rounding noise.
  const double lead = bot[n].real();
  for (int i = 0; i <= n; ++i) x[i] = static_cast<float>(top[i].real() / lead);
  for (int i = 0; i < n; ++i) y[i] = static_cast<float>(-bot[i].real() / lead);
  return true;
}

void ExpandComplexRoots(const Complex* roots, int m, Complex* coefficients) {
  coefficients[0] = Complex(1.0, 0.0);
  for (int i = 1; i <= m; ++i) coefficients[i] = Complex(0.0, 0.0);
  // Multiply in (z - w) for each root w.
  for (int k = 0; k < m; ++k) {
    const Complex v = -roots[k];
    for (int i = m; i >= 1; --i) coefficients[i] = v * coefficients[i] + coefficients[i - 1];
    coefficients[0] = v * coefficients[0];
  }
}

Complex SumComplexCoefficients(const Complex* coefficients, int m) {
  Complex sum(0.0, 0.0);
  for (int i = m; i >= 0; --i) sum += coefficients[i];
  return sum;
}

void BilinearSection(double f, double* a, double* g) {
  const double w = 2.0 * std::tan(kPi * f);
  const double p = (2.0 - w) / (2.0 + w);
  *a = static_cast<double>(static_cast<float>(-p));
  *g = std::abs((-1.0 - p) / (-1.0 - 1.0));
}

void SetupFilter(FilterSetupRecord* record, float sampleRate, float frequency,
                 float loopGainConstant, float timeConstant) {
  record->sampleRate = sampleRate;
  record->frequency = frequency;
  record->loopGainConstant = loopGainConstant;
  record->timeConstant = timeConstant;
  double a = 0.0;
  double g = 0.0;
  BilinearSection(
      1.0 / (2.0 * kPi * static_cast<double>(sampleRate) * static_cast<double>(timeConstant)), &a,
      &g);
  record->angularFrequency = 2.0 * kPi * static_cast<double>(frequency);
  record->samplePeriod = 1.0 / static_cast<double>(sampleRate);
  record->loopGain =
      (static_cast<double>(timeConstant) / static_cast<double>(loopGainConstant)) / g;
  record->zeroCoefficient = a;
}

}  // namespace IIRDesign

void NormaliseFilterCoefficients(int order, float* x, float* gain) {
  for (int i = 0; i <= order; ++i) x[i] /= *gain;
  *gain = 1.0f;
}

}  // namespace modules
