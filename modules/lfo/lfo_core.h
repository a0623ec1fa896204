// The LFO's signal processing: two sides, L and R, each a weighted mix of six waveforms read from
// one phase, warped by an asymmetry point. The phase runs at a rate in Hz, at a rate from the host
// tempo, locked to the song position, a fixed offset from the other side (Quadrature), or parked by
// the transport state (Start/Stop). Swing lengthens the first half of every beat pair by cutting
// the block into pieces at the pair's halves and running each piece at its own increment.
//
// The host's block size never shows in the output. Each side counts the song position sample by
// sample from the last point where it could not follow the host (the first block, a start or
// stop, a jump, a tempo change): the swing pieces are cut at samples found from that count, and
// a transport-locked phase is placed from the song position only at such a point or when its
// settings change, so that between them it runs on like any other phase and a note's reset holds.
//
// Settings are computed in PreRender, before a block's slices, and only when a parameter, the
// tempo, the transport state or the sample rate changed; a block otherwise only follows the song
// position, and a swung side carries its place among the swing halves from slice to slice. The
// per-sample loop only reads those settings. No allocation after construction.
#pragma once

#include <algorithm>
#include <cstdint>

#include "modules/shared/module_random.h"
#include "modules/shared/polynomial_sine.h"
#include "modules/shared/smoothing.h"
#include "modules/shared/transport_timeline.h"

namespace QvrlMirelockLFO {

inline constexpr int kLfoSideCount = 2;  // 0 = L (output 1), 1 = R (output 2)

enum LfoSyncMode : uint32_t {
  kSyncFree = 0,
  kSyncTempo = 1,
  kSyncTransport = 2,
  kSyncQuadrature = 3,
  kSyncStartStop = 4,
  kSyncTransport2 = 5,
};

enum LfoInputMode : uint32_t {
  kInputAdd = 0,
  kInputMultiply = 1,
  kInputCombine = 2,
};

// One side's parameter values as the table holds them (indexed values still floats).
struct LfoSideParameters {
  float speed = 5.0f;  // Hz
  float speedMultiplier = 1.0f;
  float sync = 0.0f;
  float beatDivisor = 2.0f;
  float beats = 4.0f;
  bool triplet = false;
  float phase = 0.0f;  // degrees
  float offset = 0.0f;
  float sine = 0.0f;
  float triangle = 0.0f;
  float square = 0.0f;
  float saw = 0.0f;
  float random = 0.0f;
  float noise = 0.0f;
  float pulseWidth = 50.0f;  // percent
  float asymmetry = 0.0f;    // percent, -100..100
  float inputMode = 0.0f;
  float smoothing = 0.0f;  // milliseconds
  float swing = 50.0f;     // percent
  float swingType = 0.0f;  // 0 "16", 1 "8"
  bool resetByNote = false;

  bool operator==(const LfoSideParameters&) const = default;
};

struct LfoParameters {
  LfoSideParameters side[kLfoSideCount];
};

// The host transport as read at the start of a block.
using LfoTransport = modules::TransportSnapshot;

// What the sample loop needs of one side for a block.
struct LfoSideSettings {
  double increment = 0.0;     // phase per sample
  double rate = 0.0;          // Hz
  double phaseOffset = -1.0;  // "Phase" / 360 where the mode uses it, else -1
  float pulseWidth = 0.0f;    // 0..1
  float sineWeight = 0.0f;
  float triangleWeight = 0.0f;
  float squareWeight = 0.0f;
  float sawWeight = 0.0f;
  float randomWeight = 0.0f;
  float noiseWeight = 0.0f;
  float offset = 0.0f;
  float asymmetryPoint = 0.5f;  // the phase that maps to the waveform's midpoint
  modules::SmoothingCoefficients smoothing;
  uint32_t inputMode = kInputAdd;
  float swingAmount = -1.0f;  // share of the pair taken by its first half; -1 = no swing
  double swingCycle = 0.0;    // quarters in a swing pair
};

// The other side, as a Quadrature side follows it.
struct LfoNeighbour {
  double phase = 0.0;
  double rate = 0.0;  // of the side processed before (for R this block's L, for L last block's R)
};

// What places the phase of a side whose phase comes from the transport; a change of any of it
// places the phase again.
struct LfoTransportLock {
  uint32_t mode = kSyncFree;
  double cycle = 0.0;  // quarters
  double phaseOffset = -1.0;
  float swingAmount = -1.0f;
  double swingCycle = 0.0;

