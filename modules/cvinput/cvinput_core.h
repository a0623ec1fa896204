// The CV Input's signal processing: per channel, a control voltage that arrives as audio becomes
// a plain level again, in one of three modes.
//
// - Decoder undoes the AC Encoder's carrier: bipolar, every sample whose index since reset is odd
//   is negated (so encoder and decoder started together agree on the sign); unipolar rectifies.
// - Generator makes such a carrier at a fixed level (Level cubed), for testing a connection; it
//   starts positive, after reset and whenever the mode is entered.
// - Ordel Decoder locks a phase-locked loop onto a 16..18 kHz carrier and demodulates the
//   in-phase part of the input with a tenth-order Butterworth low-pass: the loop's detector is
//   cos(phase) x input, its filter the bilinear form of (1 + s tau2) / (s tau1); the demodulator
//   is sin(phase) x input, low-passed, and read against the channel's offset.
//
// Both decoders end in the shared output smoothing; the Ordel Decoder's lag is at least "Ordel
// Force Smooth". The loop and the low-pass coefficients are recomputed only when their
// parameters change; the loop runs in double precision, the low-pass in single precision.
#pragma once

#include <cstdint>

#include "modules/shared/filter_design.h"
#include "modules/shared/smoothing.h"

namespace QvrlMirelockCVInput {

inline constexpr int kCVInputChannelCount = 2;  // 0 = L, 1 = R
inline constexpr int kOrdelFilterOrder = 10;

enum CVInputMode : uint32_t {
  kModeDecoder = 0,
  kModeGenerator = 1,
  kModeOrdelDecoder = 2,
};
inline constexpr uint32_t kLastMode = kModeOrdelDecoder;

// The corner of the Ordel low-pass, a fraction of the sample rate. Above the upper limit the
// single-precision tenth-order recursion is too ill-conditioned: its rounding noise keeps
// ringing near Nyquist at several times the signal.
inline constexpr float kMinOrdelFilterCorner = 0.068f;
inline constexpr float kMaxOrdelFilterCorner = 0.40f;

// The parameters' units: tau1 in 1e-7 s, tau2 in ms.
inline constexpr float kTau1Unit = 1e-7f;
inline constexpr float kTau2Unit = 0.001f;

struct CVInputChannelParameters {
  uint32_t mode = kModeDecoder;
  float level = 0.0f;  // 0..1; the carrier is level^3
  bool bipolar = false;
  float scale = 1.0f;
  float smoothing = 0.0f;    // milliseconds
  float ordelOffset = 0.5f;  // 0..1
};

struct CVInputParameters {
  CVInputChannelParameters channel[kCVInputChannelCount];
  float ordelFilterFreq = 0.117f;  // fraction of the sample rate
  float ordelCentre = 17000.0f;    // Hz
  float ordelTau1 = 100.0f;
  float ordelTau2 = 100.0f;
  float ordelForceSmooth = -0.5f;  // milliseconds
};

// One channel's settings and state.
struct CVInputChannel {
  uint32_t mode = kModeDecoder;
  float level = 0.0f;
  float scale = 0.0f;
  float offset = 0.0f;
  bool bipolar = false;
  modules::SmoothingStage smoothing;
  float carrier = 0.0f;  // Generator: 1 after a positive sample, 0 after a negative one
  uint32_t parity = 0;   // of the number of samples processed since reset
  modules::LowpassHistory<kOrdelFilterOrder> lowpass;
  double detector = 0.0;  // the loop's previous detector value d
  double phase = 0.0;     // radians, -pi..pi
  double omega = 0.0;     // rad/s
};

class CVInputCore {
 public:
  CVInputCore() = default;
  CVInputCore(const CVInputCore&) = delete;
  CVInputCore& operator=(const CVInputCore&) = delete;

  // Every channel to Decoder with cleared state; the next PreRender designs the low-pass and the
  // loop afresh.
  void Reset();

  // Once per block.
  void PreRender(const CVInputParameters& parameters, float sampleRate);

  // Input k to output k; an input may be the same buffer as its output.
  void ProcessSlice(const float* const inputs[kCVInputChannelCount],
                    float* const outputs[kCVInputChannelCount], uint32_t frames);
  void ProcessChannel(int channel, const float* input, float* output, uint32_t frames);

  const CVInputChannel& Channel(int channel) const { return channels_[channel]; }
  const modules::LowpassCoefficients<kOrdelFilterOrder>& Lowpass() const { return lowpass_; }
  const modules::FilterSetupRecord& Loop() const { return loop_; }
  // How often the low-pass has been designed since construction; for tests.
  uint32_t LowpassDesigns() const { return lowpassDesigns_; }

 private:
  void Generate(CVInputChannel& c, float* output, uint32_t frames);
  void DecodeOrdel(CVInputChannel& c, const float* input, float* output, uint32_t frames);
  // Both channels' decoders, each step of one beside the same step of the other.
  void DecodeOrdelPair(const float* const inputs[kCVInputChannelCount],
                       float* const outputs[kCVInputChannelCount], uint32_t frames);

  CVInputChannel channels_[kCVInputChannelCount];
  modules::LowpassCoefficients<kOrdelFilterOrder> lowpass_;
  bool lowpassDesigned_ = false;
  uint32_t lowpassDesigns_ = 0;
  modules::FilterSetupRecord loop_;
  bool loopSet_ = false;
};

}  // namespace QvrlMirelockCVInput
