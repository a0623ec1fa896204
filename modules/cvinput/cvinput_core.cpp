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
  // The nearest quarter, halves away from 0 (either neighbour serves there): a conversion, not a
  // call to libm's rounding.
  const double scaled = phase * kTwoOverPi;
  const int nearest = static_cast<int>(scaled + (scaled < 0.0 ? -0.5 : 0.5));
  const double quarter = nearest;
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
  switch (nearest & 3) {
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
  static_assert(kCVInputChannelCount == 2);
  if (channels_[0].mode == kModeOrdelDecoder && channels_[1].mode == kModeOrdelDecoder) {
    // Both decoders at once, then each channel's smoothing as ProcessChannel does.
    DecodeOrdelPair(inputs, outputs, frames);
    for (int k = 0; k < kCVInputChannelCount; ++k) {
      CVInputChannel& c = channels_[k];
      if ((frames & 1u) != 0) c.parity = 1 - c.parity;
      c.smoothing.Process(outputs[k], frames);
    }
    return;
  }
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

// One channel's decoder through a slice, its loop in locals. Stepped a sample at a time, so
// that two channels can take turns: each step waits on the one before through the loop, and
// two independent loops side by side hide each other's waits.
class OrdelDecoder {
 public:
  OrdelDecoder(const modules::FilterSetupRecord& loop,
               const modules::LowpassCoefficients<kOrdelFilterOrder>& lowpass, CVInputChannel& c)
      : period_(loop.samplePeriod),
        gain_(loop.loopGain),
        zero_(loop.zeroCoefficient),
        omega0_(loop.angularFrequency),
        // Without a usable loop (no sample rate yet) the phase stands still.
        running_(std::isfinite(period_) && std::isfinite(gain_) && std::isfinite(zero_) &&
                 std::isfinite(omega0_)),
        lowpass_(lowpass),
        c_(c),
        phase_(c.phase),
        omega_(c.omega),
        detector_(c.detector) {}
  OrdelDecoder(const OrdelDecoder&) = delete;
  OrdelDecoder& operator=(const OrdelDecoder&) = delete;
  ~OrdelDecoder() {
    c_.phase = phase_;
    c_.omega = omega_;
    c_.detector = detector_;
  }

  float Step(float input) {
    // A sample that is not a number would poison the loop and the low-pass for good.
    const double x = std::isfinite(input) ? input : 0.0;
    double sine;
    if (running_) {
      phase_ = WrapLoopPhase(phase_ + period_ * omega_);
      const SineCosine sc = LoopSineCosine(phase_);
      sine = sc.sine;
      const double next = sc.cosine * x * gain_;
      omega_ = omega_ + zero_ * detector_ + next;
      detector_ = next;
      if (!(std::abs(omega_ - omega0_) <= kLargestLoopDeviation * omega0_)) {
        // Retune and start the loop over.
        omega_ = omega0_;
        phase_ = 0.0;
        sine = 0.0;
        detector_ = 0.0;
      }
    } else {
      sine = std::sin(phase_);
    }
    float y = modules::LowpassStep(lowpass_, c_.lowpass, static_cast<float>(sine * x));
    if (!std::isfinite(y)) {
      c_.lowpass.Clear();
      y = 0.0f;
    }
    return (c_.offset - y) * c_.scale;
  }

 private:
  const double period_;
  const double gain_;
  const double zero_;
  const double omega0_;
  const bool running_;
  const modules::LowpassCoefficients<kOrdelFilterOrder>& lowpass_;
  CVInputChannel& c_;
  double phase_;
  double omega_;
  double detector_;
};

void CVInputCore::DecodeOrdel(CVInputChannel& c, const float* input, float* output,
                              uint32_t frames) {
  OrdelDecoder decoder(loop_, lowpass_, c);
  for (uint32_t i = 0; i < frames; ++i) output[i] = decoder.Step(input[i]);
}

void CVInputCore::DecodeOrdelPair(const float* const inputs[kCVInputChannelCount],
                                  float* const outputs[kCVInputChannelCount], uint32_t frames) {
  OrdelDecoder left(loop_, lowpass_, channels_[0]);
  OrdelDecoder right(loop_, lowpass_, channels_[1]);
  // Each step reads its input before it writes its output, so an input may share its output's
  // buffer as before.
  for (uint32_t i = 0; i < frames; ++i) {
    outputs[0][i] = left.Step(inputs[0][i]);
    outputs[1][i] = right.Step(inputs[1][i]);
  }
}

}  // namespace QvrlMirelockCVInput