  bool operator==(const LfoTransportLock&) const = default;
};

// A side's settings for the block and, where the mode places the phase, the new phase.
struct LfoSideUpdate {
  LfoSideSettings settings;
  bool setsPhase = false;
  double phase = 0.0;
  // The phase comes from the song position or the transport state: it is placed only where the
  // side's timeline starts over or the lock changes, not every block.
  bool fromTransport = false;
  LfoTransportLock lock;
};

// The song position sample by sample, counted from where the side last could not follow the host.
using LfoTimeline = modules::TransportTimeline;

// The waveform part of a side's settings (pulse width, weights, offset, asymmetry point) from its
// parameters; the editor's waveform display draws from the same settings.
void SetLfoWaveform(const LfoSideParameters& parameters, LfoSideSettings& settings);

// The phase as the waveforms read it: the asymmetry point a maps to 0.5, 0..a is stretched over the
// waveform's first half and a..1 over its second; a scale is 0 where its half has no width.
class LfoPhaseWarp {
 public:
  explicit LfoPhaseWarp(float asymmetryPoint)
      : point_(asymmetryPoint),
        lowScale_(asymmetryPoint == 0.0f ? 0.0 : 0.5 / asymmetryPoint),
        highScale_(asymmetryPoint == 1.0f ? 0.0 : 0.5 / (1.0 - asymmetryPoint)),
        highBase_(1.0 - highScale_) {}

  // The scale and base chosen rather than the result, so that loops over phases vectorise; adding
  // 0 changes nothing, as a phase is never -0.
  float operator()(double phase) const {
    const bool low = phase < point_;
    const double scale = low ? lowScale_ : highScale_;
    const double base = low ? 0.0 : highBase_;
    return static_cast<float>(phase * scale + base);
  }

