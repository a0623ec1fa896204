#include "modules/cvinput/cvinput_core.h"

#include <cmath>
#include <numbers>

#include "modules/shared/finite_samples.h"

namespace QvrlMirelockCVInput {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Beyond this the loop's phase is brought back in one step rather than by whole turns.
constexpr double kLargestStepwiseWrap = 64.0 * std::numbers::pi;
// A loop whose frequency strays this many times its centre away has lost any carrier (a huge
// input threw it there) and is started over; in lock it stays within a small fraction of it.
constexpr double kLargestLoopDeviation = 1000.0;

// Sine and cosine of a phase in -pi..pi, for the loop's every sample: the phase less the nearest
// quarter turn (pi/2 in two parts, so the difference is exact to double precision) into the
// minimax polynomials of sine and cosine on -pi/4..pi/4, then the quarter's signs and swap. Within
// a few units in the last place of libm's sin and cos, about a fifth of their cost; the decoder's
// output follows libm's to far inside its tolerance, though not bit for bit.
struct SineCosine {
  double sine;
  double cosine;
};

SineCosine LoopSineCosine(double phase) {
  constexpr double kTwoOverPi = 2.0 / std::numbers::pi;
  constexpr double kHalfPiHigh = 1.57079632673412561417e+00;  // the first 33 bits of pi/2
  constexpr double kHalfPiLow = 6.07710050650619224932e-11;   // pi/2 - kHalfPiHigh
  const double quarter = std::nearbyint(phase * kTwoOverPi);
  const double r = (phase - quarter * kHalfPiHigh) - quarter * kHalfPiLow;
  const double z = r * r;
  const double sine =
      r + r * z *
              (-1.66666666666666324348e-01 +
               z * (8.33333333332248946124e-03 +
                    z * (-1.98412698298579493134e-04 +
                         z * (2.75573137070700676789e-06 + z * (-2.50507602534068634195e-08 +
                                                                z * 1.58969099521155010221e-10)))));
  const double cosine =
      1.0 - 0.5 * z +
      z * z *
          (4.16666666666666019037e-02 +
           z * (-1.38888888888741095749e-03 +
                z * (2.48015872894767294178e-05 +
                     z * (-2.75573143513906633035e-07 +
                          z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
  switch (static_cast<int>(quarter) & 3) {
    case 1:
      return {cosine, -sine};
    case 2:
      return {-sine, -cosine};
    case 3:
      return {-cosine, sine};
    default:
      return {sine, cosine};
  }
}

// The phase into -pi..pi. A wild loop (a huge input) can push the phase far out; it is then
// reduced directly, so wrapping never takes more than a few steps. Not finite gives 0.
double WrapLoopPhase(double phase) {
  if (!(std::abs(phase) < kLargestStepwiseWrap)) {
    if (!std::isfinite(phase)) return 0.0;
    phase = std::remainder(phase, kTwoPi);
  }
  while (phase < -kPi) phase += kTwoPi;
  while (phase >= kPi) phase -= kTwoPi;
  return phase;
}

}  // namespace

void CVInputCore::Reset() {
  for (CVInputChannel& c : channels_) {
    c.mode = kModeDecoder;
    c.level = 0.0f;
    c.scale = 0.0f;
    c.offset = 0.0f;
    c.bipolar = false;
    c.smoothing.SetCoefficients({});
    c.smoothing.Reset();
    c.carrier = 0.0f;
    c.parity = 0;
    c.lowpass.Clear();
    c.detector = 0.0;
    c.phase = 0.0;
    c.omega = 0.0;
  }
  lowpassDesigned_ = false;
  loopSet_ = false;
}

void CVInputCore::PreRender(const CVInputParameters& parameters, float sampleRate) {
  for (int k = 0; k < kCVInputChannelCount; ++k) {
    const CVInputChannelParameters& p = parameters.channel[k];
    CVInputChannel& c = channels_[k];
    const uint32_t mode = p.mode;
    if (mode != c.mode) {
      c.lowpass.Clear();
      // The carrier has storage of its own and always starts on a positive sample.
      if (mode == kModeGenerator) c.carrier = 0.0f;
      c.mode = mode;
    }
    if (mode != kModeGenerator) {
      c.scale = p.scale;
      c.bipolar = p.bipolar;
      c.offset = p.ordelOffset;
      if (mode == kModeOrdelDecoder && c.offset > 0.0f) c.scale = p.scale / c.offset;
    } else {
      c.level = p.level * p.level * p.level;
    }
    float milliseconds = p.smoothing;
    if (mode == kModeOrdelDecoder) {
      // The lag is at least the forced one; a slew limit is left alone.
      const double s = milliseconds * 0.001 * sampleRate;
      const double forced = parameters.ordelForceSmooth * 0.001 * sampleRate;
      if (s <= 0.0 && s > forced) milliseconds = parameters.ordelForceSmooth;
    }
    c.smoothing.SetCoefficients(
        modules::SmoothingCoefficients::FromMilliseconds(milliseconds, sampleRate));
  }

  float corner = parameters.ordelFilterFreq;
  if (corner > kMaxOrdelFilterCorner) corner = kMaxOrdelFilterCorner;
  if (!(corner >= kMinOrdelFilterCorner)) corner = kMinOrdelFilterCorner;
  if (!lowpassDesigned_ || corner != lowpass_.corner) {
    modules::IIRDesign::DesignLowpass(0.0f, corner, lowpass_);
    modules::NormaliseFilterCoefficients(lowpass_);
    lowpass_.corner = corner;
    lowpass_.ripple = 0.0f;
    lowpassDesigned_ = true;
    ++lowpassDesigns_;
  }

  const float tau1 = parameters.ordelTau1 * kTau1Unit;
  const float tau2 = parameters.ordelTau2 * kTau2Unit;
  const float centre = parameters.ordelCentre;
  if (!loopSet_ || sampleRate != loop_.sampleRate || centre != loop_.frequency ||
      tau1 != loop_.loopGainConstant || tau2 != loop_.timeConstant) {
    modules::IIRDesign::SetupFilter(&loop_, sampleRate, centre, tau1, tau2);
    loopSet_ = true;
    // A new centre retunes the loop; its phase and detector value stay.
    for (CVInputChannel& c : channels_) c.omega = loop_.angularFrequency;
  }
}

void CVInputCore::ProcessSlice(const float* const inputs[kCVInputChannelCount],
                               float* const outputs[kCVInputChannelCount], uint32_t frames) {
  for (int k = 0; k < kCVInputChannelCount; ++k) ProcessChannel(k, inputs[k], outputs[k], frames);
}

void CVInputCore::ProcessChannel(int channel, const float* input, float* output, uint32_t frames) {
  CVInputChannel& c = channels_[channel];
  const uint32_t first = c.parity;
  if ((frames & 1u) != 0) c.parity = 1 - c.parity;

  switch (c.mode) {
    case kModeGenerator:
      Generate(c, output, frames);
      return;  // the carrier is not smoothed
    case kModeOrdelDecoder:
      DecodeOrdel(c, input, output, frames);
      break;
    default:
      if (c.bipolar) {
        for (uint32_t i = 0; i < frames; ++i) {
          const float v = modules::FiniteOrZero(input[i]) * c.scale;
          output[i] = ((first + i) & 1u) != 0 ? -v : v;
        }
      } else {
        for (uint32_t i = 0; i < frames; ++i) {
          output[i] = std::abs(modules::FiniteOrZero(input[i])) * c.scale;
        }
      }
      break;
  }
  c.smoothing.Process(output, frames);
}

void CVInputCore::Generate(CVInputChannel& c, float* output, uint32_t frames) {
  float carrier = c.carrier;
  for (uint32_t i = 0; i < frames; ++i) {
    carrier = 1.0f - carrier;
    output[i] = (2.0f * carrier - 1.0f) * c.level;
  }
  c.carrier = carrier;
}

void CVInputCore::DecodeOrdel(CVInputChannel& c, const float* input, float* output,
                              uint32_t frames) {
  const double period = loop_.samplePeriod;
  const double gain = loop_.loopGain;
  const double zero = loop_.zeroCoefficient;
  const double omega0 = loop_.angularFrequency;
  // Without a usable loop (no sample rate yet) the phase stands still.
  const bool running =
      std::isfinite(period) && std::isfinite(gain) && std::isfinite(zero) && std::isfinite(omega0);
  double phase = c.phase;
  double omega = c.omega;
  double detector = c.detector;
  for (uint32_t i = 0; i < frames; ++i) {
    // A sample that is not a number would poison the loop and the low-pass for good.
    const double x = std::isfinite(input[i]) ? input[i] : 0.0;
    double sine;
    if (running) {
      phase = WrapLoopPhase(phase + period * omega);
      const SineCosine sc = LoopSineCosine(phase);
      sine = sc.sine;
      const double next = sc.cosine * x * gain;
      omega = omega + zero * detector + next;
      detector = next;
      if (!(std::abs(omega - omega0) <= kLargestLoopDeviation * omega0)) {
        // Retune and start the loop over.
        omega = omega0;
        phase = 0.0;
        sine = 0.0;
        detector = 0.0;
      }
    } else {
      sine = std::sin(phase);
    }
    float y = modules::LowpassStep(lowpass_, c.lowpass, static_cast<float>(sine * x));
    if (!std::isfinite(y)) {
      c.lowpass.Clear();
      y = 0.0f;
    }
    output[i] = (c.offset - y) * c.scale;
  }
  c.phase = phase;
  c.omega = omega;
  c.detector = detector;
}

}  // namespace QvrlMirelockCVInput