 private:
  float point_;
  double lowScale_;
  double highScale_;
  double highBase_;
};

// The four drawn waveforms at a warped phase q.
struct LfoShapes {
  float sine = 0.0f;
  float triangle = 0.0f;
  float square = 0.0f;
  float saw = 0.0f;
};
inline float LfoTriangle(float q) {
  return std::min(4.0f * q - 1.0f, 3.0f - 4.0f * q);
}
inline float LfoSquare(float q, float pulseWidth) {
  return q > pulseWidth ? -1.0f : 1.0f;
}
inline float LfoSaw(float q) {
  return 2.0f * q - 1.0f;
}
// Inline, so that the per-sample loop and the waveform display share them without a call.
inline LfoShapes LfoShapesAt(float q, float pulseWidth) {
  LfoShapes shapes;
  shapes.sine = modules::PolynomialSine(q);
  shapes.triangle = LfoTriangle(q);
  shapes.square = LfoSquare(q, pulseWidth);
  shapes.saw = LfoSaw(q);
  return shapes;
}

// The weighted mix of the six waveforms, before the offset.
inline float LfoMix(const LfoSideSettings& s, const LfoShapes& shapes, float held, float noise) {
  return shapes.triangle * s.triangleWeight + shapes.sine * s.sineWeight +
         shapes.square * s.squareWeight + shapes.saw * s.sawWeight + held * s.randomWeight +
         noise * s.noiseWeight;
}

// The part of a side's update that neither the song position nor the other side enters: the same
// parameters, tempo, transport state and sample rate give the same base.
struct LfoSideBase {
  LfoSideUpdate update;
  uint32_t mode = kSyncFree;
  // The phase is placed from the song position (Transport, and Transport2 also while stopped).
  bool placesAtSongPosition = false;
};
LfoSideBase ComputeLfoSideBase(const LfoSideParameters& parameters, const LfoTransport& transport,
                               double sampleRate);

// The per-block computation of one side. Never yields a NaN or infinite rate, increment or phase:
// a zero cycle length or sample rate gives rate 0 and keeps the phase.
LfoSideUpdate ComputeLfoSideSettings(const LfoSideParameters& parameters,
                                     const LfoTransport& transport, double sampleRate,
                                     const LfoNeighbour& neighbour);

// p - floor(p), kept in [0, 1) even where the subtraction rounds up to 1; NaN gives 0.
double WrapPhase(double phase);

struct LfoChannelState {
  double phase = 0.0;  // 0..1
  float held = 0.0f;   // the sample-and-hold value, renewed when the phase wraps
  modules::ModuleRandom random;
  modules::SmoothingStage smoothing;
  float lastOutput = 0.0f;
  LfoTimeline timeline;
  LfoTransportLock lock;
  // Samples the phase stands still, where the song was placed a little behind it (a tempo change
  // told late): waiting for the song gives no edge twice.
  int64_t holdSamples = 0;
  double phaseAfterHold = 0.0;  // the song's phase when the hold ends
};

// What the editor's display shows of one side.
struct LfoDisplayValues {
  float phase = 0.0f;
  float lastOutput = 0.0f;
  double phaseOffset = 0.0;
  double rate = 0.0;
};

class LfoCore {
 public:
  LfoCore() = default;
  LfoCore(const LfoCore&) = delete;
  LfoCore& operator=(const LfoCore&) = delete;

  // Clears both sides' settings and states.
  void Reset();

  // Once per block before any slice: L first, then R (which a Quadrature R follows).
  void PreRender(const LfoParameters& parameters, const LfoTransport& transport, double sampleRate);

  // Any note on: each side with "Reset By Note" on restarts at its "Phase".
  void NoteOn(const LfoParameters& parameters);

  // Input k to output k; an input may be the same buffer as its output.
  void ProcessSlice(const float* const inputs[kLfoSideCount], float* const outputs[kLfoSideCount],
                    uint32_t frames);
  void ProcessChannel(int side, const float* input, float* output, uint32_t frames);

  LfoDisplayValues Display(int side) const;

  const LfoSideSettings& Settings(int side) const { return settings_[side]; }
  const LfoChannelState& State(int side) const { return state_[side]; }
  // Places a side's phase (wrapped into 0..1); for the editor's previews and tests.
  void SetPhase(int side, double phase) { state_[side].phase = WrapPhase(phase); }

 private:
  void Generate(int side, double increment, const float* input, float* output, uint32_t frames);
  void GenerateSwung(int side, const float* input, float* output, uint32_t frames);

  // A side's last base with what it was computed from.
  struct CachedBase {
    bool valid = false;
    LfoSideParameters parameters;
    bool hasTransport = false;
    bool playing = false;
    double tempo = 0.0;
    double sampleRate = 0.0;
    LfoSideBase base;
  };
  // The side's base, computed again where an input changed (`changed` tells).
  const LfoSideBase& SideBase(int side, const LfoSideParameters& parameters,
                              const LfoTransport& transport, double sampleRate, bool& changed);

  // Where a swung side's slice ended: the half it was in and the first sample of the next, with
  // what they were found from.
  struct SwingCarry {
    int64_t sample = -1;
    double anchor = 0.0;
    double quartersPerSample = 0.0;
    double cycle = 0.0;
    float amount = -1.0f;
    int64_t half = 0;
    int64_t nextStart = 0;
  };

  LfoSideSettings settings_[kLfoSideCount];
  LfoChannelState state_[kLfoSideCount];
  CachedBase cached_[kLfoSideCount];
  SwingCarry swingCarry_[kLfoSideCount];
};

}  // namespace QvrlMirelockLFO
